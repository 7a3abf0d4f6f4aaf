/*
 * Builds the JSON text of one traced call by appending to a single string. The constructor writes
 * the "op" field without a leading comma and each later field method puts its own comma first, so
 * fields come out in the order the caller chains them. The outer braces and the sequence number
 * are not part of the result. Text passes through AppendJsonString, which replaces malformed UTF-8
 * or UTF-16 instead of failing. Command and message words pass through AppendCommand, which lists
 * the leading words and adds a zlib CRC-32 over the whole.
 */
#include "engine/TraceRecord.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "engine/Commands.h"

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence at `s` (1 to 4), or 0 when the
// bytes there do not start one. `s` is NUL-terminated, so a cut-off
// sequence stops at the NUL, which is never a continuation byte.
size_t Utf8SequenceLength(const unsigned char* s)
{
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only begin overlong forms of ASCII and 80 to BF are continuation bytes, so
    // all of these fall through to the final return 0.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (c == 0xED)
            high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the loop: a NUL here is below `low`, so the function returns without
    // reading past the terminator.
    if (s[1] < low || s[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return length;
}

void AppendEscapedAscii(std::string& out, char c)
{
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
    } else {
        out += c;
    }
}

// `cp` must be a code point up to U+10FFFF and no surrogate; the UTF-16 caller sorts those out
// first. Each byte after the lead carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        AppendEscapedAscii(out, static_cast<char>(cp));
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// zlib's CRC-32 of `count` words as little-endian bytes.
uint32_t WordsCrc32(const uint32_t* words, uint64_t count)
{
    uLong crc = crc32_z(0L, Z_NULL, 0);
    if constexpr (std::endian::native == std::endian::little) {
        // The caller limits `count` to kMaxCheckedWords, so the byte length is at most 2^30 and
        // fits a 32-bit size as well.
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(words), static_cast<z_size_t>(count * 4));
    } else {
        // Feeds the low byte first, so 0x01020304 goes in as 04 03 02 01 and the checksum matches
        // the one from a little-endian host.
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t w = words[i];
            const Bytef bytes[4] = {Bytef(w), Bytef(w >> 8), Bytef(w >> 16), Bytef(w >> 24)};
            crc = crc32_z(crc, bytes, 4);
        }
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace

void AppendJsonString(std::string& out, const char* text)
{
    if (text == nullptr) {
        out += "null";
        return;
    }
    out += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != 0) {
        const size_t length = Utf8SequenceLength(s);
        if (length == 0) {
            // Skips a single byte, so the scan picks up again at the next possible start: E2 82 41
            // yields two replacements and then "A".
            out += kReplacement;
            ++s;
        } else if (length == 1) {
            AppendEscapedAscii(out, static_cast<char>(*s));
            ++s;
        } else {
            out.append(reinterpret_cast<const char*>(s), length);
            s += length;
        }
    }
    out += '"';
}

void AppendJsonString(std::string& out, const char16_t* text)
{
    if (text == nullptr) {
        out += "null";
        return;
    }
    out += '"';
    for (const char16_t* p = text; *p != 0; ++p) {
        const char32_t unit = *p;
        // Reading p[1] stays inside the text because *p is not the terminator; at worst p[1] is,
        // and that is no low surrogate.
        if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra ++p then steps over
            // the second half.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00));
            ++p;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += kReplacement;  // a surrogate without its partner
        } else {
            AppendUtf8(out, unit);
        }
    }
    out += '"';
}

TraceRecord::TraceRecord(const char* op)
{
    body_.reserve(128);
    body_ += "\"op\":";
    AppendJsonString(body_, op);
}

TraceRecord& TraceRecord::Lane(const LaneOptions* options)
{
    body_ += ",\"lane\":";
    if (options == nullptr)
        body_ += "null";
    else
        AppendValue(options->lane);
    return *this;
}

TraceRecord& TraceRecord::Command(const uint32_t* buffer)
{
    if (buffer == nullptr) {
        body_ += ",\"cmd\":null";
        return *this;
    }
    const char* name = CommandName(buffer[0]);
    // Word 1 is widened before the addition, so 0xFFFFFFFF gives 4294967297 and fails the size
    // check instead of wrapping to 1.
    AppendCommand(name != nullptr ? name : "unknown", buffer, uint64_t{buffer[1]} + 2);
    return *this;
}

TraceRecord& TraceRecord::Message(const uint32_t* words, uint32_t count)
{
    // A null pointer with a count of 0 is let through as an empty message: no word is read and the
    // checksum is 0.
    if (words == nullptr && count != 0) {
        body_ += ",\"cmd\":null";
        return *this;
    }
    AppendCommand("message", words, count);
    return *this;
}

TraceRecord& TraceRecord::Ret(uint32_t value)
{
    body_ += ",\"ret\":";
    AppendValue(value);
    return *this;
}

void TraceRecord::AppendCommand(const char* name, const uint32_t* words, uint64_t total)
{
    // The recorder trusts the word count as the engine does; only a count no
    // real command can have is not followed (see kMaxCheckedWords).
    const bool checked = total <= kMaxCheckedWords;
    // A total of 10 lists 10 words and a total of 100 lists 64, with the checksum over all 100.
    // Above the limit two words are listed and "crc32" is null.
    const uint64_t listed = checked ? std::min<uint64_t>(total, kListedWords) : 2;

    body_ += ",\"cmd\":{\"name\":";
    AppendJsonString(body_, name);
    body_ += ",\"total\":";
    AppendValue(total);
    body_ += ",\"words\":[";
    for (uint64_t i = 0; i < listed; ++i) {
        if (i != 0)
            body_ += ',';
        AppendValue(words[i]);
    }
    body_ += "],\"crc32\":";
    if (checked)
        AppendValue(WordsCrc32(words, total));
    else
        body_ += "null";
    body_ += '}';
}

void TraceRecord::AppendSeparator(bool& first)
{
    if (!first)
        body_ += ',';
    first = false;
}

void TraceRecord::AppendValue(uint32_t value)
{
    body_ += std::to_string(value);
}

void TraceRecord::AppendValue(uint64_t value)
{
    body_ += std::to_string(value);
}

void TraceRecord::AppendValue(const char* text)
{
    AppendJsonString(body_, text);
}

void TraceRecord::AppendValue(const char16_t* text)
{
    AppendJsonString(body_, text);
}
