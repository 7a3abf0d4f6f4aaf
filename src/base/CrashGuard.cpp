#include "base/CrashGuard.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "base/CrashDump.h"
#include "base/LogBase.h"
#include "base/SafeText.h"

// Everything from CrashSignalHandler down runs in a signal handler on the
// faulting thread: no allocation, no printf family, no locks but the log
// queue's try-lock. Text is built in SafeText buffers on the (alternate)
// stack and files are written with write(2).

namespace {

// The last, SIGABRT, only where AlsoGuardAbort asked for it.
constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kFaultSignals = 4;
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kMaxFrames = 64;
constexpr size_t kPathSize = 4096;

// One per active Run on a thread; the innermost is current.
struct GuardFrame {
    sigjmp_buf jump;
    const char* threadName = "";
    GuardFrame* outer = nullptr;
};

// initial-exec: reading it in a signal handler must not allocate.
thread_local GuardFrame* t_guard __attribute__((tls_model("initial-exec"))) = nullptr;
// What the thread does now (ScopedActivity); a fault leaves it as it was.
thread_local const char* t_activity __attribute__((tls_model("initial-exec"))) = nullptr;

struct sigaction g_previous[std::size(kGuardedSignals)];
std::once_flag g_installed;

// Two faulting threads report one after the other.
std::atomic<bool> g_reporting{false};
uint64_t g_lastDumpTick = 0;  // under g_reporting
CrashGuard::Report g_lastReport;  // under g_reporting
std::atomic<bool> g_guardAbort{false};

size_t GuardedCount() { return g_guardAbort.load() ? std::size(kGuardedSignals) : kFaultSignals; }

class ReportTurn {
public:
    ReportTurn()
    {
        while (g_reporting.exchange(true, std::memory_order_acquire)) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    ~ReportTurn() { g_reporting.store(false, std::memory_order_release); }
    ReportTurn(const ReportTurn&) = delete;
    ReportTurn& operator=(const ReportTurn&) = delete;
};

// The worker's alternate signal stack: a fault from stack overflow still
// finds room to run the handler.
class AltStack {
public:
    AltStack() : memory_(new char[kAltStackSize])
    {
        stack_t stack{};
        stack.ss_sp = memory_.get();
        stack.ss_size = kAltStackSize;
        installed_ = sigaltstack(&stack, &previous_) == 0;
    }
    ~AltStack()
    {
        if (installed_)
            sigaltstack(&previous_, nullptr);
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;

private:
    std::unique_ptr<char[]> memory_;
    stack_t previous_{};
    bool installed_ = false;
};

template <size_t N>
void Log(const SafeText<N>& text)
{
    if (CLogBase::Instance().WriteAsyncSafe(text.c_str()))
        return;
    // Not queued (log not started, or its lock unavailable): keep it on stderr.
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, text.c_str(), text.size());
    ignored = write(STDERR_FILENO, "\n", 1);
}

uint64_t BootTimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

size_t WalkStack(ucontext_t* context, DumpFrame (&frames)[kMaxFrames])
{
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) < 0)
        return 0;
    size_t count = 0;
    do {
        unw_word_t ip = 0;
        unw_word_t sp = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        unw_get_reg(&cursor, UNW_REG_SP, &sp);
        frames[count++] = DumpFrame{sp, 0, ip};
    } while (count < kMaxFrames && unw_step(&cursor) > 0);
    for (size_t i = 0; i + 1 < count; ++i)
        frames[i].returnAddress = frames[i + 1].instruction;
    return count;
}

// Builds "<working directory>/corvane<tick>.dmp"; false when the path is
// unavailable or does not fit.
bool BuildDumpPath(uint64_t tick, SafeText<kPathSize>& path)
{
    char directory[kPathSize];
    // The system call itself: the C library's getcwd may fall back to
    // allocating code.
    if (syscall(SYS_getcwd, directory, sizeof directory) < 0)
        return false;
    path.Add(directory);
    if (path.size() != 1)  // not "/"
        path.Add('/');
    path.Add("corvane").Dec(static_cast<int64_t>(tick)).Add(".dmp");
    return !path.Cut();
}

void WriteDumpFile(const CrashDumpContent& content)
{
    SafeText<kPathSize> path;
    g_lastReport.dumpPath[0] = '\0';
    if (!BuildDumpPath(content.bootTimeMs, path)) {
        Log(SafeText<128>().Add("*** Crash dump skipped: working directory path unavailable or too long"));
        return;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;  // no dump and no message, as with any file that cannot be created
    const int error = WriteCrashDump(fd, content);
    if (error != 0)
        Log(SafeText<64>().Add("*** Error ").Hex(static_cast<uint64_t>(error)).Add(": Failed to write MiniDump file!"));
    close(fd);
    for (size_t i = 0; i <= path.size() && i < sizeof g_lastReport.dumpPath; ++i)
        g_lastReport.dumpPath[i] = path.c_str()[i];
    g_lastReport.dumpPath[sizeof g_lastReport.dumpPath - 1] = '\0';
    Log(SafeText<kPathSize + 16>().Add("*** Wrote \"").Add(path.c_str()).Add("\""));
    Log(SafeText<64>().Add("*** Please create StatusReport and email it to support"));
}

// The crash filter: report, dump, walk. Serialised between threads.
void ReportCrash(int signal, const siginfo_t* info, ucontext_t* context, const char* threadName)
{
    ReportTurn turn;

    DumpFrame frames[kMaxFrames];
    const size_t frameCount = WalkStack(context, frames);

    CrashDumpContent content;
    content.signal = signal;
    content.signalCode = info != nullptr ? info->si_code : 0;
    content.threadId = static_cast<uint32_t>(syscall(SYS_gettid));
    content.faultAddress = info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    content.instructionPointer = ContextInstructionPointer(context);
    if (content.instructionPointer == 0 && frameCount > 0)
        content.instructionPointer = frames[0].instruction;
    content.stackPointer = ContextStackPointer(context);
    content.threadName = threadName;
    content.context = context;
    content.frames = frames;
    content.frameCount = frameCount;
    // Unique names even for two faults within one millisecond.
    uint64_t tick = BootTimeMs();
    if (tick <= g_lastDumpTick)
        tick = g_lastDumpTick + 1;
    g_lastDumpTick = tick;
    content.bootTimeMs = tick;
    g_lastReport.signal = signal;

    // "*** Thread:%s, exception code 0x%08x addr 0x%p"
    Log(SafeText<CLogBase::kLineSize>()
            .Add("*** Thread:")
            .Add(threadName)
            .Add(", exception code 0x")
            .Hex(static_cast<uint64_t>(signal), 8)
            .Add(" addr 0x")
            .Hex(content.instructionPointer, 16, true));

    WriteDumpFile(content);

    // "*** Frame 0x%08llx Ret 0x%08llx IP 0x%08llx"
    for (size_t i = 0; i < frameCount; ++i)
        Log(SafeText<96>()
                .Add("*** Frame 0x")
                .Hex(frames[i].frame, 8)
                .Add(" Ret 0x")
                .Hex(frames[i].returnAddress, 8)
                .Add(" IP 0x")
                .Hex(frames[i].instruction, 8));
}

// A fault outside any Run: hand it to whoever handled it before us.
void PassOn(int signal, siginfo_t* info, void* context)
{
    for (size_t i = 0; i < GuardedCount(); ++i) {
        if (kGuardedSignals[i] != signal)
            continue;
        const struct sigaction& previous = g_previous[i];
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
            previous.sa_handler(signal);
            return;
        }
    }
    // The default action: a hardware fault repeats on return and now ends
    // the process; a sent signal is sent again.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(signal);
}

void CrashSignalHandler(int signal, siginfo_t* info, void* context)
{
    GuardFrame* guard = t_guard;
    if (guard == nullptr) {
        PassOn(signal, info, context);
        return;
    }
    ReportCrash(signal, info, static_cast<ucontext_t*>(context), guard->threadName);
    siglongjmp(guard->jump, 1);
}

void InstallHandlers()
{
    CLogBase::Instance();  // created here, never inside the handler
    struct sigaction action {};
    action.sa_sigaction = CrashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < GuardedCount(); ++i)
        sigaddset(&action.sa_mask, kGuardedSignals[i]);
    for (size_t i = 0; i < GuardedCount(); ++i)
        sigaction(kGuardedSignals[i], &action, &g_previous[i]);
}

}  // namespace

namespace CrashGuard {

ScopedActivity::ScopedActivity(const char* what) : outer_(t_activity)
{
    t_activity = what;
}

ScopedActivity::~ScopedActivity()
{
    t_activity = outer_;
}

bool Run(const std::function<unsigned()>& body, const char* threadName, unsigned& result, const char** faultedIn)
{
    std::call_once(g_installed, InstallHandlers);
    result = 0;
    if (faultedIn != nullptr)
        *faultedIn = nullptr;
    // The activities begun inside the body end with it, also when a fault
    // skips their ends.
    const char* const activity = t_activity;
    AltStack altStack;
    GuardFrame frame;
    frame.threadName = threadName != nullptr ? threadName : "";
    frame.outer = t_guard;

    // The mask is saved so that returning here unblocks the fault signal.
    if (sigsetjmp(frame.jump, 1) == 0) {
        t_guard = &frame;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        try {
            result = body();
        } catch (...) {
            t_guard = frame.outer;
            throw;
        }
        t_guard = frame.outer;
        return true;
    }
    t_guard = frame.outer;  // back from the handler: the body is abandoned
    if (faultedIn != nullptr)
        *faultedIn = t_activity;
    t_activity = activity;
    result = 0;
    return false;
}

int TracerPidFromStatus(std::string_view status)
{
    constexpr std::string_view kField = "TracerPid:";
    size_t at = status.find(kField);
    while (at != std::string_view::npos && at != 0 && status[at - 1] != '\n')
        at = status.find(kField, at + 1);
    if (at == std::string_view::npos)
        return 0;
    std::string_view value = status.substr(at + kField.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    int pid = 0;
    std::from_chars(value.data(), value.data() + value.size(), pid);
    return pid;
}

Report LastReport()
{
    ReportTurn turn;
    return g_lastReport;
}

void AlsoGuardAbort() { g_guardAbort.store(true); }

void LogBetweenReports(const char* line)
{
    ReportTurn turn;
    LOG("%s", line);
}

bool DebuggerAttached()
{
    std::ifstream file("/proc/self/status");
    std::ostringstream text;
    text << file.rdbuf();
    return TracerPidFromStatus(text.str()) != 0;
}

}  // namespace CrashGuard
