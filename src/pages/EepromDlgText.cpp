#include "pages/EepromDlgText.h"

#include <exception>
#include <memory>
#include <optional>

#include <json/json.h>

#include "base/LogBase.h"

namespace {

constexpr std::string_view kSeparators = ", ;\t\n\r";
// The longest token the reader takes; a longer one cannot be a 16-bit item.
constexpr size_t kMaxTokenLength = 32;
constexpr char kParserName[] = "ParseHexDumpLine";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

uint32_t HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0');
    return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

// One item from a token: 1 to 4 hex digits, "0x" allowed before them when
// the token is longer than the prefix alone.
std::optional<uint16_t> HexToken(std::string_view token)
{
    if (token.empty() || token.size() > 6)
        return std::nullopt;
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        token.remove_prefix(2);
    if (token.size() > 4)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : token) {
        if (!IsHexDigit(c))
            return std::nullopt;
        value = value << 4 | HexValue(c);
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

bool ParseHexDumpLine(std::string_view text, std::vector<uint16_t>& items, int& failingToken)
{
    // The dump is a C text: nothing after a NUL belongs to it.
    text = text.substr(0, text.find('\0'));
    int number = 0;
    size_t begin = text.find_first_not_of(kSeparators);
    while (begin != std::string_view::npos) {
        size_t end = text.find_first_of(kSeparators, begin);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view token = text.substr(begin, end - begin);
        ++number;
        if (token.size() > kMaxTokenLength) {
            LOG("*** %s() Error extracting token number:%d", kParserName, number);
            failingToken = number;
            return false;
        }
        const std::optional<uint16_t> item = HexToken(token);
        if (!item) {
            const std::string shown(token);
            LOG("*** %s() Error processing token number:%d, '%s'", kParserName, number, shown.c_str());
            failingToken = number;
            return false;
        }
        items.push_back(*item);
        begin = text.find_first_not_of(kSeparators, end);
    }
    return true;
}

QString EepromDumpText(const uint16_t* items, size_t count)
{
    QString text;
    text.reserve(static_cast<qsizetype>(count * 5 + count / 8 * 2));
    for (size_t i = 0; i < count; ++i) {
        text += QString::asprintf("%04X ", static_cast<unsigned>(items[i]));
        if (i % 8 == 7)
            text += QLatin1String("\r\n");
    }
    return text;
}

QString EepromStateText(uint32_t state)
{
    const int number = static_cast<int>(state);
    switch (state) {
    case 0:
        return QString::asprintf(" Idle(%d)", number);
    case 1:
        return QString::asprintf(" Busy(%d)", number);
    case 2:
        return QString::asprintf(" Failed(%d)", number);
    default:
        return QString::asprintf(" Unknown(%d)", number);
    }
}

// Any fixed permutation serves; this one was drawn once and never changes,
// so the same text always gives the same hash.
const std::array<uint8_t, 256> kEepromHashTable{
    0x77, 0xD3, 0x2D, 0x08, 0xB1, 0xFE, 0x52, 0x4C, 0x2E, 0x98, 0x69, 0x8D, 0x9F, 0xBD, 0xB4, 0x80,
    0xB0, 0x76, 0xF5, 0x4E, 0x00, 0x11, 0xEB, 0x83, 0xCA, 0x2F, 0xEC, 0x9C, 0xD7, 0x7D, 0x6A, 0xA6,
    0x53, 0x12, 0xF7, 0x36, 0x26, 0x45, 0x46, 0x5C, 0xC0, 0x61, 0x82, 0xB9, 0x5D, 0x0B, 0xC9, 0x19,
    0xFA, 0x88, 0x1D, 0xA1, 0x17, 0x09, 0x15, 0xA9, 0xE1, 0x7E, 0xB3, 0x07, 0x67, 0x8B, 0x3D, 0xB7,
    0x7F, 0x6E, 0x13, 0x05, 0x27, 0x1E, 0x78, 0x5B, 0xDF, 0x16, 0xF6, 0x04, 0x28, 0x6C, 0x03, 0xE4,
    0xD4, 0x85, 0xE2, 0xD5, 0x30, 0x2C, 0x62, 0x14, 0x20, 0x8E, 0x7C, 0x4D, 0x8C, 0x6D, 0x59, 0xF2,
    0xA7, 0x37, 0xC6, 0x54, 0x3A, 0xE3, 0x89, 0xBC, 0x8F, 0x2A, 0x71, 0x2B, 0xAE, 0xBA, 0xED, 0x66,
    0x23, 0x49, 0x8A, 0xE8, 0x79, 0x96, 0x01, 0x10, 0xCF, 0x41, 0x60, 0xB5, 0xF9, 0x1F, 0xD6, 0x90,
    0x4B, 0x4A, 0x87, 0xAC, 0xE9, 0x97, 0x22, 0x5E, 0x57, 0x44, 0x25, 0xAF, 0xC2, 0xCD, 0xF8, 0xD9,
    0x18, 0x9B, 0xA8, 0x70, 0x86, 0x92, 0x29, 0x06, 0xDB, 0x84, 0xFB, 0x34, 0x7A, 0xF4, 0x33, 0x0F,
    0x73, 0xC5, 0xB8, 0xC4, 0xDE, 0x50, 0xDC, 0xEA, 0xF0, 0xE5, 0x3F, 0x56, 0x91, 0x1A, 0xFF, 0xB6,
    0x75, 0x93, 0x43, 0xD2, 0x02, 0x72, 0x35, 0x81, 0x21, 0xEE, 0xB2, 0x3B, 0x6F, 0x0A, 0x1B, 0x64,
    0xAB, 0x3C, 0xAD, 0xF1, 0xD8, 0x5A, 0x51, 0x63, 0x1C, 0x31, 0x0D, 0xAA, 0xC7, 0x9A, 0xBE, 0xA0,
    0x40, 0x5F, 0x0C, 0x3E, 0xA5, 0xCC, 0xF3, 0x24, 0x47, 0xC1, 0x42, 0xBF, 0xCB, 0xE7, 0xEF, 0x0E,
    0xD0, 0x39, 0x55, 0x9E, 0x74, 0xE6, 0x65, 0x99, 0xA3, 0xA2, 0x94, 0xFC, 0xBB, 0xE0, 0x38, 0x58,
    0xCE, 0xC3, 0xC8, 0xFD, 0x4F, 0x7B, 0xA4, 0x6B, 0xD1, 0xDD, 0x95, 0x32, 0x68, 0x9D, 0xDA, 0x48,
};

uint16_t EepromTextHash(std::string_view text)
{
    if (text.empty())
        return 0;
    // Bytes index the table as unsigned values, whatever the sign of char.
    const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t h1 = kEepromHashTable[byte(0)];
    uint8_t h2 = kEepromHashTable[static_cast<uint8_t>(byte(0) + 1)];
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 2 == 0)
            h1 = kEepromHashTable[h1 ^ byte(i)];
        else
            h2 = kEepromHashTable[h2 ^ byte(i)];
    }
    return static_cast<uint16_t>(h1 << 8 | h2);
}

QString EepromJsonText(std::string_view text)
{
    Json::Value value;
    try {
        const Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
            return QString::fromLatin1(kJsonParsingError);
    } catch (const std::exception&) {
        // The reader gives up on nesting deeper than its stack limit by
        // throwing: a text we cannot show, not a fault of the program.
        return QString::fromLatin1(kJsonParsingError);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    const std::string formatted = Json::writeString(writer, value);

    // Every byte becomes one character; the writer escapes everything beyond
    // ASCII, so no text is lost.
    QString shown;
    shown.reserve(static_cast<qsizetype>(formatted.size() + formatted.size() / 8));
    for (char c : formatted) {
        if (c == '\n')
            shown += QLatin1String("\r\n");
        else
            shown += QChar(static_cast<char16_t>(static_cast<uint8_t>(c)));
    }
    return shown;
}
