#include "sim/SimPdf.h"

#include <dlfcn.h>

#include <atomic>

#include "sim/SimPdfPlugin.h"

namespace {

// The plug-in, loaded once, on the first call, and kept for the process.
class PdfPlugin {
public:
    static PdfPlugin& Get()
    {
        static PdfPlugin plugin;
        return plugin;
    }

    SimPdfOpenFunction Open() const { return open_; }
    const std::string& Error() const { return error_; }
    static bool Tried() { return tried_.load(); }

private:
    PdfPlugin()
    {
        tried_.store(true);
        void* library = dlopen(kSimPdfPluginFile, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            error_ = std::string("the PDF plug-in could not be loaded: ") + (why ? why : kSimPdfPluginFile);
            return;
        }
        open_ = reinterpret_cast<SimPdfOpenFunction>(dlsym(library, kSimPdfOpenSymbol));
        if (!open_)
            error_ = std::string("the PDF plug-in has no ") + kSimPdfOpenSymbol;
    }

    SimPdfOpenFunction open_ = nullptr;
    std::string error_;
    static inline std::atomic<bool> tried_{false};
};

}  // namespace

std::shared_ptr<SimPdf> SimPdf::Open(const QString& path)
{
    const SimPdfOpenFunction open = PdfPlugin::Get().Open();
    if (!open)
        return nullptr;
    std::unique_ptr<ISimPdfDocument> document(open(path));
    if (!document)
        return nullptr;
    std::shared_ptr<SimPdf> pdf(new SimPdf());
    pdf->path_ = path;
    pdf->pages_ = document->Pages();
    pdf->document_ = std::move(document);
    return pdf;
}

std::string SimPdf::PluginError() { return PdfPlugin::Tried() ? PdfPlugin::Get().Error() : std::string(); }

SimPdf::~SimPdf() = default;

QImage SimPdf::Render(int index, double dpi) const
{
    const QImage image = document_->Render(index, dpi);
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_Grayscale8);
}
