// What the simulated engine asks of a PDF library, as the PDF plug-in
// (probix-pdf.so, built from sim/pdf/) offers it. The plug-in links Poppler;
// the program loads it with dlopen when the first PDF is opened, so Poppler
// and the libraries it needs are not loaded at every start.
#pragma once

#include <QImage>
#include <QString>

class ISimPdfDocument {
public:
    virtual ~ISimPdfDocument() = default;
    virtual int Pages() const = 0;
    // Page `index` (from 0) rendered at `dpi`, in the library's own format;
    // null on failure.
    virtual QImage Render(int index, double dpi) const = 0;
};

// The plug-in's one entry point, looked up by this name: the opened
// document (the caller deletes it), or null when the file is missing,
// unreadable, locked or not a PDF, or has no page.
using SimPdfOpenFunction = ISimPdfDocument* (*)(const QString& path);
inline constexpr const char* kSimPdfOpenSymbol = "ProbixSimPdfOpen";
// The file's name; the program finds it through its run path (the build
// tree's lib/probix, or lib/probix/plugins beside an installed program).
inline constexpr const char* kSimPdfPluginFile = "probix-pdf.so";
