// The number fields of the card storage dialogs.
//
// A field is read as a decimal number when its action runs; text that does
// not start with a number counts as 0, whatever follows. A value the engine cannot be sent (negative, too
// large) is answered with the program's "Incorrect value entered..." box
// and the focus goes back to the field.
#pragma once

#include <cstdint>
#include <optional>

class QLineEdit;
class QString;

inline constexpr char kIncorrectValueText[] = "Incorrect value entered.\nPlease specify correct hex/dec value";

// The field's value, 0 to `max`; nothing (after the box) otherwise.
std::optional<uint32_t> ReadCardField(QLineEdit* field, uint32_t max = INT32_MAX);

// The box, then the focus to `field`.
void RefuseCardField(QLineEdit* field);

// The print fields of a card print ("Print CF", "Print SD", "Print Test").
struct CardPrintFields {
    QLineEdit* pcc;
    QLineEdit* head;
    QLineEdit* xStart;
    QLineEdit* xLength;
    QLineEdit* blockAddress;
    QLineEdit* copies;
    QLineEdit* repeat;  // null: 1
};
struct CardPrintArgs {
    uint32_t pcc = 0, head = 0, xStart = 0, xLength = 0, blockAddress = 0, copies = 0, repeat = 1;
};
// In field order. An x length of 0 and block addresses above 0x0FFFFFFF
// go to the engine as they are.
std::optional<CardPrintArgs> ReadCardPrint(const CardPrintFields& fields);

// Why a card operation cannot start now, for the tooltip of its disabled
// button: not connected, or (when it goes through the lane-1 print thread,
// which takes nothing while busy) lane 1 busy. Empty when it can start.
QString CardOperationBlocked(bool throughLaneOne);

// The same for a card print ("Print CF", "Print SD", "Print Test"), which is
// a document and so needs a job open on lane 1 as well.
QString CardPrintBlocked();
