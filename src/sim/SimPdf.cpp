/*
 * Loads a PDF through Poppler and renders single pages as grey images; Open hands out an object
 * only when its document is loaded, which Render relies on.
 */
#include "sim/SimPdf.h"

#include <poppler-qt6.h>

std::shared_ptr<SimPdf> SimPdf::Open(const QString& path)
{
    auto document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return nullptr;
    // The constructor is private, so std::make_shared cannot be used.
    std::shared_ptr<SimPdf> pdf(new SimPdf());
    pdf->path_ = path;
    pdf->pages_ = document->numPages();
    pdf->document_ = std::move(document);
    return pdf;
}

// Defined here because the unique_ptr needs the complete Poppler::Document to delete it.
SimPdf::~SimPdf() = default;

QImage SimPdf::Render(int index, double dpi) const
{
    auto page = document_->page(index);
    if (!page)
        return {};
    const QImage image = page->renderToImage(dpi, dpi);
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_Grayscale8);
}
