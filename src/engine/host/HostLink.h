// The program's side of one engine host: the process, its stream, the
// reader of that stream and a channel per calling thread.
//
// On this machine every calling thread gets a socket of its own to a thread
// of its own in the host (passed over the stream), and long buffers travel
// in a shared memory area per thread: a call costs one message each way and
// no copy through the kernel. Over SSH there is one stream: calls carry the
// caller's number and a reader thread hands each reply to its caller.
//
// Every call waits at most its bound. One that does not return within it
// ends the host ("*** JixConnect did not return within 30 s: the engine
// library hangs"); so does an interrupt (Ctrl-C, SIGTERM) that a call
// outlasts by its grace. When the host ends, for whatever reason, the reader
// logs what happened once, notes the engine's failure and calls onEnded;
// every call then answers as an engine that is not there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/CommandMemory.h"
#include "engine/JixOperations.h"
#include "engine/StatusRecords.h"
#include "engine/host/HostCallCodec.h"
#include "engine/host/HostChannel.h"
#include "engine/host/HostProcess.h"
#include "engine/host/HostWire.h"

struct HostLinkSettings {
    HostTarget target;
    std::string simConfig;  // the simulated engine's configuration (JSON text) for a host of "sim"
    std::string program;    // the program a host on this machine runs
    std::chrono::milliseconds startLimit{30000};
    // How long a call may still take once an interrupt came.
    std::chrono::milliseconds interruptGrace{2000};
    // Called on the reader's thread once the host has ended by itself or
    // been ended (not when the program closes the link).
    std::function<void()> onEnded;
    // A link whose round trip is at least this long has the host make the
    // polling calls itself and push their answers (negative: never).
    std::chrono::microseconds pushFrom{5000};
    std::chrono::milliseconds pushInterval{100};
};

class HostLink {
public:
    using Clock = std::chrono::steady_clock;

    // Starts a host and opens its engine. Null with `error` when it cannot
    // be had: a message that says why (ssh's own words for a refused key or
    // an unknown host key, "no Probix on HOST", the library's load error).
    static std::shared_ptr<HostLink> Open(const HostLinkSettings& settings, std::string& error);
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Ends the host without a report: the program lets go of it.
    void Close();
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    bool local() const { return !settings_.target.remote; }
    uint64_t generation() const { return generation_; }
    // The operations the engine lacks, by their exported names.
    std::vector<std::string> MissingOperations() const;
    pid_t HostPid() const;
    // Calls that wait for their reply now, and calls sent so far.
    size_t CallsInFlight() const;
    uint64_t CallsSent() const { return sent_.load(); }

    class Caller;
    // The calling thread's caller on this link; null when the link has
    // ended or the thread cannot get one.
    Caller* ThisThread();

    enum class Outcome {
        Reply,    // `reply` holds the reply
        Refused,  // the host did not make the call (logged)
        Gone,     // the host has ended (logged by the reader)
        Hung,     // the call outlasted its bound: the host was ended
    };
    // Sends the call the caller has built and waits for its reply.
    Outcome Exchange(Caller& caller, JixOp op, Clock::duration bound);
    // A reply that does not fit its call: the stream is not to be trusted,
    // the host is ended.
    void Abandon(const std::string& why);

    // ---- A slow link: polling calls answered from what the host pushes ----
    // A polling call is known by its operation and its first three numbers.
    using WatchKey = std::tuple<uint16_t, uint32_t, uint32_t, uint32_t>;
    bool pushing() const { return pushing_; }
    std::chrono::microseconds roundTrip() const { return roundTrip_; }
    enum class Pushed {
        Answer,     // `payload` holds the call's reply as the host made it last
        NotYet,     // watched, nothing pushed yet: make the call
        Unwatched,  // make the call, then Watch it
    };
    Pushed TakePushed(const WatchKey& key, std::string& payload);
    // Has the host make the call `payload` (as BeginCall and the arguments
    // wrote it) by itself from now on; `reply` is what it answered now.
    void Watch(const WatchKey& key, std::string_view payload, std::string_view reply);
    // Completed documents the host's pushed printer statuses reported, not
    // yet handed out: into `status`, at most as many as it holds.
    void HandOutCompleted(const WatchKey& key, PrinterStatus& status);
    // The engine was disconnected: nothing more is pushed.
    void DropWatches();

    // Writes of the caller's thread name and its channel on this link.
    class Caller final : public HostCallCodec::Sender {
    public:
        Caller(std::shared_ptr<HostLink> link, uint32_t id);
        ~Caller() override;
        Caller(const Caller&) = delete;
        Caller& operator=(const Caller&) = delete;

        uint64_t generation() const { return link_->generation(); }
        HostLink& link() { return *link_; }
        // The call frame, begun for `op` with the thread's promise.
        HostWire::OutFrame& BeginCall(JixOp op);
        HostWire::InFrame& reply() { return reply_; }
        // A call that was refused or lost: what the host keeps is sent again.
        void Forget();

        void PutWords(HostWire::OutFrame& out, const uint32_t* words, uint64_t count) override;
        void PutContent(HostWire::OutFrame& out, const std::string& utf8Path) override;

    private:
        friend class HostLink;
        bool Open(std::string& error);
        // Room for `bytes` in the transfer area from offset `at`; false
        // when none could be had.
        bool AreaRoom(uint64_t at, uint64_t bytes);
        void DropArea();

        const std::shared_ptr<HostLink> link_;
        const uint32_t id_;
        // The operation of the call under way (a JixOp), -1 between calls:
        // set without the link's lock, read under it for the report.
        std::atomic<int> inFlight_{-1};
        std::unique_ptr<HostChannel> channel_;  // on this machine
        HostWire::OutFrame call_;
        HostWire::InFrame reply_;
        int passFd_ = -1;  // a new area's descriptor, to go with the call

        // The transfer area: long buffers on this machine.
        int areaFd_ = -1;
        char* area_ = nullptr;
        uint64_t areaSize_ = 0;
        uint64_t areaUsed_ = 0;  // by the call being built

        // Long buffers the host keeps under the thread's promise.
        struct KeptKey {
            const void* buffer;
            uint64_t count;
            uint32_t word0, word1;
            bool operator<(const KeptKey& o) const
            {
                return std::tie(buffer, count, word0, word1) < std::tie(o.buffer, o.count, o.word0, o.word1);
            }
        };
        uint64_t promise_ = 0;
        std::map<KeptKey, uint64_t> kept_;
        uint64_t keptBytes_ = 0;
        uint64_t nextBlock_ = 0;
        // Contents of files sent with the call being built.
        std::vector<std::string> contents_;
    };

private:
    explicit HostLink(HostLinkSettings settings);
    bool Start(std::string& error);
    std::string StartFailure(const std::string& what);
    void Read();
    void Conclude(HostChannel::Io io);
    std::vector<std::string> EndLines(std::optional<int> status);
    void EndBecauseHung(JixOp op, Clock::duration bound, bool afterInterrupt);
    void AwaitEnd();
    bool SendMain(HostWire::OutFrame& frame, Clock::time_point deadline, int descriptor = -1);
    void Forget(uint32_t caller);

    const HostLinkSettings settings_;
    const uint64_t generation_;
    // The command arena the host has mapped (this machine), or null.
    CommandMemory::Arena* arena_ = nullptr;
    std::weak_ptr<HostLink> self_;  // for the callers, which hold their link
    std::unique_ptr<HostProcess> process_;
    std::unique_ptr<HostChannel> main_;
    // One frame at a time on the main stream: writing_ under writeLock_.
    std::mutex writeLock_;
    std::condition_variable writeFree_;
    bool writing_ = false;
    int endFd_ = -1;  // an eventfd, readable once the link has ended
    uint64_t present_ = ~uint64_t{0};
    std::atomic<uint32_t> nextCaller_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> interruptSeen_{false};
    std::atomic<uint64_t> sent_{0};

    struct Slot;  // a caller's place for its reply over the one stream
    mutable std::mutex lock_;  // guards the fields below
    std::condition_variable changed_;  // a reply came, the link ended, an interrupt came
    std::map<uint32_t, std::shared_ptr<Slot>> slots_;
    std::map<uint32_t, const Caller*> callers_;  // the callers that live, by number
    bool closing_ = false;
    bool readerRunning_ = false;
    bool concluded_ = false;
    bool hangReported_ = false;
    std::string hangLine_;
    struct Fault {
        JixOp op = JixOp::Abort;
        bool knownOp = false;
        int signal = 0;
        std::string thread;
        std::string dumpPath;
    };
    std::optional<Fault> fault_;
    std::string broken_;

    // Pushes (a slow link).
    void TakePush(HostWire::InFrame& frame);
    bool pushing_ = false;
    std::chrono::microseconds roundTrip_{0};
    struct Watched {
        uint32_t tag = 0;
        bool message = false;               // answers are taken one by one
        std::string latest;                 // the reply pushed last (a message's: the one when none is left)
        std::deque<std::string> messages;   // pushed messages not yet taken
        std::deque<uint32_t> completed;     // completed document ids not yet handed out
        Clock::time_point used;
    };
    std::map<WatchKey, Watched> watched_;  // under lock_
    std::map<uint32_t, WatchKey> watchTags_;
    uint32_t nextWatch_ = 0;
    Clock::time_point swept_{};
};
