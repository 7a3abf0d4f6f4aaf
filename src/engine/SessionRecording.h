// Reads a session recording (docs/recording-format.md) for a replay.
//
// The whole file is read and checked before anything is replayed: a
// recording edited, damaged or made by a newer major version is refused
// with a message that names the line; a recording whose last line was cut
// (a kill, a full disk) is read up to its last whole line. Lines of kinds
// this version does not know are skipped; fields it does not know are
// ignored.
//
// Memory stays near the file's size whatever its blocks unpack to: the
// check keeps only where each call and block stands in the text, and a
// call's blocks are unpacked when the call is taken (Call), the latest of
// them kept for the calls after it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JixOperations.h"

struct RecordedValue {
    enum class Kind { Number, Text, Null };
    Kind kind = Kind::Null;
    uint64_t number = 0;
    std::string text;
};

using RecordedBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct RecordedCall {
    uint64_t line = 0;  // its line in the file, from 1
    uint64_t n = 0;     // its number in the recording, from 1
    double seconds = 0; // time since the start of the session
    uint32_t thread = 0;
    JixOp op = JixOp::Abort;
    std::vector<RecordedValue> args;
    bool hasLane = false;             // the operation takes lane options
    std::optional<uint32_t> lane;     // null: no options were passed
    bool hasCmd = false;              // the operation takes a buffer
    bool cmdNull = false;             // a null buffer was passed
    std::string cmdName;              // "PCMD_IMAGE", "message"
    std::vector<uint32_t> words;      // the whole buffer
    bool cut = false;                 // a damaged header: only two words were kept
    std::optional<uint64_t> ret;
    uint64_t offers = 1;              // offers of a command answered RVAL_FULL (RVAL_BUSY) until the outcome
    bool hasOut = false;              // what came back: a record (null: none), an out-buffer or block
    RecordedBytes out;
    bool hasIn = false;               // the EEPROM control block passed in (null: none)
    RecordedBytes in;
    std::optional<std::string> text;  // a message or string that came back
    std::optional<uint64_t> value;    // the value JixGetParamEx gave
};

class RecordingIndex;

struct SessionRecording {
    int major = 0, minor = 0;
    std::string program, started, engine;
    bool ended = false;          // the end line is there
    bool cut = false;            // the last line was cut off and is not read
    uint64_t lines = 0;          // whole lines read
    uint64_t skippedLines = 0;   // lines of kinds this version does not know
    uint64_t unfinished = 0;     // calls still under way when the recording closed (no line)
    uint64_t uncheckedCalls = 0; // calls that no digest covers (after the last one, or all in version 1.0)
    uint64_t checkedThrough = 0; // the last line a digest covers, 0 for none

    size_t CallCount() const;
    // The call at `index` (0 for the first), with its buffer and blocks. Its
    // line was checked when the recording was read; false with `error` only
    // when its blocks do not fit in memory. One thread at a time.
    bool Call(size_t index, RecordedCall& call, std::string& error) const;

    std::shared_ptr<RecordingIndex> index;
};

// Largest block (1 GiB) and out-buffer (1 MiB) a recording may claim.
constexpr uint64_t kMaxRecordedBlock = uint64_t{1} << 30;
constexpr uint64_t kMaxReplayBuffer = uint64_t{1} << 20;

// Parses a whole recording; on failure nothing, with `error` naming the line.
std::optional<SessionRecording> ParseSessionRecording(std::string_view text, std::string& error);
// Reads and parses the file at `path`.
std::optional<SessionRecording> ReadSessionRecording(const std::string& path, std::string& error);

// The record size an operation hands back by pointer, or 0.
size_t RecordSizeOf(JixOp op);
