// The EEPROM control dialog (template 163): reads and writes raw 16-bit
// items of a head's EEPROM through JixEepromControl and shows them as a
// hexadecimal dump that the user can edit and write back.
//
// Modal; the Status page runs it for its PCC and HDC (head 1, JA 1) and
// deletes it when it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "engine/StatusRecords.h"

class QLineEdit;
class QWidget;
namespace Ui {
class CEepromCtrl_Dlg;
}

class CEepromCtrl_Dlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 163;
    static constexpr uint32_t kMaxDataItems = 128;   // what an operation may ask for
    static constexpr size_t kMaxWriteItems = 32;     // what one write may carry
    static constexpr int kMaxDumpBytes = 2046;
    static constexpr uint32_t kBlockItems = sizeof(EepromControlBlock::data) / sizeof(uint16_t);

    CEepromCtrl_Dlg(int pcc, int hdc, QWidget* parent = nullptr);
    ~CEepromCtrl_Dlg() override;

    // The engine address of head 1, JA 1 of the dialog's PCC and HDC.
    uint32_t AddressWord() const { return addressWord_; }
    const EepromControlBlock& Block() const { return buffer_.block; }

    // Button handlers (also what a click runs).
    void OnGetState();
    void OnGetData();
    void OnForceRead();
    void OnWrite();

private:
    // Runs one operation with the address and item count of the fields.
    void RunOperation(uint32_t operation);
    // The dump of the block's items, as many as it holds.
    void ShowDump();
    // A "%i" field; a message and the focus on it when it cannot be read.
    std::optional<uint32_t> ReadNumber(QLineEdit* field);
    void Refuse(const std::string& message, QWidget* focus);

    std::unique_ptr<Ui::CEepromCtrl_Dlg> ui_;
    uint32_t addressWord_;
    // The block sits in front of room for 128 items, the most the dialog
    // lets an operation ask for, so an engine that honours such a count
    // writes nothing outside this object.
    struct Buffer {
        EepromControlBlock block;
        uint16_t spare[kMaxDataItems - kBlockItems];
    } buffer_{};
    static_assert(offsetof(Buffer, spare) == sizeof(EepromControlBlock));
};
