/*
 * Formats raw engine values as the fixed texts the status dialogs show. The functions keep no
 * state, so the same input gives the same text. Codes outside a name table are shown as numbers
 * instead of failing, and longer texts are assembled from whole parts in a fixed order.
 */
#include "pages/StatusDlgText.h"

#include <array>
#include <cstdio>

#include "engine/EngineCodes.h"
#include "engine/StatusRecords.h"

namespace {

// The position in the table is the state value, so the order must not change.
constexpr std::array<const char*, 9> kPrinterStateNames{
    "Disconnected", "Connected", "Idle", "Ready", "Printing", "Init", "Startup", "Fault", "Loading",
};

constexpr std::array<const char*, 3> kHeadPowerNames{"Off", "HDCs powered", "Heads powered"};

// One raw voltage line. The value is in tenths, so two decimals are exact
// with integer arithmetic, and no locale can turn the point into a comma.
std::string VoltageLine(int channel, int32_t tenths)
{
    // Widened first, because negating the lowest int32_t would overflow in 32 bits.
    const int64_t value = tenths;
    const int64_t magnitude = value < 0 ? -value : value;
    char line[48];
    // The sign is written separately since -5 / 10 is 0 and would lose it: -5 gives "-0.50", and
    // 125 gives "12.50".
    std::snprintf(line, sizeof line, "V[%d] = %s%lld.%lld0\r\n", channel, value < 0 ? "-" : "",
                  static_cast<long long>(magnitude / 10), static_cast<long long>(magnitude % 10));
    return line;
}

}  // namespace

QString PrinterStateText(uint32_t state)
{
    if (state < kPrinterStateNames.size())
        return QString::fromLatin1(kPrinterStateNames[state]);
    return QString::asprintf("%u", state);
}

QString HeadPowerText(uint32_t headPower)
{
    if (headPower < kHeadPowerNames.size())
        return QString::fromLatin1(kHeadPowerNames[headPower]);
    // Unknown values print as signed, so 0xFFFFFFFF reads "-1"; PrinterStateText prints its
    // unknown states unsigned.
    return QString::asprintf("%d", static_cast<int32_t>(headPower));
}

QString EngineVersionText(int32_t version, uint32_t build)
{
    const auto v = static_cast<uint32_t>(version);
    // Version 215 with build 7 gives "2.15 r7". The remainder is not padded.
    return QString::asprintf("%u.%u r%u", v / 100, v % 100, build);
}

QString PccBitmapText(const uint32_t (&words)[8])
{
    return QString::asprintf("%08x-%08x-%08x-%08x-%08x-%08x-%08x-%08x", words[7], words[6], words[5], words[4],
                             words[3], words[2], words[1], words[0]);
}

QString DocIdText(uint32_t id)
{
    // 0x01000064 splits into lane index 1 and document 100, which reads "100 [Lane 2]".
    const uint32_t lane = id >> 24;
    const uint32_t document = id & 0xFFFFFF;
    if (lane == 0)
        return QString::asprintf("%u", document);
    return QString::asprintf("%u [Lane %d]", document, static_cast<int>(lane) + 1);
}

bool UsesWaveformLabels(uint32_t headType)
{
    return headType == HT_K1200 || headType == HT_K300 || headType == HT_K600 || headType == HT_K150;
}

std::string RawVoltagesText(const int32_t (&rawVoltages)[32])
{
    static constexpr char kMore[] = "...";
    constexpr size_t kMoreLength = sizeof kMore - 1;

    std::string text;
    std::string kept;  // the longest run of whole lines that still leaves room for "..."
    bool complete = true;
    for (int channel = 0; channel < 32; ++channel) {
        if (rawVoltages[channel] == 0)
            continue;
        const std::string line = VoltageLine(channel, rawVoltages[channel]);
        if (text.size() + line.size() > kRawVoltagesMaxChars) {
            complete = false;
            break;
        }
        text += line;
        // With 290 characters this run can be kept, as "..." brings it to 293. At 298 it cannot,
        // and kept stays one line shorter in case the next line does not fit.
        if (text.size() + kMoreLength <= kRawVoltagesMaxChars)
            kept = text;
    }
    if (complete)
        return text;
    return kept + kMore;
}

QString CardLinePrefix(int pcc) { return QString::asprintf("PCC%d ", pcc); }

QString CardLine(int pcc, uint32_t cardWord, int32_t queued)
{
    QString line = CardLinePrefix(pcc);
    // Without a card the percentage and flags are not looked at.
    if ((cardWord & CARD_PRESENT) == 0)
        return line + "CF card not present";
    // The parts follow in a fixed order, for example "PCC3 40% in progress [2 queued] [FAULT]".
    line += QString::asprintf("%d%%", static_cast<int>(cardWord & CARD_PERCENT_MASK));
    if ((cardWord & CARD_IN_PROGRESS) != 0)
        line += " in progress";
    if (queued > 0)
        line += QString::asprintf(" [%d queued]", queued);
    if ((cardWord & CARD_FAULT) != 0)
        line += " [FAULT]";
    return line;
}
