// The MPC-Z page (template 104, tab "MPC-Z"), shown when section "MpcTab"
// value "Show" is nonzero.
//
// Sends raw byte messages to the print controller's message processor: four
// typed lines of hexadecimal bytes and six message files, one message per
// file line. The typed lines and the file names are kept in the settings
// section "MpcTab".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "shell/ProbixPage.h"

class QLineEdit;
namespace Ui {
class MpcTab;
}

class MpcTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 104;
    static constexpr int kByteLines = 4;
    static constexpr int kFileLines = 6;
    static constexpr char kSection[] = "MpcTab";
    static constexpr char kFileFilter[] = "Text files (*.txt)";

    explicit MpcTab(CShellService& shell, QWidget* parent = nullptr);
    ~MpcTab() override;

    // 1001, or 1002 when the settings ask for encoder updates.
    uint32_t MessageId() const { return messageId_; }

    // Button handlers (also what a click runs); line counts from 1.
    void OnSendBytes(int line);
    void OnSelectFile(int line);
    void OnSendFile(int line);

private:
    // Sends one message; the first failure of a button press is logged.
    void Send(std::span<const uint8_t> payload, uint32_t address, bool& failureLogged);

    std::unique_ptr<Ui::MpcTab> ui_;
    std::array<QLineEdit*, kByteLines> byteEdits_{};
    std::array<QLineEdit*, kFileLines> fileEdits_{};
    uint32_t messageId_;
};
