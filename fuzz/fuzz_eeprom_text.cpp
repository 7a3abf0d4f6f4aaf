// The EEPROM dialog's texts: any engine text is shown re-indented or as the
// parsing error, never crashed on; formatting shown text again shows no new
// line and settles.
#include <cstdint>
#include <string>
#include <string_view>

#include <QSet>
#include <QStringList>

#include "FuzzSupport.h"
#include "pages/EepromDlgText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const QString shown = EepromJsonText(text);
    (void)EepromTextHash(text);
    if (size >= 4) {
        uint32_t state = 0;
        for (int i = 0; i < 4; ++i)
            state = state << 8 | data[i];
        fuzz::Require(!EepromStateText(state).isEmpty(), "every state has a text");
    }
    if (shown == QLatin1String(kJsonParsingError))
        return 0;
    // What the dialog shows is JSON again (line ends "\r\n", ASCII only) and
    // formats to itself.
    std::string again;
    for (QChar c : shown) {
        fuzz::Require(c.unicode() < 0x100, "every shown character is one byte");
        again.push_back(static_cast<char>(c.unicode()));
    }
    // The reader keeps comments, but a comment whose text spans lines may
    // move from the end of a value's line to a line of its own when the
    // shown text is formatted again: texts with comments are checked only
    // for their characters above.
    if (shown.contains(QLatin1String("/*")) || shown.contains(QLatin1String("//")))
        return 0;
    const QString twice = EepromJsonText(again);
    // The reader orders an object's members by their bytes, and the writer
    // shows a byte that is no UTF-8 as U+FFFD: members whose names hold such
    // bytes may change places once, and two names that differed only there
    // become one. Every line shown the second time was shown the first time,
    // but for the comma that the last member of an object goes without.
    auto lines = [](const QString& text) {
        QStringList all = text.split(QLatin1String("\r\n"));
        for (QString& line : all)
            if (line.endsWith(QLatin1Char(',')))
                line.chop(1);
        return QSet<QString>(all.begin(), all.end());
    };
    fuzz::Require(lines(shown).contains(lines(twice)), "formatting again shows no new line");
    std::string againTwice;
    for (QChar c : twice)
        againTwice.push_back(static_cast<char>(c.unicode()));
    fuzz::Require(EepromJsonText(againTwice) == twice, "formatting shown text settles after one pass");
    return 0;
}
