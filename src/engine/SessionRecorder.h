// Records a session's engine calls so that it can be run again
// (docs/recording-format.md).
//
// Every call goes on to the inner backend unchanged; when it returns, one
// JSON line describes it in full: arguments, whole command buffers and
// messages, texts, sizes, the result, the time since the start, and for the
// calls that hand something back (records, texts, values, EEPROM blocks)
// what came back. Buffers longer than a few words and records are kept once
// per content as compressed blocks ("blob" lines) that calls refer to: a
// document sent a thousand times costs one block and a thousand short lines.
// A long buffer is read whole on every send, unless its sender promised it
// stays as it is (SteadyBuffers): then once per promise.
//
// A sender offers a command again while the engine answers RVAL_FULL (and a
// disconnect while it answers RVAL_BUSY): the offers of one thread's series
// become one line with their count and the outcome, written when the series
// ends, so a replay offers until the same outcome.
//
// A call that empties the lanes or lets go of the engine (an abort, a
// disconnect, a lane halt, a stop of the print engine) first ends every
// other thread's open series: a sender that gave up on a full lane is
// written before what made it give up, so a replay offers it while the lane
// is still full.
//
// The calling threads only append finished lines to a buffer in memory;
// the recorder's own thread writes it to the file within 100 ms of its
// first line and at the end, so the print thread never waits for the disk
// and a kill loses about the last 100 ms. When the disk falls far behind,
// callers wait for it rather than let the buffer grow without bound. Each
// write ends with a line that carries the digest (XXH3) of the file up to
// it, and the end line carries the digest of everything before it, so a
// reader finds a line edited, added or lost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "engine/JixBackend.h"

class OutputLock;
class StreamFile;
struct XXH3_state_s;

class SessionRecorder final : public JixBackend {
public:
    // Format name and version of the first line.
    static constexpr const char* kFormat = "probix-recording";
    static constexpr int kMajor = 1;
    static constexpr int kMinor = 1;
    // Command buffers and messages up to this many words are written inline.
    static constexpr uint64_t kInlineWords = 64;
    // Buffers beyond this many words are not read (a damaged header): the
    // call is recorded as cut.
    static constexpr uint64_t kMaxWords = uint64_t{1} << 28;

    // Opens the recording at `path` (a regular file is locked against a
    // second writer and truncated; a FIFO or a device is written as a
    // stream) and writes its first line. `engine` names the engine ("sim"
    // or the library's path). Null, with `error` set, when the file cannot
    // be locked, opened or written.
    static std::shared_ptr<SessionRecorder> Open(std::shared_ptr<JixBackend> inner, const std::string& path,
                                                 const std::string& engine, std::string& error);
    // Writes the series still open and the end line, and closes the file;
    // calls after it pass through unrecorded, and calls still under way
    // are counted in the end line. A write that failed on the way has been
    // reported (ReportOutputFailure). The program's exit never destroys the
    // active backend, so it closes the recording with this.
    void Close();
    ~SessionRecorder() override;
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    const std::shared_ptr<JixBackend>& inner() const { return inner_; }
    uint64_t RecordedCalls() const;

    PROBIX_JIX_OPERATIONS(PROBIX_JIX_OVERRIDE)

    // What makes two offers of a command the same offer again.
    struct Offer {
        JixOp op = JixOp::Abort;
        const void* buffer = nullptr;
        uint32_t word0 = 0, word1 = 0;
        const void* path = nullptr;
        uint32_t lane = 0;
        bool operator==(const Offer&) const = default;
    };

    // One call's line as it is built (the parts after "th").
    struct Line {
        std::string body;  // "op":...,"lane":..,"args":[...],"cmd":{...}
        std::string out;   // ,"out":... and other fields after "ret"
        double seconds = 0;
    };

    // For the per-operation helpers: `,"cmd":{...}` for a buffer of
    // `count` words named `name`; `,"<field>":{"blob":id}` for bytes.
    void AppendWords(std::string& out, const char* name, const uint32_t* words, uint64_t count);
    void AppendBytes(std::string& out, const char* field, const void* bytes, size_t size);

private:
    SessionRecorder(std::shared_ptr<JixBackend> inner, std::string path, std::unique_ptr<OutputLock> lock,
                    std::unique_ptr<StreamFile> file);

    template <JixOp op, typename Call, typename Before, typename After>
    auto Recorded(const std::optional<Offer>& offer, Call call, Before before, After after);

    // True when the calling thread's open series is this offer.
    bool Continues(const Offer& offer);
    // Writes the open series of every thread but the calling one.
    void EndOtherThreadsSeries();
    // Ends the call: joins or opens the thread's series for an offer
    // answered "again", else writes the line (after the thread's series).
    void Finish(Line line, const std::optional<Offer>& offer, std::optional<uint64_t> result, bool again);

    struct Series {
        Offer offer;
        Line line;
        uint64_t offers = 0;
        uint64_t lastResult = 0;
    };
    // With lock_ held.
    void WriteCallLocked(const Line& line, std::optional<uint64_t> result, uint64_t offers, uint32_t thread);
    void WriteLocked(const std::string& text);
    // Waits while the writer is far behind.
    void WaitForRoomLocked(std::unique_lock<std::mutex>& guard);
    // The writer thread's: adds `text` to the digest, then the line that
    // starts with `lineStart` and carries the digest.
    void AppendDigest(std::string& text, const char* lineStart);
    uint32_t ThreadNumberLocked();
    double Seconds() const;
    // The writer thread's loop.
    void WriteOut();

    const std::shared_ptr<JixBackend> inner_;
    const std::string path_;
    const std::chrono::steady_clock::time_point start_;
    std::unique_ptr<OutputLock> outputLock_;  // held until the file is closed
    // Only the writer thread uses the file until Close has joined it.
    std::unique_ptr<StreamFile> file_;
    std::thread writer_;
    // The digest of every byte written so far: Open's, then the writer's.
    XXH3_state_s* digest_;
    std::mutex closeLock_;  // one Close at a time

    mutable std::mutex lock_;  // guards the fields below
    std::condition_variable wake_;   // the writer: lines to write, or closing
    std::condition_variable taken_;  // callers: the writer took the lines
    std::string pending_;            // lines not yet handed to the writer
    bool closing_ = false;           // Close has begun: nothing more is recorded
    bool writeFailed_ = false;
    std::string endLine_;            // the end line without its digest, made by Close
    uint64_t calls_ = 0;
    // Calls begun whose line is not yet decided (lowered under lock_, so
    // Close counts the calls it can no longer record).
    std::atomic<uint64_t> underWay_{0};
    uint64_t blobs_ = 0;
    std::map<std::thread::id, uint32_t> threads_;
    std::map<std::thread::id, Series> series_;
    struct Hash128 {
        uint64_t low = 0, high = 0;
        size_t size = 0;
        bool operator==(const Hash128&) const = default;
    };
    struct HashOf {
        size_t operator()(const Hash128& h) const { return static_cast<size_t>(h.low ^ (h.high * 31) ^ h.size); }
    };
    // The block of a long command buffer (see sent_).
    uint64_t LongBufferBlock(const uint32_t* words, uint64_t count);
    // The block of `bytes`, known by their hash: written first when new.
    uint64_t BlockOf(const void* bytes, size_t size);
    std::unordered_map<Hash128, uint64_t, HashOf> known_;

    // Long command buffers sent under a sender's promise (SteadyBuffers),
    // by address, length and header: sent again under the same promise, a
    // buffer is the content read on its first send.
    struct SentKey {
        const void* buffer = nullptr;
        uint64_t count = 0;
        uint32_t word0 = 0, word1 = 0;
        bool operator==(const SentKey&) const = default;
    };
    struct SentKeyHash {
        size_t operator()(const SentKey& k) const
        {
            return std::hash<const void*>()(k.buffer) ^ static_cast<size_t>(k.count * 0x9E3779B97F4A7C15ull) ^ k.word0;
        }
    };
    struct Sent {
        uint64_t block = 0;
        uint64_t promise = 0;
    };
    std::unordered_map<SentKey, Sent, SentKeyHash> sent_;
};
