// The PDF plug-in: PDF documents opened and rendered by Poppler.
#include <poppler-qt6.h>

#include <memory>
#include <type_traits>

#include "sim/SimPdfPlugin.h"

namespace {

class PopplerDocument final : public ISimPdfDocument {
public:
    explicit PopplerDocument(std::unique_ptr<Poppler::Document> document) : document_(std::move(document)) {}

    int Pages() const override { return document_->numPages(); }

    QImage Render(int index, double dpi) const override
    {
        const std::unique_ptr<Poppler::Page> page = document_->page(index);
        return page ? page->renderToImage(dpi, dpi) : QImage();
    }

private:
    std::unique_ptr<Poppler::Document> document_;
};

ISimPdfDocument* Open(const QString& path)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return nullptr;
    return new PopplerDocument(std::move(document));
}

}  // namespace

// Checked against the type the program calls it through.
extern "C" __attribute__((visibility("default"))) ISimPdfDocument* ProbixSimPdfOpen(const QString& path)
{
    static_assert(std::is_same_v<decltype(&Open), SimPdfOpenFunction>);
    return Open(path);
}
