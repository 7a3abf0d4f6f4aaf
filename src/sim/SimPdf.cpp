#include "sim/SimPdf.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/SimPdfPlugin.h"

namespace {

// The folders the dynamic loader searches for the program's own libraries,
// its run path among them ($ORIGIN expanded). A dlopen by file name alone
// searches the run path of its caller, which is not the program when a
// sanitizer's runtime library intercepts dlopen.
std::vector<std::string> ProgramSearchPath()
{
    std::vector<std::string> folders;
    void* program = dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size {};
    if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo))
        return folders;
    const std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(static_cast<Dl_serinfo*>(std::malloc(size.dls_size)),
                                                                 &std::free);
    if (!info)
        return folders;
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(program, RTLD_DI_SERINFO, info.get()) != 0)
        return folders;
    for (unsigned i = 0; i < info->dls_cnt; ++i)
        folders.emplace_back(info->dls_serpath[i].dls_name);
    return folders;
}

// The plug-in from the first folder of the program's search path that has
// it, or wherever dlopen finds it by name.
void* LoadPlugin()
{
    for (const std::string& folder : ProgramSearchPath()) {
        const std::string path = folder + "/" + kSimPdfPluginFile;
        if (access(path.c_str(), F_OK) == 0)
            return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return dlopen(kSimPdfPluginFile, RTLD_NOW | RTLD_LOCAL);
}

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
        void* library = LoadPlugin();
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

// Defined here because the unique_ptr needs the complete Poppler::Document to delete it.
SimPdf::~SimPdf() = default;

QImage SimPdf::Render(int index, double dpi) const
{
    const QImage image = document_->Render(index, dpi);
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_Grayscale8);
}
