// One line of the engine call trace, built field by field.
//
// The body holds everything after the sequence number, which the writer
// puts in front when the line is written:
//   "op":"JixSendLaneCommand","lane":1,"cmd":{...},"ret":0
// Fields appear in the order they are added; TracingBackend always adds them
// as op, lane, args, cmd, ret. docs/trace-format.md describes the format.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/Jix.h"

class TraceRecord {
public:
    // Words of a command or message listed in "words".
    static constexpr uint32_t kListedWords = 64;
    // Largest command or message (in words) the recorder reads whole for its
    // checksum: 1 GiB. A word count beyond it can only be a damaged header;
    // the recorder then reads just the first two words.
    static constexpr uint64_t kMaxCheckedWords = uint64_t{1} << 28;

    explicit TraceRecord(const char* op);

    // "lane": the lane of the lane options, null for none.
    TraceRecord& Lane(const LaneOptions* options);

    // "args": the scalar arguments in order. Integers are written as
    // unsigned numbers, texts as JSON strings (null for a null pointer).
    template <typename... A>
    TraceRecord& Args(const A&... args)
    {
        body_ += ",\"args\":[";
        bool first = true;
        ((AppendSeparator(first), AppendValue(args)), ...);
        (void)first;  // unused when there are no arguments
        body_ += ']';
        return *this;
    }

    // "cmd" for a command buffer: its PCMD_ name, total = word 1 + 2.
    TraceRecord& Command(const uint32_t* buffer);
    // "cmd" for raw message words: name "message", total = count.
    TraceRecord& Message(const uint32_t* words, uint32_t count);

    // "ret": the operation's integer result.
    TraceRecord& Ret(uint32_t value);

    const std::string& body() const { return body_; }
    // Hands the body over; the record is empty afterwards.
    std::string TakeBody() { return std::move(body_); }

private:
    void AppendSeparator(bool& first);
    void AppendValue(uint32_t value);
    void AppendValue(uint64_t value);
    void AppendValue(const char* text);
    void AppendValue(const char16_t* text);
    void AppendCommand(const char* name, const uint32_t* words, uint64_t total);

    std::string body_;
};

// Appends `text` to `out` as a JSON string, quotes included. Bytes that are
// not valid UTF-8 become U+FFFD so the line stays valid JSON.
void AppendJsonString(std::string& out, const char* text);
// The same for NUL-terminated UTF-16 (unpaired surrogates become U+FFFD).
void AppendJsonString(std::string& out, const char16_t* text);
