// The texts of the EEPROM dialogs: the hexadecimal dump of raw items that
// the user reads and types, and the head's EEPROM description that the
// engine reports as JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

// Reads a typed dump: tokens separated by runs of ",", " ", ";", tab, line
// feed and carriage return, each 1 to 4 hexadecimal digits with an optional
// "0x"/"0X" ("0x1234", "ABCD", "12"). Appends one item per token. On the
// first bad token it logs why, sets `failingToken` (counted from 1) and
// returns false.
bool ParseHexDumpLine(std::string_view text, std::vector<uint16_t>& items, int& failingToken);

// The dump of `count` items: "%04X " each, a line end ("\r\n") after every
// eighth.
QString EepromDumpText(const uint16_t* items, size_t count);

// " Idle(0)", " Busy(1)", " Failed(2)", " Unknown(n)".
QString EepromStateText(uint32_t state);

// The 16-bit hash by which the data dialog notices a changed text: two
// bytes mixed through a fixed permutation of 0 to 255. "" hashes to 0.
extern const std::array<uint8_t, 256> kEepromHashTable;
uint16_t EepromTextHash(std::string_view text);

// The engine's JSON text re-indented by two blanks per level with line ends
// "\r\n", or "JSON parsing error!" when it is not one JSON value (nesting too
// deep for the reader included).
QString EepromJsonText(std::string_view text);
inline constexpr char kJsonParsingError[] = "JSON parsing error!";
