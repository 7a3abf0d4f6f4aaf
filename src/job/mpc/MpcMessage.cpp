/*
 * Turns hexadecimal text into payload bytes and packs a payload into the 32-bit words of a
 * message. ParseMpcFile cuts the content with SplitTextLines and hands each line to ParseMpcBytes;
 * MpcMessageWords is a separate step that takes one payload and does not check its length. No
 * function keeps state between calls.
 */
#include "job/mpc/MpcMessage.h"

namespace {

constexpr char kBlank = ' ';

// Anything that is not a hexadecimal digit reads as 0.
uint8_t DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

}  // namespace

std::vector<uint8_t> ParseMpcBytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    bool pending = false;  // one digit read, waiting for its partner
    uint8_t high = 0;
    for (const char c : text) {
        // Only the space separates: a tab goes on to DigitValue and counts as a digit 0.
        if (c == kBlank) {
            if (pending)
                bytes.push_back(high);
            pending = false;
            continue;
        }
        const uint8_t digit = DigitValue(c);
        if (pending) {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            pending = false;
        } else {
            high = digit;
            pending = true;
        }
    }
    if (pending)
        bytes.push_back(high);
    return bytes;
}

std::vector<uint32_t> MpcMessageWords(uint32_t messageId, uint32_t address, std::span<const uint8_t> payload)
{
    // The words must start at zero because the bytes are ORed in. Five bytes need 2 + (5 + 3) / 4
    // = 4 words; the byte with i = 4 lands in the lowest bits of words[3].
    std::vector<uint32_t> words(2 + (payload.size() + 3) / 4, 0);
    words[0] = messageId;
    words[1] = address;
    for (size_t i = 0; i < payload.size(); ++i)
        words[2 + i / 4] |= static_cast<uint32_t>(payload[i]) << (8 * (i % 4));
    return words;
}

std::vector<std::string_view> SplitTextLines(std::string_view content)
{
    // The views point into `content`, which must outlive them.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\n' && content[i] != '\r')
            continue;
        lines.push_back(content.substr(start, i - start));
        // Steps over the '\n' of a pair, which would otherwise add an empty line.
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < content.size())
        lines.push_back(content.substr(start));
    return lines;
}

MpcFileMessages ParseMpcFile(std::string_view content)
{
    MpcFileMessages file;
    const std::vector<std::string_view> lines = SplitTextLines(content);
    file.payloads.reserve(lines.size());
    for (size_t n = 0; n < lines.size(); ++n) {
        std::vector<uint8_t> payload = ParseMpcBytes(lines[n]);
        if (payload.size() > kMpcMaxPayload) {
            file.payloads.clear();
            file.tooLongLine = n + 1;
            file.tooLongBytes = payload.size();
            return file;
        }
        file.payloads.push_back(std::move(payload));
    }
    return file;
}
