// Raw byte messages for the print controller's message processor (MPC).
//
// A message is a byte string typed as hexadecimal pairs ("01 02 0A") or read
// from a message file, one string per line. The engine takes it as 32-bit
// words: the message id, the address word of PCC 1, then the payload bytes
// packed little-endian, four to a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The most payload bytes one message carries.
inline constexpr size_t kMpcMaxPayload = 255;

// Message ids: the plain MPC message, and the one of systems whose settings
// ask for encoder updates ("SIGEX_ENCODER_UPDATE").
inline constexpr uint32_t kMpcMessageId = 1001;
inline constexpr uint32_t kMpcEncoderUpdateMessageId = 1002;

// The bytes of a byte string, however many there are. Blanks separate
// bytes; two digits in a row make one byte (high four bits first), a third
// starts the next; a digit alone before a blank or the end is a byte of its
// own; any character that is neither a blank nor a hexadecimal digit counts
// as the digit 0, so "zz" is one byte 0x00.
std::vector<uint8_t> ParseMpcBytes(std::string_view text);

// The words of one message: id, address, then the payload, the last word
// filled up with zero bytes. Its size is the word count the engine is given,
// 2 + (n + 3) / 4 for n payload bytes.
std::vector<uint32_t> MpcMessageWords(uint32_t messageId, uint32_t address, std::span<const uint8_t> payload);

// The payloads of a message file, one per line, empty lines included; or,
// when a line holds more than kMpcMaxPayload bytes, none at all and the
// number of the first such line, so a file is never sent by halves.
struct MpcFileMessages {
    std::vector<std::vector<uint8_t>> payloads;
    size_t tooLongLine = 0;   // 1-based; 0 when every line fits
    size_t tooLongBytes = 0;  // the bytes that line holds
};
MpcFileMessages ParseMpcFile(std::string_view content);

// The lines of a text file's content without their ends. A line ends in
// "\n", "\r\n" or "\r" (a file written on Windows must not give each line a
// trailing 0x00 byte); text after the last line end is a line of its own,
// an empty content has no lines.
std::vector<std::string_view> SplitTextLines(std::string_view content);
