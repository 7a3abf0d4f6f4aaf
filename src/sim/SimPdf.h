// A PDF file that the engine prints page by page (JixSendLaneFile).
//
// Opened when the command is accepted, so an unreadable file is refused at
// once; rendered by the lane worker when the pages print (only when there is
// an output folder to write them to). The PDF library is a plug-in loaded
// when the first PDF is opened (SimPdfPlugin.h).
#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <string>

class ISimPdfDocument;

class SimPdf {
public:
    // Null when the file is missing, unreadable, locked or not a PDF, or the
    // PDF plug-in cannot be loaded (PluginError says why).
    static std::shared_ptr<SimPdf> Open(const QString& path);
    ~SimPdf();

    // Why the PDF plug-in could not be loaded, or "" (also before the first
    // Open, which loads it).
    static std::string PluginError();

    int Pages() const { return pages_; }
    const QString& Path() const { return path_; }
    // Page `index` (from 0) as 8-bit grey at `dpi`; null on failure.
    QImage Render(int index, double dpi) const;

private:
    SimPdf() = default;
    QString path_;
    int pages_ = 0;
    std::unique_ptr<ISimPdfDocument> document_;
};
