// The image rotation dialog (template 1332, "Rotate Image Command"): hands
// PCMD_ROTATE with the typed angle, adjustments and tile size to the lane-1
// print thread, which sends it when it is idle.
//
// Modeless, owned by the Advanced page; user-interface thread only.
#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class ImageRotationDlg;
}

class ImageRotationDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 1332;
    static constexpr double kAngleScale = 10'000'000.0;  // the angle's engine word: angle x 10 000 000
    static constexpr char kBusyFormat[] = "*** %s() PCMD_ROTATE cannot be sent while another command is in process!";

    explicit ImageRotationDlg(QWidget* parent);
    ~ImageRotationDlg() override;

    void OnSendRotate();

private:
    std::unique_ptr<Ui::ImageRotationDlg> ui_;
};
