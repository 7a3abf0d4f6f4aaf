// Numbers read from a page's edits the way a dialog's data exchange reads
// its bound values: a field that holds no number, or one outside the value's
// range, is answered with a message naming what is allowed, the focus goes
// back to the field with its text selected, and the caller takes no action.
//
// User-interface thread only; the message goes through ActivePrompts().
#pragma once

#include <cstdint>
#include <optional>

class QLineEdit;

// A decimal field (digits only) holding min..max; the message reads
// "Please enter an integer between <min> and <max>.".
std::optional<uint32_t> ExchangeRange(QLineEdit* edit, uint32_t min, uint32_t max);

// A 32-bit integer field read with the "%i" rule (decimal, 0x hexadecimal,
// leading-0 octal, a sign); the message reads "Please enter an integer.".
std::optional<uint32_t> ExchangeInteger(QLineEdit* edit);
