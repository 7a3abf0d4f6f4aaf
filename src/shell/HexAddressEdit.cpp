#include "shell/HexAddressEdit.h"

#include "base/FieldText.h"

CHexAddressEdit::CHexAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Optional hex digits ("h"), so a position may be left blank as the
    // user types; the blank shows empty positions.
    setInputMask("hh:hh:hh:hh; ");
    setText("01:01:01:01");
}

QString CHexAddressEdit::Digits() const
{
    // displayText keeps the blanks of unfilled positions, which text() drops,
    // so a gap stops the reading where the user sees it.
    QString digits = displayText();
    digits.remove(':');
    while (digits.size() < 8)
        digits.append(' ');
    return digits.left(8);
}

std::optional<uint32_t> CHexAddressEdit::Address() const
{
    const QString digits = Digits();
    const qsizetype blank = digits.indexOf(' ');
    const QByteArray head = digits.left(blank < 0 ? digits.size() : blank).toLatin1();
    if (head.isEmpty())
        return std::nullopt;
    return ReadHexField(std::string_view(head.constData(), static_cast<size_t>(head.size())));
}

std::optional<uint32_t> CHexAddressEdit::CompleteAddress() const
{
    if (Digits().contains(' '))
        return std::nullopt;
    return Address();
}

void CHexAddressEdit::SetAddress(uint32_t address)
{
    const QString hex = QString("%1").arg(address, 8, 16, QChar('0')).toUpper();
    setText(hex.mid(0, 2) + ":" + hex.mid(2, 2) + ":" + hex.mid(4, 2) + ":" + hex.mid(6, 2));
}
