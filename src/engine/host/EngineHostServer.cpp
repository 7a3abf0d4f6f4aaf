#include "engine/host/EngineHostServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/CrashGuard.h"
#include "base/LogBase.h"
#include "base/WorkerThread.h"
#include "engine/EngineCodes.h"
#include "engine/host/HostCallCodec.h"
#include "engine/host/HostChannel.h"

namespace {

using HostWire::FrameKind;
using HostWire::InFrame;
using HostWire::OutFrame;

// A caller may keep this much in blocks (the program counts the same way).
constexpr uint64_t kMaxKeptBytes = uint64_t{1} << 30;

// Where the serving thread puts the log lines of the call it serves: they go
// to the program before the call's reply, in the order they were logged.
thread_local std::vector<std::string>* t_callLines = nullptr;
// The operation the thread is in, for a fault's report.
thread_local int t_op = -1;

// A log line as the program shows it: without the host's time stamp.
std::string WithoutStamp(const char* line, size_t length)
{
    if (length >= CLogBase::kStampLength && line[2] == '-' && line[5] == '-' && line[13] == ':')
        return std::string(line + CLogBase::kStampLength, length - CLogBase::kStampLength);
    return std::string(line, length);
}

// The files the library reads by path, copied for it into a folder of the
// host's own: removed when their call has returned, or (lasting ones, which
// a command names for later) when the host ends; the last kLastingFiles are
// kept.
class PrivateFiles {
public:
    static constexpr size_t kLastingFiles = 256;

    ~PrivateFiles() { RemoveAll(); }

    // The copy's folder goes into `made` unless it lasts.
    std::string Copy(const std::string& name, const char* content, size_t size, bool lasting,
                     std::vector<std::string>& made)
    {
        std::string folder;
        {
            std::lock_guard guard(lock_);
            if (!MakeFolderLocked())
                return {};
            folder = folder_ + "/" + std::to_string(++count_);
            if (mkdir(folder.c_str(), 0700) != 0)
                return {};
            if (lasting) {
                lasting_.push_back(folder);
                if (lasting_.size() > kLastingFiles) {
                    Remove(lasting_.front());
                    lasting_.pop_front();
                }
            }
        }
        if (!lasting)
            made.push_back(folder);
        const std::string path = folder + "/" + name;
        if (content == nullptr)
            return path;  // the program could not read it: nor can the library
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return {};
        size_t done = 0;
        bool ok = true;
        while (ok && done < size) {
            const ssize_t n = write(fd, content + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += static_cast<size_t>(n);
        }
        ok = close(fd) == 0 && ok;
        return ok ? path : std::string();
    }

    static void Remove(const std::string& folder)
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void RemoveAll()
    {
        std::lock_guard guard(lock_);
        if (!folder_.empty())
            Remove(folder_);
        folder_.clear();
        lasting_.clear();
    }

private:
    bool MakeFolderLocked()
    {
        if (!folder_.empty())
            return true;
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/probix-engine-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        folder_ = pattern;
        return true;
    }

    std::mutex lock_;  // guards the fields below
    std::string folder_;
    uint64_t count_ = 0;
    std::deque<std::string> lasting_;
};

// The program's command arena, mapped once for every caller (read only): it
// stays until the host ends.
class SharedArena {
public:
    // False with `why` when `fd` (closed here) is not an arena to read.
    bool Map(int fd, std::string& why)
    {
        struct stat st {};
        const int seals = fcntl(fd, F_GET_SEALS);
        if (base_.load(std::memory_order_acquire) != nullptr) {
            why = "a second command arena";
        } else if (fstat(fd, &st) != 0 || seals < 0 || (seals & F_SEAL_SHRINK) == 0 || st.st_size <= 0) {
            why = "a command arena that can shrink";
        } else {
            void* memory = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED | MAP_NORESERVE, fd, 0);
            if (memory == MAP_FAILED) {
                why = std::string("a command arena that does not map: ") + std::strerror(errno);
            } else {
                size_ = static_cast<uint64_t>(st.st_size);
                base_.store(static_cast<const char*>(memory), std::memory_order_release);
            }
        }
        close(fd);
        return why.empty();
    }

    const uint32_t* Words(uint64_t offset, uint64_t count) const
    {
        const char* base = base_.load(std::memory_order_acquire);
        if (base == nullptr || offset % 4 != 0 || offset > size_ || count > (size_ - offset) / 4)
            return nullptr;
        return reinterpret_cast<const uint32_t*>(base + offset);
    }

private:
    std::atomic<const char*> base_{nullptr};
    uint64_t size_ = 0;  // written before base_
};

// What the host keeps for one calling thread of the program.
class CallerState final : public HostCallCodec::Receiver {
public:
    CallerState(PrivateFiles& files, const SharedArena& arena) : files_(files), arena_(arena) {}
    ~CallerState() override { UnmapArea(); }

    const uint32_t* ArenaWords(uint64_t offset, uint64_t count) override { return arena_.Words(offset, count); }

    const uint32_t* AreaWords(uint64_t offset, uint64_t count) override
    {
        if (area_ == nullptr || offset % 4 != 0 || offset > areaSize_ || count * 4 > areaSize_ - offset)
            return nullptr;
        return reinterpret_cast<const uint32_t*>(area_ + offset);
    }

    const uint32_t* BlockWords(uint64_t id, uint64_t count) override
    {
        const auto found = blocks_.find(id);
        if (found == blocks_.end() || found->second.size() != count)
            return nullptr;
        return found->second.data();
    }

    bool KeepBlock(uint64_t id, const uint32_t* words, uint64_t count) override
    {
        if (keptBytes_ + count * 4 > kMaxKeptBytes || blocks_.count(id) != 0)
            return false;
        blocks_[id].assign(words, words + count);
        keptBytes_ += count * 4;
        return true;
    }

    std::string PrivateCopy(const std::string& name, const char* content, size_t size, bool lasting) override
    {
        return files_.Copy(name, content, size, lasting, made_);
    }

    // A call under another promise: the blocks of the last one go.
    void Promise(uint64_t promise)
    {
        if (promise == promise_)
            return;
        promise_ = promise;
        blocks_.clear();
        keptBytes_ = 0;
    }

    // A new transfer area from the program; false with `why` when it is
    // not one to read.
    bool MapArea(int fd, std::string& why)
    {
        struct stat st {};
        const int seals = fcntl(fd, F_GET_SEALS);
        if (fstat(fd, &st) != 0 || seals < 0 || (seals & F_SEAL_SHRINK) == 0) {
            close(fd);
            why = "a transfer area that can shrink";
            return false;
        }
        UnmapArea();
        const auto size = static_cast<size_t>(st.st_size);
        // Mapped whole at once: the area lives as long as its caller, and the
        // library reads its pages without a fault each.
        void* memory = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        close(fd);
        if (memory == MAP_FAILED) {
            why = std::string("a transfer area that does not map: ") + std::strerror(errno);
            return false;
        }
        area_ = static_cast<const char*>(memory);
        areaSize_ = size;
        return true;
    }

    void CallEnded()
    {
        for (const std::string& folder : made_)
            PrivateFiles::Remove(folder);
        made_.clear();
    }

    // The caller has gone: what it kept goes too.
    void Release()
    {
        blocks_.clear();
        keptBytes_ = 0;
        UnmapArea();
    }

private:
    void UnmapArea()
    {
        if (area_ != nullptr)
            munmap(const_cast<char*>(area_), areaSize_);
        area_ = nullptr;
        areaSize_ = 0;
    }

    uint64_t promise_ = 0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> blocks_;
    uint64_t keptBytes_ = 0;
    const char* area_ = nullptr;
    size_t areaSize_ = 0;
    PrivateFiles& files_;
    const SharedArena& arena_;
    std::vector<std::string> made_;  // the copies of the call being served
};

}  // namespace

struct EngineHostServer::Impl final : LogLineSink {
    Impl(int inFd, int outFd, Opener opener, Settings settings)
        : main(inFd, outFd), opener(std::move(opener)), settings(settings)
    {
    }

    // One calling thread of the program.
    struct Caller {
        Caller(PrivateFiles& files, const SharedArena& arena) : calls(files, arena) {}
        uint32_t id = 0;
        std::string name;
        std::unique_ptr<HostChannel> channel;  // its own (on this machine), or null: frames come queued
        std::mutex queueLock;                  // guards the queue
        std::condition_variable arrived;
        std::deque<std::unique_ptr<InFrame>> queue;
        bool closed = false;
        CallerState calls;
        std::vector<std::string> lines;  // logged during the call being served
    };

    HostChannel main;
    std::mutex mainWriteLock;  // one frame at a time on the main stream
    PrivateFiles files;
    SharedArena arena;

    // Polled calls the host makes by itself and pushes (a slow link).
    struct Watched {
        uint16_t op = 0;
        std::string call;  // the payload of the call: its promise and arguments
        std::chrono::milliseconds interval{100};
        std::chrono::steady_clock::time_point next{};
        std::string pushed;  // the reply pushed last
    };
    std::mutex watchLock;  // guards the fields below
    std::condition_variable watchChanged;
    std::map<uint32_t, Watched> watches;
    bool pusherStarted = false;
    bool ending = false;
    Opener opener;
    Settings settings;
    std::shared_ptr<JixBackend> engine;
    std::map<uint32_t, std::shared_ptr<Caller>> callers;  // the main thread's
    std::atomic<bool> faulted{false};
    // Callers' threads still running (they are not joined: one may be in
    // the library for minutes while the stream goes on).
    std::mutex liveLock;
    std::condition_variable liveChanged;
    int live = 0;

    // ---- Writing ----------------------------------------------------------------

    bool SendMain(OutFrame& frame)
    {
        std::lock_guard guard(mainWriteLock);
        return main.Send(frame, HostChannel::Wait{}) == HostChannel::Io::Ok;
    }

    void Line(const char* line, size_t length) override
    {
        std::string text = WithoutStamp(line, length);
        if (t_callLines != nullptr) {
            t_callLines->push_back(std::move(text));
            return;
        }
        OutFrame frame;
        frame.Begin(FrameKind::Log);
        frame.PutText(text);
        SendMain(frame);
    }

    // ---- Serving a call ---------------------------------------------------------

    // Serves `call`, then writes the log lines of the call and its reply
    // with `send`.
    template <typename Send>
    void Serve(Caller& caller, InFrame& call, OutFrame& reply, Send send)
    {
        reply.Begin(FrameKind::Reply, call.header.op, caller.id);
        HostWire::ByteReader in(call.bytes(), call.size());
        uint64_t promise = 0;
        std::string why;
        const int area = call.TakeDescriptor();
        bool served = false;
        if (area >= 0 && !caller.calls.MapArea(area, why)) {
            // refused below
        } else if (!in.Get64(promise)) {
            why = "a call without its promise";
        } else {
            caller.calls.Promise(promise);
            t_op = call.header.op;
            t_callLines = &caller.lines;
            served = call.header.op < kJixOperationCount &&
                     HostCallCodec::ServeCall(static_cast<JixOp>(call.header.op), *engine, in, caller.calls, reply);
            t_callLines = nullptr;
            t_op = -1;
            caller.calls.CallEnded();
            if (!served)
                why = "arguments that do not fit the operation";
        }
        if (!served) {
            reply.Begin(FrameKind::Reply, call.header.op, caller.id, HostWire::kReplyRefused);
            reply.PutText(why);
        }
        for (const std::string& line : caller.lines) {
            OutFrame frame;
            frame.Begin(FrameKind::Log);
            frame.PutText(line);
            send(frame);
        }
        caller.lines.clear();
        send(reply);
    }

    // The body of a caller's thread: calls until its channel or queue ends.
    void ServeCaller(Caller& caller)
    {
        InFrame localCall;
        OutFrame reply;
        if (caller.channel) {
            HostChannel::Wait wait;
            wait.spin = std::chrono::microseconds(settings.spinMicroseconds);
            while (caller.channel->Receive(localCall, wait) == HostChannel::Io::Ok) {
                if (localCall.header.kind == FrameKind::CallerRings && !caller.channel->usesRings()) {
                    std::string why;
                    const int rings = localCall.TakeDescriptor();
                    if (rings >= 0 && caller.channel->UseRings(rings, false, why))
                        continue;
                    // The program's calls on this thread then find its end.
                    LOG("*** The engine host cannot serve the calling thread %s: %s", caller.name.c_str(),
                        rings < 0 ? "its rings did not come" : why.c_str());
                    caller.channel->Shutdown();
                    break;
                }
                if (localCall.header.kind != FrameKind::Call)
                    break;
                Serve(caller, localCall, reply, [&](OutFrame& frame) {
                    return caller.channel->Send(frame, HostChannel::Wait{}) == HostChannel::Io::Ok;
                });
            }
            return;
        }
        for (;;) {
            std::unique_ptr<InFrame> call;
            {
                std::unique_lock guard(caller.queueLock);
                caller.arrived.wait(guard, [&] { return caller.closed || !caller.queue.empty(); });
                if (caller.queue.empty())
                    return;
                call = std::move(caller.queue.front());
                caller.queue.pop_front();
            }
            Serve(caller, *call, reply, [&](OutFrame& frame) { return SendMain(frame); });
        }
    }

    void StartCaller(const std::shared_ptr<Caller>& caller)
    {
        {
            std::lock_guard guard(liveLock);
            ++live;
        }
        std::thread([this, caller] {
            SetThreadName(caller->name.c_str());
            unsigned ignored = 0;
            if (!CrashGuard::Run(
                    [&] {
                        ServeCaller(*caller);
                        return 0u;
                    },
                    caller->name.c_str(), ignored))
                Faulted(*caller);
            caller->calls.Release();
            std::lock_guard guard(liveLock);
            --live;
            liveChanged.notify_all();
        }).detach();
    }

    // After the crash guard's report: the program learns what happened,
    // then the host ends. One faulting thread reports; others wait for the
    // end.
    void Faulted(Caller& caller)
    {
        // What the abandoned call left behind is not to be touched.
        t_callLines = nullptr;
        const int op = t_op;
        if (faulted.exchange(true) && settings.endProcess) {
            for (;;)
                pause();
        }
        // The lines the call logged before it faulted, then the guard's.
        for (const std::string& text : caller.lines) {
            OutFrame frame;
            frame.Begin(FrameKind::Log);
            frame.PutText(text);
            SendMain(frame);
        }
        const CrashGuard::Report report = CrashGuard::LastReport();
        // The guard's lines wait in the log's queue (it may not block).
        char line[CLogBase::kLineSize];
        while (CLogBase::Instance().TakeLine(line) == CLogBase::Take::Line) {
            OutFrame frame;
            frame.Begin(FrameKind::Log);
            frame.PutText(WithoutStamp(line, strnlen(line, sizeof line)));
            SendMain(frame);
        }
        OutFrame fault;
        fault.Begin(FrameKind::Fault, static_cast<uint16_t>(op < 0 ? 0xFFFF : op));
        fault.Put32(static_cast<uint32_t>(report.signal));
        fault.PutText(caller.name);
        fault.PutText(report.dumpPath);
        SendMain(fault);
        if (settings.endProcess)
            _exit(kExitFaulted);
    }

    // ---- The main stream ---------------------------------------------------------

    int Open()
    {
        OutFrame greeting;
        HostWire::PutGreeting(greeting, PROBIX_VERSION);
        if (!SendMain(greeting))
            return 2;
        InFrame open;
        const HostChannel::Io io = main.Receive(open, HostChannel::Wait{});
        if (io != HostChannel::Io::Ok)
            return io == HostChannel::Io::Closed ? 0 : 2;  // the program went before it asked for anything
        HostWire::ByteReader in(open.bytes(), open.size());
        std::string name, config;
        bool nameNull = true, configNull = true;
        uint32_t options = 0;
        if (open.header.kind != FrameKind::Open || !in.GetText(name, nameNull) || !in.GetText(config, configNull) ||
            !in.Get32(options) || nameNull)
            return 2;
        (void)options;  // nothing here depends on where the program is
        std::string error;
        std::vector<std::string> missing;
        engine = opener(name, config, error, missing);
        OutFrame answer;
        if (!engine) {
            answer.Begin(FrameKind::Refused);
            answer.PutText(error);
            SendMain(answer);
            return 3;
        }
        uint64_t present = 0;
        for (size_t op = 0; op < kJixOperationCount; ++op) {
            bool lacks = false;
            for (const std::string& m : missing)
                lacks = lacks || m == JixOperationName(static_cast<JixOp>(op));
            if (!lacks)
                present |= uint64_t{1} << op;
        }
        answer.Begin(FrameKind::Ready);
        answer.Put32(static_cast<uint32_t>(kJixOperationCount));
        answer.Put64(present);
        answer.PutText(name);
        return SendMain(answer) ? -1 : 2;
    }

    int Serve()
    {
        InFrame frame;
        for (;;) {
            const HostChannel::Io io = main.Receive(frame, HostChannel::Wait{});
            if (io != HostChannel::Io::Ok)
                return io == HostChannel::Io::Closed ? 0 : 2;
            const HostWire::FrameHeader& header = frame.header;
            switch (header.kind) {
            case FrameKind::CallerOpen: {
                if (callers.count(header.caller) != 0)
                    return 2;
                auto caller = std::make_shared<Caller>(files, arena);
                caller->id = header.caller;
                HostWire::ByteReader in(frame.bytes(), frame.size());
                bool isNull = true;
                if (!in.GetText(caller->name, isNull) || caller->name.size() > WorkerThread::kMaxNameLength ||
                    caller->name.find('\0') != std::string::npos)
                    return 2;
                const int fd = frame.TakeDescriptor();
                if (fd >= 0)
                    caller->channel = std::make_unique<HostChannel>(fd, fd);
                callers[header.caller] = caller;
                StartCaller(caller);
                break;
            }
            case FrameKind::Call: {
                const auto found = callers.find(header.caller);
                if (found == callers.end() || found->second->channel)
                    return 2;
                auto queued = std::make_unique<InFrame>();
                std::swap(queued->header, frame.header);
                std::swap(queued->payload, frame.payload);
                std::swap(queued->descriptors, frame.descriptors);
                std::lock_guard guard(found->second->queueLock);
                found->second->queue.push_back(std::move(queued));
                found->second->arrived.notify_one();
                break;
            }
            case FrameKind::Watch:
                if (!Watch(frame))
                    return 2;
                break;
            case FrameKind::Unwatch:
                Unwatch(header.tag);
                break;
            case FrameKind::CommandArena: {
                std::string why;
                const int fd = frame.TakeDescriptor();
                const bool mapped = fd >= 0 && arena.Map(fd, why);
                OutFrame pong;
                pong.Begin(FrameKind::Pong, 0, 0, mapped ? 1 : 0);
                SendMain(pong);
                break;
            }
            case FrameKind::Ping: {
                OutFrame pong;
                pong.Begin(FrameKind::Pong, 0, 0, header.tag);
                SendMain(pong);
                break;
            }
            case FrameKind::CallerClose: {
                const auto found = callers.find(header.caller);
                if (found == callers.end())
                    return 2;
                Close(*found->second);
                callers.erase(found);
                break;
            }
            default:
                return 2;
            }
        }
    }

    // ---- Pushing --------------------------------------------------------------------

    bool Watch(const InFrame& frame)
    {
        HostWire::ByteReader in(frame.bytes(), frame.size());
        uint32_t interval = 0;
        if (frame.header.op >= kJixOperationCount ||
            !JixOperationPolls(static_cast<JixOp>(frame.header.op)) || !in.Get32(interval) || interval == 0)
            return false;
        Watched watched;
        watched.op = frame.header.op;
        watched.call.assign(frame.bytes() + 4, frame.size() - 4);
        watched.interval = std::chrono::milliseconds(std::min<uint32_t>(interval, 60000));
        std::lock_guard guard(watchLock);
        if (watches.size() >= 256 && watches.count(frame.header.tag) == 0)
            return true;  // enough: the program polls the rest itself (it gets no pushes)
        watches[frame.header.tag] = std::move(watched);
        watchChanged.notify_all();
        if (!pusherStarted) {
            pusherStarted = true;
            auto pusher = std::make_shared<Caller>(files, arena);
            pusher->name = "ProbixPusher";
            {
                std::lock_guard live(liveLock);
                ++this->live;
            }
            std::thread([this, pusher] {
                SetThreadName(pusher->name.c_str());
                unsigned ignored = 0;
                if (!CrashGuard::Run(
                        [&] {
                            Push(*pusher);
                            return 0u;
                        },
                        pusher->name.c_str(), ignored))
                    Faulted(*pusher);
                std::lock_guard guard(liveLock);
                --this->live;
                liveChanged.notify_all();
            }).detach();
        }
        return true;
    }

    void Unwatch(uint32_t tag)
    {
        std::lock_guard guard(watchLock);
        watches.erase(tag);
    }

    // The pusher's body: each watch when it is due.
    void Push(Caller& pusher)
    {
        OutFrame reply;
        std::unique_lock guard(watchLock);
        for (;;) {
            auto due = std::chrono::steady_clock::time_point::max();
            for (const auto& [tag, watched] : watches)
                due = std::min(due, watched.next);
            watchChanged.wait_until(guard, due, [&] {
                if (ending)
                    return true;
                const auto now = std::chrono::steady_clock::now();
                return std::any_of(watches.begin(), watches.end(),
                                   [&](const auto& w) { return w.second.next <= now; });
            });
            if (ending)
                return;
            const auto now = std::chrono::steady_clock::now();
            std::vector<std::pair<uint32_t, Watched>> work;
            for (auto& [tag, watched] : watches) {
                if (watched.next > now)
                    continue;
                watched.next = now + watched.interval;
                work.emplace_back(tag, watched);
            }
            guard.unlock();
            for (auto& [tag, watched] : work)
                PushOne(pusher, tag, watched, reply);
            guard.lock();
        }
    }

    // Makes a watched call and pushes its reply when it says something new:
    // a message every time (until none is left), another reply when it differs.
    void PushOne(Caller& pusher, uint32_t tag, Watched& watched, OutFrame& reply)
    {
        const auto op = static_cast<JixOp>(watched.op);
        const bool message = op == JixOp::GetEngineMessage || op == JixOp::GetLogMessage;
        // A busy engine gets no further calls for its messages.
        if (op == JixOp::GetEngineMessage && (engine->IsBusy() & 0xFF) != 0)
            return;
        for (int round = 0; round < 100; ++round) {
            reply.Begin(FrameKind::Push, watched.op, 0, tag);
            HostWire::ByteReader in(watched.call.data(), watched.call.size());
            uint64_t promise = 0;
            t_op = watched.op;
            const bool served = in.Get64(promise) && HostCallCodec::ServeCall(op, *engine, in, pusher.calls, reply);
            t_op = -1;
            pusher.calls.CallEnded();
            if (!served)
                return;
            const std::string_view payload = reply.CopiedPayload();
            uint32_t result = 0;
            std::memcpy(&result, payload.data(), std::min<size_t>(payload.size(), 4));
            const bool more = message && payload.size() >= 4 && result == RVAL_OK;
            std::string said(payload);
            bool fresh = more || op == JixOp::GetPrinterStatus;
            {
                std::lock_guard guard(watchLock);
                const auto found = watches.find(tag);
                if (found == watches.end())
                    return;  // unwatched meanwhile
                fresh = fresh || found->second.pushed != said;
                found->second.pushed = said;
            }
            if (fresh)
                SendMain(reply);
            if (!more)
                return;
        }
    }

    void Close(Caller& caller)
    {
        if (caller.channel) {
            caller.channel->Shutdown();
            return;
        }
        std::lock_guard guard(caller.queueLock);
        caller.closed = true;
        caller.arrived.notify_all();
    }

    void End()
    {
        {
            std::lock_guard guard(watchLock);
            ending = true;
            watchChanged.notify_all();
        }
        for (auto& [id, caller] : callers)
            Close(*caller);
        callers.clear();
        std::unique_lock guard(liveLock);
        liveChanged.wait(guard, [&] { return live == 0; });
    }
};

EngineHostServer::EngineHostServer(int inFd, int outFd, Opener opener, Settings settings)
    : impl_(std::make_unique<Impl>(inFd, outFd, std::move(opener), settings))
{
}

EngineHostServer::~EngineHostServer()
{
    if (impl_)
        impl_->End();
}

int EngineHostServer::Run()
{
    Impl& impl = *impl_;
    if (impl.settings.endProcess) {
        // A terminal's Ctrl-C is the program's to act on, and a program that
        // has gone is seen at the end of the stream.
        signal(SIGPIPE, SIG_IGN);
        signal(SIGINT, SIG_IGN);
        CrashGuard::AlsoGuardAbort();
        CLogBase& log = CLogBase::Instance();
        log.Start();
        char line[CLogBase::kLineSize];
        while (log.TakeLine(line) != CLogBase::Take::Nothing) {
        }
        log.SetLineSink(&impl);
    }
    const int opened = impl.Open();
    int code = opened;
    if (opened < 0)
        code = impl.Serve();
    if (impl.settings.endProcess) {
        impl.files.RemoveAll();
        _exit(code);  // a call may hang in the library: nothing else is waited for
    }
    impl.End();
    return code;
}
