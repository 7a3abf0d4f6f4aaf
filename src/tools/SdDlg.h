// The SD card dialog (template 156, "UHS SD Card Interface"), opened by
// the Advanced page's "PCCE SD": has the engine translate an image and
// store it on the SD cards, prints from the cards, starts and stops the SD
// soak test and runs the print-and-compare test.
#pragma once

#include <memory>

#include <QDialog>
#include <QString>
#include <QTimer>

#include "tools/SdPrintTest.h"

namespace Ui {
class SdDlg;
}

class SdDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 156;
    static constexpr char kBmpFilter[] = "Bmp files (*.bmp)";
    static constexpr char kSettingsSection[] = "SdDlg";
    static constexpr char kReferenceSetting[] = "PrintTestReferenceFile";
    static constexpr char kFeedbackSetting[] = "PrintTestFeedbackFile";
    static constexpr std::chrono::milliseconds kBusyLimit{3000};  // an SD command offered while busy
    static constexpr int kTickMs = 200;

    explicit SdDlg(QWidget* parent = nullptr);
    ~SdDlg() override;

    void OnWriteSd();
    void OnPrintSd();
    void OnSoakTest();
    void OnPrintTest();

    // The Advanced page's periodic step: the soak button follows the test.
    void PeriodicStep();
    // "Write SD" waits for a connection, the lane-1 operations for an idle
    // lane 1 too (a running test's button stays enabled, to stop it); a
    // disabled button says why in its tooltip.
    void UpdateControls();
    // One step of a running print test (the dialog's timer calls it).
    void PrintTestTick(TSdPrintTest::Clock::time_point now);
    const TSdPrintTest& PrintTest() const { return printTest_; }

    // The last file chosen for "Write SD", for the whole run.
    static QString LastPath();

private:
    void ShowPrintTestState();

    std::unique_ptr<Ui::SdDlg> ui_;
    TSdPrintTest printTest_;
    QTimer printTestTimer_;
};
