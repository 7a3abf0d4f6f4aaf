// The compact-flash storage dialog (template 140, "HD Compact Flash"),
// opened by the Advanced page's "Hd Img CF": writes a head image to the
// compact-flash card, prints from the card and measures the card's write
// throughput. Everything goes through the lane-1 print thread, which
// queues nothing while it is busy.
#pragma once

#include <memory>

#include <QDialog>
#include <QString>

namespace Ui {
class HdCfDlg;
}

class HdCfDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 140;
    static constexpr char kBmpFilter[] = "Bmp files (*.bmp)";
    static constexpr char kUnsupportedHead[] =
        "Compact Flash Head Image is not currently supported for the selected head type.";
    static constexpr uint32_t kMaxTotalMb = 2047;   // the card write total counts bytes in 32 bits
    static constexpr uint32_t kMaxBuffMb = 1023;
    static constexpr uint32_t kMaxBlockAddress = 0x0FFFFFFF;  // bits 28 and 29 are marks

    explicit HdCfDlg(QWidget* parent = nullptr);
    ~HdCfDlg() override;

    void OnWriteCf();
    void OnPrintCf();
    void OnThruTest();
    // Every button waits for a connection and an idle lane 1; a disabled
    // one says why in its tooltip. The Advanced page calls it each tick.
    void UpdateControls();

    // The last file chosen for "Write CF", for the whole run.
    static QString LastPath();

private:
    std::unique_ptr<Ui::HdCfDlg> ui_;
};
