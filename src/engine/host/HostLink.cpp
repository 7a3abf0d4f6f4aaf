#include "engine/host/HostLink.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/InterruptNotice.h"
#include "base/LogBase.h"
#include "engine/CommandMemory.h"
#include "engine/EngineFailure.h"
#include "engine/SteadyBuffers.h"

namespace {

using HostWire::FrameKind;
using HostWire::InFrame;
using HostWire::OutFrame;

std::atomic<uint64_t> g_generations{0};

// Buffers up to this go inside the frame; longer ones by the transfer area
// (on this machine) or from where they lie (over SSH).
constexpr uint64_t kInlineBytes = uint64_t{64} << 10;
// The host keeps this much of a thread's long buffers at most (as it counts).
constexpr uint64_t kMaxKeptBytes = uint64_t{1} << 30;
// A transfer area grows in these steps up to its largest; a buffer beyond
// that goes in the stream. A thread keeps its area (making a new one costs
// several times the copy into it).
constexpr uint64_t kAreaStep = uint64_t{4} << 20;
constexpr uint64_t kMaxArea = uint64_t{1} << 30;
// How long a calling thread looks for its reply before it sleeps.
constexpr auto kReplySpin = std::chrono::microseconds(50);
// The reader concludes quickly once the host's stream has ended; a host
// that lingers after that is ended.
constexpr auto kEndWait = std::chrono::seconds(2);

std::string SecondsText(std::chrono::steady_clock::duration span)
{
    const double seconds = std::chrono::duration<double>(span).count();
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::general, 6);
    return error == std::errc() ? std::string(text, end) + " s" : std::string("? s");
}

std::string SignalText(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (abbreviation != nullptr ? std::string(" (SIG") + abbreviation + ")" : "");
}

std::string ThreadName()
{
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        return "ProbixCaller";
    return name;
}

bool Contains(const std::vector<std::string>& lines, const char* text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

const char* ReadingText(HostChannel::Io io)
{
    switch (io) {
    case HostChannel::Io::Closed: return "it ended";
    case HostChannel::Io::TimedOut: return "it did not answer in time";
    case HostChannel::Io::Interrupted: return "the start was interrupted";
    default: return "its stream broke";
    }
}

// The calling thread's caller; reopened when the link is another.
thread_local std::unique_ptr<HostLink::Caller> t_caller;

}  // namespace

// ---- Caller ----------------------------------------------------------------------

HostLink::Caller::Caller(std::shared_ptr<HostLink> link, uint32_t id) : link_(std::move(link)), id_(id) {}

HostLink::Caller::~Caller()
{
    DropArea();
    if (passFd_ >= 0)
        close(passFd_);
    if (!channel_ && !link_->Ended()) {
        OutFrame close;
        close.Begin(FrameKind::CallerClose, 0, id_);
        link_->SendMain(close, Clock::now() + std::chrono::milliseconds(100));
    }
    link_->Forget(id_);
}

bool HostLink::Caller::Open(std::string& error)
{
    OutFrame open;
    open.Begin(FrameKind::CallerOpen, 0, id_);
    open.PutText(ThreadName());
    if (!link_->local()) {
        if (!link_->SendMain(open, Clock::now() + link_->settings_.startLimit)) {
            error = "the engine host does not take a new caller";
            return false;
        }
        return true;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("no socket for the calling thread: ") + std::strerror(errno);
        return false;
    }
    const bool sent = link_->SendMain(open, Clock::now() + link_->settings_.startLimit, pair[1]);
    close(pair[1]);
    if (!sent) {
        close(pair[0]);
        error = "the engine host does not take a new caller";
        return false;
    }
    channel_ = std::make_unique<HostChannel>(pair[0], pair[0]);
    // The thread's frames through shared memory: a call costs no system
    // call while the host's thread looks for it. Without rings, the socket.
    std::string why;
    const int rings = HostRings::Make(why);
    if (rings >= 0) {
        OutFrame use;
        use.Begin(FrameKind::CallerRings, 0, id_);
        HostChannel::Wait wait;
        wait.deadline = Clock::now() + link_->settings_.startLimit;
        if (channel_->Send(use, wait, rings) != HostChannel::Io::Ok) {
            close(rings);
            error = "the engine host does not take a new caller";
            return false;
        }
        if (!channel_->UseRings(rings, true, why)) {
            error = "no rings for the calling thread: " + why;
            return false;
        }
    }
    return true;
}

HostWire::OutFrame& HostLink::Caller::BeginCall(JixOp op)
{
    call_.Begin(FrameKind::Call, static_cast<uint16_t>(op), id_);
    const uint64_t promise = SteadyBuffers::Current();
    if (promise != promise_) {
        promise_ = promise;
        kept_.clear();
        keptBytes_ = 0;
    }
    call_.Put64(promise);
    areaUsed_ = 0;
    contents_.clear();
    return call_;
}

void HostLink::Caller::Forget()
{
    kept_.clear();
    keptBytes_ = 0;
    // A promise the host does not know: it starts its blocks afresh.
    promise_ = ~uint64_t{0};
}

void HostLink::Caller::DropArea()
{
    if (area_ != nullptr)
        munmap(area_, areaSize_);
    if (areaFd_ >= 0)
        close(areaFd_);
    area_ = nullptr;
    areaFd_ = -1;
    areaSize_ = 0;
}

bool HostLink::Caller::AreaRoom(uint64_t at, uint64_t bytes)
{
    if (at + bytes <= areaSize_)
        return true;
    if (passFd_ >= 0 || at + bytes > kMaxArea)
        return false;  // one new area per call, none beyond the largest
    const uint64_t size = (at + bytes + kAreaStep - 1) / kAreaStep * kAreaStep;
    const int fd = memfd_create("probix-transfer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return false;
    // Sealed against shrinking: the host can rely on every byte it maps.
    void* memory = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) == 0)
        memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return false;
    }
    // The words already in the old area for this call move along.
    if (area_ != nullptr && at > 0)
        std::memcpy(memory, area_, at);
    DropArea();
    area_ = static_cast<char*>(memory);
    areaSize_ = size;
    areaFd_ = fd;
    passFd_ = dup(fd);
    return passFd_ >= 0;
}

void HostLink::Caller::PutWords(OutFrame& out, const uint32_t* words, uint64_t count)
{
    using namespace HostCallCodec;
    if (words == nullptr) {
        out.Put8(kNull);
        return;
    }
    const uint64_t bytes = count * 4;
    if (bytes <= kInlineBytes) {
        out.Put8(kInline);
        out.Put64(count);
        out.Align8();
        out.PutBytes(words, bytes);
        return;
    }
    // Made in the command arena: the host reads it there.
    if (uint64_t offset = 0; link_->arena_ != nullptr && link_->arena_->Holds(words, bytes, offset)) {
        out.Put8(kArena);
        out.Put64(count);
        out.Put64(offset);
        return;
    }
    // Under a promise the host keeps a long buffer: later sends name it.
    uint8_t keep = 0;
    KeptKey key{words, count, words[0], words[1]};
    if (promise_ != 0) {
        if (const auto found = kept_.find(key); found != kept_.end()) {
            out.Put8(kBlock);
            out.Put64(count);
            out.Put64(found->second);
            return;
        }
        if (keptBytes_ + bytes <= kMaxKeptBytes)
            keep = kKeep;
    }
    const uint64_t at = (areaUsed_ + 7) / 8 * 8;
    if (link_->local() && AreaRoom(at, bytes)) {
        std::memcpy(area_ + at, words, bytes);
        areaUsed_ = at + bytes;
        out.Put8(kArea | keep);
        out.Put64(count);
        out.Put64(at);
    } else {
        out.Put8(kInline | keep);
        out.Put64(count);
        out.Attach(words, bytes);
    }
    if (keep != 0) {
        const uint64_t id = ++nextBlock_;
        out.Put64(id);
        kept_[key] = id;
        keptBytes_ += bytes;
    }
}

void HostLink::Caller::PutContent(OutFrame& out, const std::string& utf8Path)
{
    using namespace HostCallCodec;
    if (link_->local()) {
        out.Put8(kNoContent);  // the host reads the same file
        return;
    }
    std::ifstream file(utf8Path, std::ios::binary);
    std::ostringstream content;
    if (file)
        content << file.rdbuf();
    if (!file || file.bad()) {
        out.Put8(kUnreadable);
        return;
    }
    contents_.push_back(content.str());
    out.Put8(kContent);
    out.Put64(contents_.back().size());
    out.Attach(contents_.back().data(), contents_.back().size());
}

// ---- HostLink: start -------------------------------------------------------------

HostLink::HostLink(HostLinkSettings settings) : settings_(std::move(settings)), generation_(++g_generations) {}

HostLink::~HostLink()
{
    Close();
    if (endFd_ >= 0)
        close(endFd_);
}

std::shared_ptr<HostLink> HostLink::Open(const HostLinkSettings& settings, std::string& error)
{
    std::shared_ptr<HostLink> link(new HostLink(settings));
    link->self_ = link;
    if (!link->Start(error))
        return nullptr;
    return link;
}

std::string HostLink::StartFailure(const std::string& what)
{
    std::optional<int> status = process_->Wait(kEndWait);
    if (!status) {
        process_->Kill();
        status = process_->Wait(kEndWait);
    }
    const HostTarget& target = settings_.target;
    std::string why;
    if (!target.remote) {
        why = what;
        if (status && WIFEXITED(*status))
            why += " (exit status " + std::to_string(WEXITSTATUS(*status)) + ")";
        else if (status && WIFSIGNALED(*status))
            why += " (" + SignalText(WTERMSIG(*status)) + ")";
        return "Cannot start the engine host " + settings_.program + ": " + why;
    }
    // ssh says why on its standard error: the reader takes the last of it
    // once the client's descriptor has closed.
    process_->WaitForErrors(kEndWait);
    const std::vector<std::string> lines = process_->ErrorLines();
    const std::string said = lines.empty() ? std::string() : lines.back();
    const int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    if (Contains(lines, "Host key verification failed") || Contains(lines, "REMOTE HOST IDENTIFICATION HAS CHANGED"))
        why = "its host key is unknown or has changed (" + said + ")";
    else if (Contains(lines, "Permission denied"))
        why = "it refused the key (" + said + ")";
    else if (code == 127 || code == 126 || Contains(lines, "not found") || Contains(lines, "No such file"))
        why = "no Probix there to serve the engine (" + (said.empty() ? "exit status " + std::to_string(code) : said) +
              "); PROBIX_REMOTE_PROGRAM names it";
    else if (code == 255)
        why = "it cannot be reached (" + (said.empty() ? std::string("ssh exit status 255") : said) + ")";
    else
        why = "it did not answer as an engine host: " + what + (said.empty() ? "" : " (" + said + ")");
    return "Cannot start the engine host on " + target.host + ": " + why;
}

bool HostLink::Start(std::string& error)
{
    const HostTarget& target = settings_.target;
    process_ = HostProcess::Start(target, settings_.program, error);
    if (!process_) {
        error = "Cannot start the engine host: " + error;
        return false;
    }
    const int stream = process_->TakeStream();
    main_ = std::make_unique<HostChannel>(stream, stream);
    endFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    HostChannel::Wait wait;
    wait.deadline = Clock::now() + settings_.startLimit;
    wait.wake = {InterruptNotice::WakeFd(), -1};
    InFrame greeting;
    HostChannel::Io io = main_->Receive(greeting, wait);
    if (io != HostChannel::Io::Ok) {
        error = StartFailure(io == HostChannel::Io::Broken ? main_->problem() : ReadingText(io));
        return false;
    }
    std::string peerVersion;
    if (const std::string why = HostWire::CheckGreeting(greeting, peerVersion); !why.empty()) {
        error = StartFailure(why);
        return false;
    }
    OutFrame open;
    open.Begin(FrameKind::Open);
    open.PutText(target.engine);
    open.PutText(settings_.simConfig);
    open.Put32(target.remote ? 0u : static_cast<uint32_t>(HostWire::kOpenLocal));
    if (main_->Send(open, wait) != HostChannel::Io::Ok) {
        error = StartFailure("it does not take the engine's name");
        return false;
    }
    InFrame answer;
    io = main_->Receive(answer, wait);
    if (io != HostChannel::Io::Ok) {
        error = StartFailure(io == HostChannel::Io::Broken ? main_->problem() : ReadingText(io));
        return false;
    }
    std::string text;
    if (answer.header.kind == FrameKind::Refused) {
        HostWire::ReadText(answer, text);
        process_->Wait(kEndWait);
        error = target.remote ? text + " (on " + target.host + ")" : text;
        return false;
    }
    if (!HostWire::ReadReady(answer, present_)) {
        error = StartFailure("it answered the engine's name with something else");
        return false;
    }
    // On this machine the host maps the program's command arena: buffers
    // made there reach it where they lie.
    if (!target.remote) {
        if (CommandMemory::Arena* arena = CommandMemory::Arena::Get()) {
            const int fd = arena->HostDescriptor();
            if (fd >= 0) {
                OutFrame frame;
                frame.Begin(FrameKind::CommandArena);
                const bool sent = main_->Send(frame, wait, fd) == HostChannel::Io::Ok;
                close(fd);
                InFrame pong;
                if (!sent || main_->Receive(pong, wait) != HostChannel::Io::Ok || pong.header.kind != FrameKind::Pong) {
                    error = StartFailure("it does not take the command arena");
                    return false;
                }
                arena_ = pong.header.tag == 1 ? arena : nullptr;
            }
        }
    }
    // The link's round trip, the best of three: a slow link has the polling
    // calls pushed.
    roundTrip_ = std::chrono::microseconds::max();
    for (uint32_t ping = 1; ping <= 3; ++ping) {
        OutFrame frame;
        frame.Begin(FrameKind::Ping, 0, 0, ping);
        const Clock::time_point sent = Clock::now();
        InFrame pong;
        if (main_->Send(frame, wait) != HostChannel::Io::Ok || main_->Receive(pong, wait) != HostChannel::Io::Ok ||
            pong.header.kind != FrameKind::Pong || pong.header.tag != ping) {
            error = StartFailure("it does not answer a ping");
            return false;
        }
        roundTrip_ = std::min(roundTrip_, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent));
    }
    pushing_ = settings_.pushFrom.count() >= 0 && roundTrip_ >= settings_.pushFrom;
    if (target.remote)
        process_->LogErrorLines(target.host + ": ");
    // Not joined: the link lives as long as the program does (the program's
    // exit never lets go of its engine), and one that closes waits for it.
    readerRunning_ = true;
    std::thread([this] {
        Read();
        std::lock_guard guard(lock_);
        readerRunning_ = false;
        changed_.notify_all();
    }).detach();
    return true;
}

std::vector<std::string> HostLink::MissingOperations() const
{
    std::vector<std::string> missing;
    for (size_t op = 0; op < kJixOperationCount; ++op)
        if ((present_ & (uint64_t{1} << op)) == 0)
            missing.emplace_back(JixOperationName(static_cast<JixOp>(op)));
    return missing;
}

pid_t HostLink::HostPid() const { return process_ ? process_->pid() : -1; }

size_t HostLink::CallsInFlight() const
{
    std::lock_guard guard(lock_);
    return static_cast<size_t>(std::count_if(callers_.begin(), callers_.end(), [](const auto& caller) {
        return caller.second->inFlight_.load(std::memory_order_acquire) >= 0;
    }));
}

// ---- HostLink: the reader ----------------------------------------------------------

struct HostLink::Slot {
    InFrame reply;
    bool waiting = false;
    bool done = false;
};

void HostLink::Read()
{
    InFrame frame;
    for (;;) {
        HostChannel::Wait wait;
        if (!interruptSeen_.load())
            wait.wake = {InterruptNotice::WakeFd(), -1};
        const HostChannel::Io io = main_->Receive(frame, wait);
        if (io == HostChannel::Io::Interrupted) {
            interruptSeen_ = true;
            std::lock_guard guard(lock_);
            changed_.notify_all();
            continue;
        }
        if (io != HostChannel::Io::Ok) {
            if (io == HostChannel::Io::Broken) {
                std::lock_guard guard(lock_);
                broken_ = main_->problem();
            }
            Conclude(io);
            return;
        }
        std::string text;
        switch (frame.header.kind) {
        case FrameKind::Log:
            if (HostWire::ReadText(frame, text))
                LOG("%s", text.c_str());
            break;
        case FrameKind::Fault: {
            HostWire::FaultReport report;
            if (!HostWire::ReadFault(frame, report))
                break;
            Fault fault;
            fault.signal = static_cast<int>(report.signal);
            fault.thread = report.thread;
            fault.dumpPath = report.dumpPath;
            fault.knownOp = report.op < kJixOperationCount;
            fault.op = static_cast<JixOp>(fault.knownOp ? report.op : 0);
            std::lock_guard guard(lock_);
            fault_ = fault;
            break;
        }
        case FrameKind::Push:
            TakePush(frame);
            break;
        case FrameKind::Reply: {
            std::lock_guard guard(lock_);
            const auto found = slots_.find(frame.header.caller);
            if (found == slots_.end() || !found->second->waiting)
                break;  // an answer nobody waits for any more
            Slot& slot = *found->second;
            std::swap(slot.reply.header, frame.header);
            std::swap(slot.reply.payload, frame.payload);
            slot.done = true;
            changed_.notify_all();
            break;
        }
        default:
            break;
        }
    }
}

std::vector<std::string> HostLink::EndLines(std::optional<int> status)
{
    const HostTarget& target = settings_.target;
    const std::string on = target.remote ? " on " + target.host : "";
    std::vector<std::string> lines;
    std::string during;
    for (const auto& [id, caller] : callers_)
        if (const int op = caller->inFlight_.load(std::memory_order_acquire); op >= 0)
            during += (during.empty() ? " during " : ", ") + std::string(JixOperationName(static_cast<JixOp>(op)));
    if (hangReported_) {
        // The caller said what happened.
    } else if (fault_) {
        std::string line = "*** The engine library faulted";
        if (fault_->knownOp)
            line += std::string(" in ") + JixOperationName(fault_->op);
        line += " with " + SignalText(fault_->signal);
        line += fault_->dumpPath.empty() ? ": no crash report could be written"
                                         : ": crash report \"" + fault_->dumpPath + "\"" + on;
        lines.push_back(line);
    } else if (!broken_.empty()) {
        lines.push_back("*** The stream of the engine host" + on + " broke: " + broken_);
    } else if (target.remote &&
               (!status || WIFSIGNALED(*status) || (WIFEXITED(*status) && WEXITSTATUS(*status) == 255))) {
        lines.push_back("*** The link to " + target.Where() + " was lost" + during);
    } else if (status && WIFEXITED(*status)) {
        lines.push_back("*** The engine host" + on + " ended with exit status " +
                        std::to_string(WEXITSTATUS(*status)) + during);
    } else if (status && WIFSIGNALED(*status)) {
        lines.push_back("*** The engine host" + on + " ended with " + SignalText(WTERMSIG(*status)) + during);
    } else {
        lines.push_back("*** The engine host" + on + " has gone" + during);
    }
    lines.push_back("*** The engine is disconnected: every engine call answers RVAL_NO_DRIVER until Connect starts a "
                    "new engine host");
    return lines;
}

void HostLink::Conclude(HostChannel::Io)
{
    std::optional<int> status = process_->Wait(kEndWait);
    if (!status) {
        process_->Kill();
        status = process_->Wait(kEndWait);
    }
    std::vector<std::string> lines;
    bool closing = false;
    {
        std::lock_guard guard(lock_);
        closing = closing_;
        if (!closing)
            lines = EndLines(status);
    }
    for (const std::string& line : lines)
        LOG("%s", line.c_str());
    if (!closing) {
        std::lock_guard guard(lock_);
        EngineFailure::Note(hangReported_ ? hangLine_ : lines.front());
    }
    {
        std::lock_guard guard(lock_);
        ended_.store(true, std::memory_order_release);
        concluded_ = true;
        changed_.notify_all();
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(endFd_, &one, sizeof one);
    // Last: the callback may wait for a lock a waiting caller holds (the
    // printer connection's), and that caller may go on now.
    if (!closing && settings_.onEnded)
        settings_.onEnded();
}

void HostLink::AwaitEnd()
{
    std::unique_lock guard(lock_);
    if (changed_.wait_for(guard, 2 * kEndWait + std::chrono::seconds(1), [&] { return concluded_; }))
        return;
    // Something of the host still holds its end of the stream: the stream
    // ends here, and the reader concludes.
    guard.unlock();
    process_->Kill();
    shutdown(main_->inFd(), SHUT_RDWR);
    guard.lock();
    changed_.wait_for(guard, 2 * kEndWait + std::chrono::seconds(1), [&] { return concluded_; });
}

void HostLink::EndBecauseHung(JixOp op, Clock::duration bound, bool afterInterrupt)
{
    const std::string line = std::string("*** ") + JixOperationName(op) + " did not return within " +
                             SecondsText(bound) + (afterInterrupt ? " of the interrupt" : "") +
                             ": the engine library hangs";
    bool report = false;
    {
        std::lock_guard guard(lock_);
        if (!hangReported_ && !concluded_ && !closing_ && !fault_) {
            hangReported_ = true;
            hangLine_ = line;
            report = true;
        }
    }
    if (report)
        LOG("%s", line.c_str());
    process_->Kill();
    AwaitEnd();
}

void HostLink::Abandon(const std::string& why)
{
    {
        std::lock_guard guard(lock_);
        if (broken_.empty())
            broken_ = why;
    }
    process_->Kill();
    AwaitEnd();
}

void HostLink::Close()
{
    {
        std::lock_guard guard(lock_);
        if (closing_)
            return;
        closing_ = true;
    }
    if (main_)
        shutdown(main_->inFd(), SHUT_RDWR);  // the host sees its stream end and goes
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, 4 * kEndWait, [&] { return !readerRunning_; });
    }
    if (process_) {
        if (!process_->Wait(kEndWait))
            process_->Kill();
    }
    ended_.store(true, std::memory_order_release);
}

// ---- HostLink: calls ---------------------------------------------------------------

bool HostLink::SendMain(OutFrame& frame, Clock::time_point deadline, int descriptor)
{
    // One writer at a time, each waiting at most until its deadline.
    {
        std::unique_lock guard(writeLock_);
        if (!writeFree_.wait_until(guard, deadline, [&] { return !writing_; }))
            return false;
        writing_ = true;
    }
    HostChannel::Wait wait;
    wait.deadline = deadline;
    wait.wake = {endFd_, -1};
    const bool sent = main_->Send(frame, wait, descriptor) == HostChannel::Io::Ok;
    std::lock_guard guard(writeLock_);
    writing_ = false;
    writeFree_.notify_one();
    return sent;
}

void HostLink::Forget(uint32_t caller)
{
    std::lock_guard guard(lock_);
    slots_.erase(caller);
    callers_.erase(caller);
}

HostLink::Caller* HostLink::ThisThread()
{
    if (Ended())
        return nullptr;
    if (t_caller && &t_caller->link() == this)
        return t_caller.get();
    t_caller.reset();
    // Made here, so that the thread's caller holds the link it belongs to.
    std::shared_ptr<HostLink> self;
    {
        std::lock_guard guard(lock_);
        self = self_.lock();
    }
    if (!self)
        return nullptr;
    auto caller = std::make_unique<Caller>(self, ++nextCaller_);
    {
        std::lock_guard guard(lock_);
        callers_[caller->id_] = caller.get();
        if (!local())
            slots_[caller->id_] = std::make_shared<Slot>();
    }
    std::string error;
    if (!caller->Open(error)) {
        LOG("*** %s", error.c_str());
        return nullptr;
    }
    t_caller = std::move(caller);
    return t_caller.get();
}

HostLink::Outcome HostLink::Exchange(Caller& caller, JixOp op, Clock::duration bound)
{
    ++sent_;
    const Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + bound;
    bool afterInterrupt = InterruptNotice::Raised();
    if (afterInterrupt)
        deadline = std::min(deadline, start + settings_.interruptGrace);
    caller.inFlight_.store(static_cast<int>(op), std::memory_order_release);
    struct Landed {
        std::atomic<int>& inFlight;
        ~Landed() { inFlight.store(-1, std::memory_order_release); }
    } landed{caller.inFlight_};
    const int descriptor = caller.passFd_;
    caller.passFd_ = -1;
    struct Closes {
        int fd;
        ~Closes()
        {
            if (fd >= 0)
                close(fd);
        }
    } closes{descriptor};

    // Once an interrupt came, the call has its grace from then on.
    auto interrupted = [&] {
        if (afterInterrupt || !InterruptNotice::Raised())
            return false;
        afterInterrupt = true;
        deadline = std::min(deadline, Clock::now() + settings_.interruptGrace);
        return true;
    };
    auto replied = [&](InFrame& reply) {
        if (reply.header.tag == HostWire::kReplyRefused) {
            std::string why;
            HostWire::ReadText(reply, why);
            LOG("*** The engine host did not make the call %s: %s", JixOperationName(op), why.c_str());
            caller.Forget();
            return Outcome::Refused;
        }
        return Outcome::Reply;
    };

    HostChannel::Io io = HostChannel::Io::Ok;
    if (caller.channel_) {
        // The thread's own socket: it ends with the host, whatever ends it.
        HostChannel::Wait wait;
        wait.deadline = deadline;
        io = caller.channel_->Send(caller.call_, wait, descriptor);
        while (io == HostChannel::Io::Ok) {
            wait.deadline = deadline;
            wait.wake = {afterInterrupt ? -1 : InterruptNotice::WakeFd(), -1};
            wait.spin = kReplySpin;
            io = caller.channel_->Receive(caller.reply_, wait);
            if (io == HostChannel::Io::Interrupted) {
                if (interrupted()) {
                    io = HostChannel::Io::Ok;
                    continue;
                }
                break;  // the link ended
            }
            if (io != HostChannel::Io::Ok)
                break;
            const HostWire::FrameHeader& header = caller.reply_.header;
            if (header.kind == FrameKind::Log) {
                std::string text;
                if (HostWire::ReadText(caller.reply_, text))
                    LOG("%s", text.c_str());
                continue;
            }
            if (header.kind != FrameKind::Reply || header.op != static_cast<uint16_t>(op)) {
                std::lock_guard guard(lock_);
                broken_ = "a reply to another call";
                io = HostChannel::Io::Broken;
                break;
            }
            return replied(caller.reply_);
        }
    } else {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard guard(lock_);
            const auto found = slots_.find(caller.id_);
            if (found == slots_.end())
                return Outcome::Gone;
            slot = found->second;
            slot->waiting = true;
            slot->done = false;
        }
        bool done = false;
        if (!SendMain(caller.call_, deadline)) {
            io = Ended() ? HostChannel::Io::Closed : HostChannel::Io::TimedOut;
        } else {
            std::unique_lock guard(lock_);
            for (;;) {
                const bool woken = changed_.wait_until(guard, deadline, [&] {
                    return slot->done || ended_.load() || (!afterInterrupt && InterruptNotice::Raised());
                });
                if (slot->done) {
                    std::swap(caller.reply_.header, slot->reply.header);
                    std::swap(caller.reply_.payload, slot->reply.payload);
                    done = true;
                } else if (ended_.load()) {
                    io = HostChannel::Io::Closed;
                } else if (woken && interrupted()) {
                    continue;
                } else {
                    io = HostChannel::Io::TimedOut;
                }
                break;
            }
        }
        {
            std::lock_guard guard(lock_);
            slot->waiting = false;
            slot->done = false;
        }
        if (done) {
            if (caller.reply_.header.op == static_cast<uint16_t>(op))
                return replied(caller.reply_);
            std::lock_guard guard(lock_);
            broken_ = "a reply to another call";
            io = HostChannel::Io::Broken;
        }
    }
    caller.Forget();
    if (io == HostChannel::Io::TimedOut) {
        EndBecauseHung(op, afterInterrupt ? Clock::duration(settings_.interruptGrace) : bound, afterInterrupt);
        return Outcome::Hung;
    }
    if (io == HostChannel::Io::Broken) {
        {
            // The one stream's problem is the reader's to say.
            std::lock_guard guard(lock_);
            if (broken_.empty() && caller.channel_)
                broken_ = caller.channel_->problem();
        }
        process_->Kill();
    }
    AwaitEnd();
    return Outcome::Gone;
}

// ---- HostLink: pushes --------------------------------------------------------------

namespace {

// The completed document ids of a GetPrinterStatus reply.
void CompletedIn(const std::string& reply, std::deque<uint32_t>& ids)
{
    HostWire::ByteReader in(reply.data(), reply.size());
    uint8_t present = 0;
    const char* record = nullptr;
    if (!in.Get8(present) || present == 0 || !in.GetBytes(sizeof(PrinterStatus), record))
        return;
    PrinterStatus status;
    std::memcpy(&status, record, sizeof status);
    const uint32_t count = std::min<uint32_t>(status.completedDocCount, 64);
    // Held back for the program's next calls, within reason.
    for (uint32_t i = 0; i < count && ids.size() < 4096; ++i)
        ids.push_back(status.completedDocIds[i]);
}

bool IsMessage(uint16_t op)
{
    return op == static_cast<uint16_t>(JixOp::GetEngineMessage) || op == static_cast<uint16_t>(JixOp::GetLogMessage);
}

}  // namespace

void HostLink::TakePush(InFrame& frame)
{
    std::string reply(frame.bytes(), frame.size());
    std::lock_guard guard(lock_);
    const auto tag = watchTags_.find(frame.header.tag);
    if (tag == watchTags_.end())
        return;
    Watched& watched = watched_[tag->second];
    uint32_t result = 0;
    std::memcpy(&result, reply.data(), std::min<size_t>(reply.size(), 4));
    if (watched.message && reply.size() >= 4 && result == RVAL_OK) {
        if (watched.messages.size() < 4096)
            watched.messages.push_back(std::move(reply));
        return;
    }
    if (frame.header.op == static_cast<uint16_t>(JixOp::GetPrinterStatus))
        CompletedIn(reply, watched.completed);
    watched.latest = std::move(reply);
}

HostLink::Pushed HostLink::TakePushed(const WatchKey& key, std::string& payload)
{
    const Clock::time_point now = Clock::now();
    std::vector<uint32_t> stale;
    Pushed answer = Pushed::Unwatched;
    {
        std::lock_guard guard(lock_);
        // Watches the program has not asked for in a while are given up.
        if (now - swept_ > std::chrono::seconds(1)) {
            swept_ = now;
            for (auto it = watched_.begin(); it != watched_.end();) {
                if (now - it->second.used > std::chrono::seconds(10) && it->first != key) {
                    stale.push_back(it->second.tag);
                    watchTags_.erase(it->second.tag);
                    it = watched_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        const auto found = watched_.find(key);
        if (found != watched_.end()) {
            Watched& watched = found->second;
            watched.used = now;
            answer = Pushed::NotYet;
            if (!watched.messages.empty()) {
                payload = std::move(watched.messages.front());
                watched.messages.pop_front();
                answer = Pushed::Answer;
            } else if (!watched.latest.empty()) {
                payload = watched.latest;
                answer = Pushed::Answer;
            } else if (watched.message) {
                // No message pushed, and no "none left" yet (the engine has
                // been busy since): none now.
                OutFrame none;
                none.Begin(FrameKind::Reply);
                none.Put32(RVAL_EMPTY);
                none.Put32(0);
                none.Put8(1);
                payload.assign(none.CopiedPayload());
                answer = Pushed::Answer;
            }
        }
    }
    for (uint32_t tag : stale) {
        OutFrame unwatch;
        unwatch.Begin(FrameKind::Unwatch, 0, 0, tag);
        SendMain(unwatch, Clock::now() + settings_.startLimit);
    }
    return answer;
}

void HostLink::Watch(const WatchKey& key, std::string_view payload, std::string_view reply)
{
    OutFrame watch;
    {
        std::lock_guard guard(lock_);
        if (watched_.count(key) != 0)
            return;
        Watched& watched = watched_[key];
        watched.tag = ++nextWatch_;
        watched.message = IsMessage(std::get<0>(key));
        watched.used = Clock::now();
        // Until the first push, the answer is this one (a message is not
        // told twice: a message call waits for the host's "none left").
        uint32_t result = 0;
        std::memcpy(&result, reply.data(), std::min<size_t>(reply.size(), 4));
        if (!watched.message || result != RVAL_OK)
            watched.latest.assign(reply.data(), reply.size());
        watchTags_[watched.tag] = key;
        watch.Begin(FrameKind::Watch, std::get<0>(key), 0, watched.tag);
    }
    watch.Put32(static_cast<uint32_t>(settings_.pushInterval.count()));
    watch.PutBytes(payload.data(), payload.size());
    SendMain(watch, Clock::now() + settings_.startLimit);
}

void HostLink::HandOutCompleted(const WatchKey& key, PrinterStatus& status)
{
    std::lock_guard guard(lock_);
    const auto found = watched_.find(key);
    status.completedDocCount = 0;
    if (found == watched_.end())
        return;
    std::deque<uint32_t>& ids = found->second.completed;
    uint32_t count = 0;
    while (!ids.empty() && count < 64) {
        status.completedDocIds[count++] = ids.front();
        ids.pop_front();
    }
    std::fill(status.completedDocIds + count, status.completedDocIds + 64, 0u);
    status.completedDocCount = count;
}

void HostLink::DropWatches()
{
    std::vector<uint32_t> tags;
    {
        std::lock_guard guard(lock_);
        for (const auto& [tag, key] : watchTags_)
            tags.push_back(tag);
        watchTags_.clear();
        watched_.clear();
    }
    for (uint32_t tag : tags) {
        OutFrame unwatch;
        unwatch.Begin(FrameKind::Unwatch, 0, 0, tag);
        SendMain(unwatch, Clock::now() + settings_.startLimit);
    }
}
