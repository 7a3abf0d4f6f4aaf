// The nozzle compensation dialog (template 165, "Nozzle Compensation"):
// sends PCMD_NOZZLECOMP for one plane at once on lane 1 (busy or not), then
// the plane's disabled nozzles text (string pool 19, plane - 1).
//
// "Interplane Mode" is read with the other fields but the command has no
// word for it: the engine takes no interplane mode from this dialog.
//
// Modeless, owned by the Advanced page; user-interface thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "engine/CommandBuffer.h"

class QLineEdit;

namespace Ui {
class NozzleCompensationDlg;
}

class NozzleCompensationDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 165;
    static constexpr double kValueScale = 100.0;  // density and threshold words: value x 100
    static constexpr int kMaxPlane = 32;
    static constexpr size_t kMaxTextBytes = 4095;  // the engine's string pools
    static constexpr char kTextTooLong[] = "The disabled nozzles text is too long: at most 4095 characters.";
    static constexpr char kTextNotRepresentable[] =
        "The disabled nozzles text holds characters that cannot be sent to the print engine.";

    explicit NozzleCompensationDlg(QWidget* parent);
    ~NozzleCompensationDlg() override;

    void OnSend();
    // Fills "Plane" and "Disabled Nozzles" with a proposal (the Nozzles
    // page's "Compensate"); the other fields keep what they hold.
    void Propose(int plane, const QString& disabledNozzles);

    // The last Interplane Mode read (it is not sent).
    uint32_t InterplaneMode() const { return interplaneMode_; }

private:
    // Reads every field; none (after the box, the focus on the field) when
    // one holds what the command cannot carry.
    std::optional<CommandBuffer::NozzleComp> ReadValues();
    std::optional<std::string> ReadDisabledNozzles();
    void Refuse(QLineEdit* field, const char* text);

    std::unique_ptr<Ui::NozzleCompensationDlg> ui_;
    uint32_t interplaneMode_ = 0;
};
