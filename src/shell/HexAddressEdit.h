// The masked edit of an engine address or signal id: four two-digit
// hexadecimal numbers separated by fixed colons ("HH:HH:HH:HH"), blanks for
// empty positions. The Parameters and Scratch pages share it.
#pragma once

#include <cstdint>
#include <optional>

#include <QLineEdit>

class CHexAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CHexAddressEdit(QWidget* parent = nullptr);

    // The eight digits as displayed, blanks where nothing was typed.
    QString Digits() const;

    // The digits without the colons read as one hexadecimal number ("%X"),
    // stopping at the first blank: "01:02:03:04" is 0x01020304, "01:  :01:01"
    // is 1. nullopt when not even one digit is there.
    std::optional<uint32_t> Address() const;
    // As Address, but every one of the eight digits must be typed.
    std::optional<uint32_t> CompleteAddress() const;

    void SetAddress(uint32_t address);
};
