// The mixed-mode job dialog (template 157, "ZazoRor Mixed Mode"): runs a
// JT_MIXED job on lane 1 by hand. Static images are written to the engine
// once under a reference (0 to 31); each document then pairs a variable
// image with the static image of a reference, placed at its own x.
//
// Modeless, owned by the Advanced page, which passes its control updates
// on. Everything runs on the user-interface thread; the lane-1 print
// thread sends the commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QDialog>

class CShellService;
class QLineEdit;
struct PrinterStatus;

namespace Ui {
class DmmDlg;
}

class DmmDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 157;
    static constexpr char kSection[] = "DMMImage";
    static constexpr char kStaticImgKey[] = "StaticImg";
    static constexpr char kVariableImgKey[] = "VariableImg";
    static constexpr char kImageFilter[] = "Bitmaps (*.bmp);;TIFF files (*.tif)";

    DmmDlg(CShellService& shell, QWidget* parent);
    ~DmmDlg() override;

    // Bits per pixel of the images for a head type; `selected` is the BPP
    // list's value (none when the list is empty). nullopt: no image.
    static std::optional<uint32_t> ImageBitsPerPixel(uint32_t headType, std::optional<uint32_t> selected);

    // The Advanced page passes every control update on (jobEnded: an abort
    // ended the job).
    void UpdateControls(bool jobEnded);

    bool Running() const { return running_; }
    int JobType() const { return jobType_; }

    // Handlers (what a click runs).
    void OnStartJob();
    void OnEndJob();
    void OnAbort();
    void OnStaticFile();
    void OnVariableFile();
    void OnWriteStatic();
    void OnSendDoc();

private:
    // The BPP list's value: the selected item, the first when none is
    // selected; none when the list is empty.
    std::optional<uint32_t> SelectedBpp() const;
    // Bits per pixel of an image now; none (and logged) when no image can
    // be made.
    std::optional<uint32_t> ImageBpp(const char* action) const;
    // The "Reference" field when it names one of the 32 references; the
    // box and the focus back otherwise.
    std::optional<int32_t> CheckedReference();
    // The "Doc ID" field; the box and the focus back when its number is
    // beyond 2^31 - 1.
    std::optional<int32_t> CheckedDocId();
    void RefillBppList(uint32_t mask, uint32_t currentBpp);
    void ChooseFile(QLineEdit* edit, const char* key);

    CShellService& shell_;
    std::unique_ptr<Ui::DmmDlg> ui_;
    int jobType_ = 0;
    bool running_ = false;
    uint32_t knownBppMask_ = 0;
};
