// The crash guard: a fault in a guarded worker is logged, dumped and walked,
// the worker ends in order and the program goes on.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC 12 warns falsely inside <regex> (std::function in its automaton) when
// the sanitizers are on; it must be silenced before any library header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <regex>
#include <string>
#include <vector>

#include "base/CrashDump.h"
#include "base/CrashGuard.h"
#include "base/LogBase.h"
#include "LogTestSupport.h"
#include "base/WorkerThread.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Upper bound for one wait on a worker. A wait that runs out fails the assertion instead of
// hanging the whole test run.
constexpr auto kPatience = 30s;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The feature test sits in
// an #if of its own because a preprocessor that lacks __has_feature could not parse the call even
// behind a false condition.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// AddressSanitizer takes these signals itself unless told not to.
bool SanitizerLeavesSignalToUs(int signal)
{
    // Without the sanitizer nothing competes for the signals, so the fault tests can run whatever
    // the environment holds.
    if (!kAddressSanitizer)
        return true;
    const char* env = std::getenv("ASAN_OPTIONS");
    const std::string options = env != nullptr ? env : "";
    // The first three signals belong to the sanitizer by default, so the matching option must
    // switch it off, as in "detect_leaks=0:handle_segv=0". The default branch, reached by SIGILL,
    // is the reverse: the sanitizer leaves that signal alone unless asked to take it.
    switch (signal) {
    case SIGSEGV:
        return options.find("handle_segv=0") != std::string::npos;
    case SIGBUS:
        return options.find("handle_sigbus=0") != std::string::npos;
    case SIGFPE:
        return options.find("handle_sigfpe=0") != std::string::npos;
    default:
        return options.find("handle_sigill=1") == std::string::npos;
    }
}

// Milliseconds on a clock that also counts time spent suspended, the same scale as the number in a
// dump's file name. The fraction is cut, not rounded: 12 s and 345678901 ns give 12345.
uint64_t BootTimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// ---- the faults, each in a function of its own so the walk has a frame

// Not seen by the thread sanitizer: two workers faulting on the same address
// on purpose is no data race, as no write ever happens.
__attribute__((noinline, no_sanitize("thread"))) unsigned WriteThroughBadPointer()
{
    // Volatile keeps the compiler from seeing the constant, and so from dropping or rewriting a
    // write it could prove invalid. The dump's faultAddress is later compared with this same 16.
    volatile uintptr_t address = 16;  // not null, not a constant: a real fault
    *reinterpret_cast<volatile int*>(address) = 1;
    // A worker that got past the write would end with exit code 1, which RunCrashing tells apart
    // from the 0 it expects.
    return 1;
}

// On x86 the trap is an instruction defined to be invalid, which the kernel reports as SIGILL. It
// does not return, so the function needs no return statement.
__attribute__((noinline)) unsigned ExecuteIllegalInstruction()
{
    __builtin_trap();
}

__attribute__((noinline)) unsigned DivideByZero()
{
#if defined(__x86_64__)
    int quotient = 0;
    int divisor = 0;
    // Written in assembler because dividing by zero is undefined in C++ and the compiler might
    // remove it. cltd extends the 1 in eax into edx, then idivl by zero makes the processor fault,
    // which Linux delivers as SIGFPE.
    asm volatile("cltd\n\tidivl %[divisor]" : "=a"(quotient) : "a"(1), [divisor] "r"(divisor) : "edx", "cc");
    return static_cast<unsigned>(quotient);
#else
    // Other processors may give a result for an integer division by zero without trapping, so the
    // signal is raised directly.
    raise(SIGFPE);
    return 1;
#endif
}

// Reading a mapped page whose file was cut short.
class VanishedPage {
public:
    // Grows the file to one page, maps it, then cuts the file to zero. The mapping stays, but its
    // page now lies past the end of the file, so reading it raises SIGBUS instead of SIGSEGV.
    // page_ is set only when each step worked, which is what Ready reports.
    explicit VanishedPage(const fs::path& file)
    {
        fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0 || ftruncate(fd_, 4096) != 0)
            return;
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd_, 0);
        if (page == MAP_FAILED || ftruncate(fd_, 0) != 0)
            return;
        page_ = static_cast<volatile char*>(page);
    }
    ~VanishedPage()
    {
        if (page_ != nullptr)
            munmap(const_cast<char*>(page_), 4096);
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ready() const { return page_ != nullptr; }
    // Valid only once Ready is true; with a null page_ the read would fault with another signal
    // than the one under test.
    __attribute__((noinline)) unsigned Touch() const { return static_cast<unsigned>(page_[0]); }

private:
    int fd_ = -1;
    volatile char* page_ = nullptr;
};

// ---- reading the dump back

struct Dump {
    // What ReadDump gathers from one dump file. The register and stack contents are not kept, only
    // their sizes, while frames and modules are copied whole.
    DumpHeader header{};
    std::string threadName;
    uint64_t stackStart = 0;
    size_t stackBytes = 0;
    size_t registerBytes = 0;
    std::vector<DumpFrame> frames;
    std::string modules;
};

// Walks the sections one after another, each a header followed by size bytes of payload. Returns
// false for a file that is cut short or has bytes left over; fields filled before the failure keep
// their values.
bool ReadDump(const fs::path& path, Dump& dump)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(DumpHeader))
        return false;
    std::memcpy(&dump.header, bytes.data(), sizeof(DumpHeader));
    // Sections start where the header says it ends, not at sizeof(DumpHeader).
    size_t at = dump.header.headerSize;
    for (uint32_t i = 0; i < dump.header.sectionCount; ++i) {
        DumpSectionHeader section{};
        if (at + sizeof section > bytes.size())
            return false;
        std::memcpy(&section, bytes.data() + at, sizeof section);
        at += sizeof section;
        // Compares with the bytes that remain instead of adding size to the offset. The check
        // above guarantees that at is no larger than the file, so the subtraction cannot wrap.
        if (section.size > bytes.size() - at)
            return false;
        const char* payload = bytes.data() + at;
        switch (section.type) {
        case DUMP_THREAD_NAME:
            // strnlen stops at the first null or at the end of the section, so a padded name loses
            // its padding and an unterminated one is not read past its end.
            dump.threadName.assign(payload, strnlen(payload, section.size));
            break;
        case DUMP_REGISTERS:
            dump.registerBytes = section.size;
            break;
        case DUMP_STACK:
            if (section.size < sizeof(DumpStackStart))
                return false;
            std::memcpy(&dump.stackStart, payload, sizeof(uint64_t));
            // The section opens with the start address; only what follows it counts as stack
            // content.
            dump.stackBytes = section.size - sizeof(DumpStackStart);
            break;
        case DUMP_FRAMES:
            // The division keeps whole frames only, so the copy stays within the payload.
            dump.frames.resize(section.size / sizeof(DumpFrame));
            std::memcpy(dump.frames.data(), payload, dump.frames.size() * sizeof(DumpFrame));
            break;
        case DUMP_MODULES:
            dump.modules.assign(payload, section.size);
            break;
        }
        at += section.size;
    }
    // Section types unknown to the switch are skipped but still counted, so a good file ends
    // exactly at its last section.
    return at == bytes.size();
}

// ---- the log of one crash

const std::regex kExceptionLine(R"(\*\*\* Thread:(\w+), exception code 0x([0-9a-f]{8}) addr 0x([0-9A-F]{16}))");
// The raw string needs its own delimiter because the pattern contains a bracket followed by a
// quote, which would end a plain one.
const std::regex kWroteLine(R"re(\*\*\* Wrote "(.+)")re");
const std::regex kFrameLine(R"(\*\*\* Frame 0x([0-9a-f]{8,16}) Ret 0x([0-9a-f]{8,16}) IP 0x([0-9a-f]{8,16}))");
const char* const kPleaseLine = "*** Please create StatusReport and email it to support";
const char* const kFatalLine = "*** FATAL ERROR: PLEASE RESTART PRINT ENGINE";

struct CrashReport {
    std::string threadName;
    int signal = 0;
    uint64_t address = 0;
    std::string dumpPath;  // empty: no Wrote line
    std::vector<DumpFrame> frames;
};

// Splits the log into crash reports, checking the order of each:
// exception line, [Wrote, Please], frame lines; fatal lines may come
// between reports (each worker writes its own after its report).
std::vector<CrashReport> ParseReports(const std::vector<std::string>& texts, int& fatalLines,
                                      std::vector<std::string>& other)
{
    std::vector<CrashReport> reports;
    fatalLines = 0;
    // Where the parser stands within a report. A line that matches but comes in the wrong state
    // falls through to other, so tests that expect other to be empty also check the order.
    enum { Outside, AfterException, AfterWrote, InFrames } where = Outside;
    for (const std::string& text : texts) {
        std::smatch m;
        if (std::regex_match(text, m, kExceptionLine)) {
            // An exception line opens a new report in every state. The numbers are hexadecimal:
            // code 0x0000000b becomes 11, which is SIGSEGV on Linux.
            reports.push_back({m[1], std::stoi(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16), {}, {}});
            where = AfterException;
        } else if (where == AfterException && std::regex_match(text, m, kWroteLine)) {
            reports.back().dumpPath = m[1];
            where = AfterWrote;
        } else if (where == AfterWrote && text == kPleaseLine) {
            where = InFrames;
        } else if ((where == AfterException || where == InFrames) && std::regex_match(text, m, kFrameLine)) {
            // Frames may follow the exception line directly, as they do when no dump was written.
            // After a Wrote line they are accepted only once the Please line has come.
            reports.back().frames.push_back(
                {std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16)});
            where = InFrames;
        } else if (text == kFatalLine && where != AfterException && where != AfterWrote) {
            ++fatalLines;
            where = Outside;
        } else {
            // The state is left alone, so a note between the exception line and the frames does
            // not break up the report.
            other.push_back(text);
        }
    }
    return reports;
}

// Gives each test a fresh working directory, since dumps are written to the current one, and a
// started log. The working directory belongs to the whole process, so TearDown must put it back
// for the tests that follow.
class CrashGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (CrashGuard::DebuggerAttached())
            GTEST_SKIP() << "a debugger is attached: it should see faults first";
        previousDirectory_ = fs::current_path();
        char pattern[] = "/tmp/probix-crash-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        fs::current_path(directory_);
        CLogBase::Instance().Start();
        // The result is dropped on purpose: lines from before the test must not be counted as its
        // own.
        TakeLogTexts();
    }

    void TearDown() override
    {
        // Still empty when SetUp skipped or failed early, as TearDown runs even then; there is
        // nothing to restore or delete.
        if (directory_.empty())
            return;
        fs::current_path(previousDirectory_);
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    // Runs body on a guarded worker and waits for it to end.
    void RunCrashing(WorkerThread& worker, std::function<unsigned()> body)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(worker.Start(std::move(body)));
        ASSERT_TRUE(worker.WaitFinished(kPatience));
        EXPECT_TRUE(worker.Crashed());
        EXPECT_EQ(worker.ExitCode(), 0u);
        // Closed here so that the caller can start the same worker again, as the parameterised
        // test does.
        worker.Close();
    }

    std::vector<fs::path> DumpFiles() const
    {
        std::vector<fs::path> files;
        // The whole name must match, so the "vanishing" file and the subdirectories some tests
        // create are not taken for dumps. The iteration order is unspecified; callers use the
        // count or a sole entry.
        for (const auto& entry : fs::directory_iterator(directory_))
            if (std::regex_match(entry.path().filename().string(), std::regex(R"(corvane\d+\.dmp)")))
                files.push_back(entry.path());
        return files;
    }

    fs::path previousDirectory_;
    fs::path directory_;
};

struct FaultCase {
    const char* name;
    int signal;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase. It makes messages show the name instead of raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class GuardedFault : public CrashGuardTest, public ::testing::WithParamInterface<FaultCase> {};

}  // namespace

TEST_P(GuardedFault, IsLoggedDumpedWalkedAndEndsTheWorkerInOrder)
{
    const FaultCase fault = GetParam();
    if (!SanitizerLeavesSignalToUs(fault.signal))
        GTEST_SKIP() << "AddressSanitizer handles this signal; run with ASAN_OPTIONS="
                        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";

    // Created for all four signals and declared before the worker, because the SIGBUS body holds a
    // reference to it while the worker runs.
    VanishedPage page(directory_ / "vanishing");
    std::function<unsigned()> body;
    switch (fault.signal) {
    case SIGSEGV:
        body = WriteThroughBadPointer;
        break;
    case SIGILL:
        body = ExecuteIllegalInstruction;
        break;
    case SIGFPE:
        body = DivideByZero;
        break;
    case SIGBUS:
        ASSERT_TRUE(page.Ready());
        body = [&page] { return page.Touch(); };
        break;
    }

    const uint64_t before = BootTimeMs();
    // At 18 characters the name exceeds the 15 that Linux keeps for a thread, so the name checks
    // below would fail on one read back from the kernel.
    WorkerThread worker("CorvanePrintThread", WorkerThread::Guard::Always);
    RunCrashing(worker, body);
    const uint64_t after = BootTimeMs();

    int fatalLines = 0;
    std::vector<std::string> other;
    const std::vector<CrashReport> reports = ParseReports(TakeLogTexts(), fatalLines, other);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(other.empty()) << other.front();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(fatalLines, 1);
    const CrashReport& report = reports[0];
    EXPECT_EQ(report.threadName, "CorvanePrintThread");
    EXPECT_EQ(report.signal, fault.signal);
    ASSERT_GE(report.frames.size(), 2u);
    EXPECT_EQ(report.frames[0].instruction, report.address);
    // The frames must form a chain: where one returns to is where the next one stands. Writing i +
    // 1 < size avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < report.frames.size(); ++i)
        EXPECT_EQ(report.frames[i].returnAddress, report.frames[i + 1].instruction);

    // The dump: named after the milliseconds since boot, in the working directory.
    const std::vector<fs::path> files = DumpFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(report.dumpPath), files[0]);
    // Skips the seven letters of "corvane": the stem "corvane12345" gives 12345. The times taken
    // around the run must enclose it, with one millisecond of slack at the upper end.
    const uint64_t tick = std::stoull(files[0].stem().string().substr(7));
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after + 1);

    Dump dump;
    ASSERT_TRUE(ReadDump(files[0], dump));
    EXPECT_EQ(std::memcmp(dump.header.magic, kDumpMagic, 8), 0);
    EXPECT_EQ(dump.header.version, kDumpVersion);
    EXPECT_EQ(dump.header.signal, static_cast<uint32_t>(fault.signal));
    EXPECT_EQ(dump.header.bootTimeMs, tick);
    EXPECT_EQ(dump.header.instructionPointer, report.address);
    EXPECT_EQ(dump.threadName, "CorvanePrintThread");
    EXPECT_GT(dump.registerBytes, 0u);
    EXPECT_GT(dump.stackBytes, 0u);
    // Fatal on a mismatch, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(dump.frames.size(), report.frames.size());
    for (size_t i = 0; i < dump.frames.size(); ++i) {
        EXPECT_EQ(dump.frames[i].frame, report.frames[i].frame);
        EXPECT_EQ(dump.frames[i].instruction, report.frames[i].instruction);
    }
    // The saved stack has to begin at or below the first frame, otherwise that frame would be
    // missing from it.
    EXPECT_LE(dump.stackStart, dump.frames[0].frame);
    EXPECT_NE(dump.modules.find("probix_tests"), std::string::npos);
    if (fault.signal == SIGSEGV) {
        EXPECT_EQ(dump.header.faultAddress, 16u);
    }

    // The program goes on: the same record runs a healthy body afterwards.
    ASSERT_TRUE(worker.Start([] { return 9u; }));
    ASSERT_TRUE(worker.WaitFinished(kPatience));
    // The crash mark of the first run must not carry over into the second.
    EXPECT_FALSE(worker.Crashed());
    EXPECT_EQ(worker.ExitCode(), 9u);
}

INSTANTIATE_TEST_SUITE_P(Signals, GuardedFault,
                         ::testing::Values(FaultCase{"Segv", SIGSEGV}, FaultCase{"Ill", SIGILL},
                                           FaultCase{"Fpe", SIGFPE}, FaultCase{"Bus", SIGBUS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrashGuardTest, ReadOnlyWorkingDirectoryGivesNoDumpButTheWalk)
{
    if (!SanitizerLeavesSignalToUs(SIGSEGV))
        GTEST_SKIP() << "AddressSanitizer handles SIGSEGV; run with ASAN_OPTIONS=handle_segv=0";
    // Root may write anywhere a mode bit forbids it; /proc refuses new files to all.
    const fs::path readOnly = geteuid() == 0 ? fs::path("/proc") : directory_ / "read-only";
    if (geteuid() != 0) {
        fs::create_directory(readOnly);
        // Read and execute remain so that the process can still enter the directory; only creating
        // files in it is refused.
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    }
    fs::current_path(readOnly);

    WorkerThread worker("CorvaneSpitThread", WorkerThread::Guard::Always);
    RunCrashing(worker, WriteThroughBadPointer);
    // Goes back before any assertion of this test can return early.
    fs::current_path(directory_);

    int fatalLines = 0;
    std::vector<std::string> other;
    const std::vector<CrashReport> reports = ParseReports(TakeLogTexts(), fatalLines, other);
    EXPECT_TRUE(other.empty()) << other.front();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].threadName, "CorvaneSpitThread");
    EXPECT_TRUE(reports[0].dumpPath.empty());
    EXPECT_FALSE(reports[0].frames.empty());
    EXPECT_EQ(fatalLines, 1);
}

TEST_F(CrashGuardTest, TooLongAWorkingDirectorySkipsTheDumpWithANote)
{
    if (!SanitizerLeavesSignalToUs(SIGSEGV))
        GTEST_SKIP() << "AddressSanitizer handles SIGSEGV; run with ASAN_OPTIONS=handle_segv=0";
    // Nest directories (relative steps, each short) until the path passes 4096.
    const std::string step(200, 'd');
    int depth = 0;
    // Each level adds 201 characters, the slash included. From the 24 of
    // "/tmp/probix-crash-XXXXXX", 20 levels reach 4044 and the 21st reaches 4245, which ends the
    // loop.
    while (fs::current_path().string().size() < 4100) {
        ASSERT_EQ(mkdir(step.c_str(), 0700), 0);
        ASSERT_EQ(chdir(step.c_str()), 0);
        ++depth;
    }

    WorkerThread worker("CorvanePrintThread", WorkerThread::Guard::Always);
    RunCrashing(worker, WriteThroughBadPointer);
    // Climbs back one level at a time, removing each directory from its parent, because an
    // absolute path this long would be refused by the system calls. It ends in directory_.
    for (; depth > 0; --depth) {
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(step.c_str()), 0);
    }

    int fatalLines = 0;
    std::vector<std::string> other;
    const std::vector<CrashReport> reports = ParseReports(TakeLogTexts(), fatalLines, other);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].dumpPath.empty());
    EXPECT_FALSE(reports[0].frames.empty());
    // The note is the only line outside the report format; the parser sets it aside and still
    // collects the frames after it.
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0], "*** Crash dump skipped: working directory path unavailable or too long");
}

TEST_F(CrashGuardTest, TwoWorkersFaultingAtOnceReportOneAfterTheOther)
{
    if (!SanitizerLeavesSignalToUs(SIGSEGV))
        GTEST_SKIP() << "AddressSanitizer handles SIGSEGV; run with ASAN_OPTIONS=handle_segv=0";
    // Holds both workers until each has arrived, so the faults come as close together as possible.
    // RunCrashing cannot be used here: it waits for the first worker to end before a second could
    // start, and the first would be stuck at the latch.
    std::latch together(2);
    auto faultTogether = [&together] {
        together.arrive_and_wait();
        return WriteThroughBadPointer();
    };
    WorkerThread print("CorvanePrintThread", WorkerThread::Guard::Always);
    WorkerThread spit("CorvaneSpitThread", WorkerThread::Guard::Always);
    ASSERT_TRUE(print.Start(faultTogether));
    ASSERT_TRUE(spit.Start(faultTogether));
    ASSERT_TRUE(print.WaitFinished(kPatience));
    ASSERT_TRUE(spit.WaitFinished(kPatience));
    EXPECT_TRUE(print.Crashed());
    EXPECT_TRUE(spit.Crashed());

    int fatalLines = 0;
    std::vector<std::string> other;
    const std::vector<CrashReport> reports = ParseReports(TakeLogTexts(), fatalLines, other);
    EXPECT_TRUE(other.empty()) << other.front();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(fatalLines, 2);
    // Which worker reports first is not fixed, so the test only asks that names and paths differ.
    // The paths must differ even when both faults fall in the same millisecond.
    EXPECT_NE(reports[0].threadName, reports[1].threadName);
    EXPECT_NE(reports[0].dumpPath, reports[1].dumpPath);
    for (const CrashReport& report : reports) {
        EXPECT_FALSE(report.frames.empty());
        Dump dump;
        ASSERT_TRUE(ReadDump(report.dumpPath, dump));
        EXPECT_EQ(dump.threadName, report.threadName);  // each report is whole
        EXPECT_EQ(dump.frames.size(), report.frames.size());
    }
    EXPECT_EQ(DumpFiles().size(), 2u);
}

TEST_F(CrashGuardTest, GuardsNestAndLeaveOtherThreadsAlone)
{
    // Both results start at 1 so that a value not passed back shows up: the inner 11 plus 1 gives
    // 12, while an inner result left unset would give 2.
    unsigned result = 1;
    bool innerEnded = false;
    const bool outerEnded = CrashGuard::Run(
        [&] {
            unsigned inner = 1;
            innerEnded = CrashGuard::Run([] { return 11u; }, "Inner", inner);
            return inner + 1;
        },
        "Outer", result);
    EXPECT_TRUE(outerEnded);
    EXPECT_TRUE(innerEnded);
    EXPECT_EQ(result, 12u);
    EXPECT_TRUE(TakeLogTexts().empty());
}
