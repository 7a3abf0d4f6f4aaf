// MPC byte strings and message files: any text gives bytes, messages of the
// stated word count, and a file is either wholly taken or refused at its
// first overlong line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "job/mpc/MpcMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::vector<uint8_t> bytes = ParseMpcBytes(text);
    fuzz::Require(bytes.size() <= text.size(), "no more bytes than characters");
    const std::vector<uint32_t> words = MpcMessageWords(kMpcMessageId, 0x01000000, bytes);
    // Two words come before the payload, and a last group of one to three bytes still takes a
    // whole word: 5 bytes give 2 + (5 + 3) / 4 = 4 words, no bytes give 2. The loop below indexes
    // words on the strength of this count, so it is checked first.
    fuzz::Require(words.size() == 2 + (bytes.size() + 3) / 4, "word count of a message");
    for (size_t i = 0; i < bytes.size(); ++i)
        fuzz::Require(((words[2 + i / 4] >> (8 * (i % 4))) & 0xFF) == bytes[i], "payload packed little-endian");

    const std::vector<std::string_view> lines = SplitTextLines(text);
    for (std::string_view line : lines)
        fuzz::Require(line.find_first_of("\r\n") == std::string_view::npos, "lines hold no line ends");

    const MpcFileMessages file = ParseMpcFile(text);
    // Lines are numbered from 1 here, which leaves 0 to mean that none is overlong and lets the
    // last line's number equal lines.size().
    if (file.tooLongLine != 0) {
        fuzz::Require(file.payloads.empty(), "a file with an overlong line sends nothing");
        fuzz::Require(file.tooLongLine <= lines.size(), "the overlong line is one of the file's");
        fuzz::Require(file.tooLongBytes > kMpcMaxPayload, "the overlong line is too long");
    } else {
        // A line that yields no bytes still needs its own empty payload, so that index i means the
        // same line in both lists below.
        fuzz::Require(file.payloads.size() == lines.size(), "one message per line");
        for (size_t i = 0; i < lines.size(); ++i)
            fuzz::Require(file.payloads[i] == ParseMpcBytes(lines[i]), "a line's message is its byte string");
    }
    return 0;
}
