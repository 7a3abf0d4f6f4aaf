// An engine library for the tests that misbehaves on demand.
//
// It exports every engine operation with the plain C types of the library
// interface and behaves as a small, well-mannered engine: it connects, takes
// every command, keeps a job and its documents per lane and reports each
// document printed as soon as it has ended. An environment variable makes it
// misbehave the way a closed library from outside can:
//
//   PROBIX_TEST_ENGINE="fault=JixGetPrinterStatus:segv:3;status=frozen;flood"
//
// Items, separated by ";":
//   fault=OP:KIND[:N]  the call of OP after its first N calls (0 when N is
//                      left out) does KIND: segv (writes through a null
//                      pointer), abort, exit (_exit(7)) or hang (never
//                      returns; it first writes "test engine: OP hangs" to
//                      standard error, so that a test knows it is inside).
//                      OP is the exported name ("JixConnect").
//   status=none        JixGetPrinterStatus answers null
//   status=frozen      the print counts never move
//   flood              JixGetEngineMessage always has one more message
//   busy               JixDisconnect answers RVAL_BUSY
//
// PROBIX_TEST_ENGINE_READS=1 (looked at on every call) has JixSendCommand
// read every word of its buffer first.
//
// It includes no program header but the record layouts and the table of
// operations, as an engine library built against the published interface
// would.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/ResultCode.h"
#include "engine/StatusRecords.h"

// The lane options record of the library interface.
struct LaneOptions {
    uint32_t size;
    uint32_t lane;
};

#include "engine/JixOperations.h"

namespace {

enum class FaultKind { None, Segv, Abort, Exit, Hang };

std::atomic<uint32_t> g_wordSum{0};  // what reading a buffer's words came to

struct Behaviour {
    std::string faultOp;
    FaultKind fault = FaultKind::None;
    uint64_t faultAfter = 0;
    bool noStatus = false;
    bool frozen = false;
    bool flood = false;
    bool busyDisconnect = false;
};

FaultKind KindNamed(std::string_view name)
{
    if (name == "segv")
        return FaultKind::Segv;
    if (name == "abort")
        return FaultKind::Abort;
    if (name == "exit")
        return FaultKind::Exit;
    if (name == "hang")
        return FaultKind::Hang;
    return FaultKind::None;
}

Behaviour ReadBehaviour()
{
    Behaviour behaviour;
    const char* text = std::getenv("PROBIX_TEST_ENGINE");
    std::string_view rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (item == "status=none") {
            behaviour.noStatus = true;
        } else if (item == "status=frozen") {
            behaviour.frozen = true;
        } else if (item == "flood") {
            behaviour.flood = true;
        } else if (item == "busy") {
            behaviour.busyDisconnect = true;
        } else if (item.substr(0, 6) == "fault=") {
            const std::string_view rule = item.substr(6);
            const size_t colon = rule.find(':');
            const size_t second = colon == std::string_view::npos ? colon : rule.find(':', colon + 1);
            behaviour.faultOp = std::string(rule.substr(0, colon));
            if (colon != std::string_view::npos)
                behaviour.fault = KindNamed(rule.substr(colon + 1, second - colon - 1));
            if (second != std::string_view::npos)
                behaviour.faultAfter = std::strtoull(std::string(rule.substr(second + 1)).c_str(), nullptr, 10);
        }
    }
    return behaviour;
}

const Behaviour& behaviour()
{
    static const Behaviour kBehaviour = ReadBehaviour();
    return kBehaviour;
}

std::atomic<uint64_t> g_faultCalls{0};

[[noreturn]] void Hang()
{
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock hold(lock);
    for (;;)
        never.wait(hold);
}

// Every operation passes here first.
void Enter(const char* op)
{
    const Behaviour& b = behaviour();
    if (b.fault == FaultKind::None || b.faultOp != op)
        return;
    if (g_faultCalls.fetch_add(1) < b.faultAfter)
        return;
    switch (b.fault) {
    case FaultKind::Segv: {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        break;
    }
    case FaultKind::Abort:
        std::abort();
    case FaultKind::Exit:
        _exit(7);
    case FaultKind::Hang: {
        const std::string said = std::string("test engine: ") + op + " hangs\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, said.data(), said.size());
        Hang();
    }
    case FaultKind::None:
        break;
    }
}

constexpr uint32_t kStartJob = 0x7A5535A1;
constexpr uint32_t kStartFdoc = 0x7A5535A2;
constexpr uint32_t kStartPdoc = 0x7A5535A3;
constexpr uint32_t kEndDoc = 0x7A5535A6;
constexpr uint32_t kEndJob = 0x7A5535A7;
constexpr uint32_t kStartScan = 0x7A5535A9;

// The engine: one lock over everything, records handed out as the calling
// thread's own copies.
struct Engine {
    std::mutex lock;
    bool connected = false;
    bool jobOpen[2] = {false, false};
    uint32_t docId[2] = {0, 0};
    int32_t sent[2] = {0, 0};
    int32_t printed[2] = {0, 0};
    uint32_t completed[64] = {};
    uint32_t completedCount = 0;
    uint32_t bpp = 1;
    uint64_t messages = 0;

    uint32_t Lane(uint32_t buffer0, const uint32_t* words, uint32_t lane)
    {
        const int i = lane == 2 ? 1 : 0;
        std::lock_guard guard(lock);
        if (!connected)
            return RVAL_NOTOPEN;
        switch (buffer0) {
        case kStartJob:
            if (jobOpen[i])
                return RVAL_BADSEQ;
            jobOpen[i] = true;
            break;
        case kStartFdoc:
            docId[i] = words[2];
            break;
        case kStartPdoc:
        case kStartScan:
            docId[i] = 0;
            break;
        case kEndDoc:
            ++sent[i];
            if (!behaviour().frozen) {
                ++printed[i];
                if (completedCount < 64)
                    completed[completedCount++] = docId[i];
            }
            break;
        case kEndJob:
            if (!jobOpen[i])
                return RVAL_BADSEQ;
            jobOpen[i] = false;
            break;
        default:
            break;
        }
        return RVAL_OK;
    }

    void Fill(PrinterStatus& status)
    {
        std::lock_guard guard(lock);
        status = PrinterStatus{};
        status.structVersion = 0x107;
        status.engineVersion = 405;
        status.engineBuild = 77;
        status.numPlanes = 1;
        status.pccsRequired = 1;
        status.pccsAttached = 1;
        status.printerState = !connected ? PS_DISCONNECTED : (jobOpen[0] || jobOpen[1]) ? PS_READY : PS_IDLE;
        status.printCount1 = printed[0];
        status.printCount2 = printed[1];
        status.fifoDocsSent = sent[0] + sent[1];
        status.bppMask = 0x116;  // 1, 2, 4 and 8 bits per pixel
        status.currentBpp = bpp;
        status.dataPathMask = DATAPATH_FIFO | DATAPATH_PRELOAD;
        status.pccConnected[0] = 1;
        std::memcpy(status.completedDocIds, completed, sizeof completed);
        status.completedDocCount = completedCount;
        completedCount = 0;
    }
};

Engine& engine()
{
    static Engine* const kEngine = new Engine();
    return *kEngine;
}

thread_local PrinterStatus t_status;
thread_local PrinterConfig t_config;

JixResult CopyText(char* buffer, uint32_t size, const std::string& text)
{
    if (buffer == nullptr || size == 0)
        return RVAL_BADPARAM;
    std::snprintf(buffer, size, "%s", text.c_str());
    return RVAL_OK;
}

// ---- The operations: every one answers as a quiet engine (RVAL_OK, a null
// record, 0) unless the engine below says otherwise.

template <typename Result>
Result Default()
{
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

struct QuietEngine {
#define PROBIX_TEST_ENGINE_QUIET(Result, Name, Params, Args, Use, Unanswered) \
    static Result Name Params                                                \
    {                                                                        \
        JixIgnoreArguments Args;                                             \
        return Default<Result>();                                            \
    }
    PROBIX_JIX_OPERATIONS(PROBIX_TEST_ENGINE_QUIET)
#undef PROBIX_TEST_ENGINE_QUIET
};

// Its operations hide the quiet ones of the same name.
struct TestEngine : QuietEngine {
    static JixResult Connect()
    {
        std::lock_guard guard(engine().lock);
        engine().connected = true;
        return RVAL_OK;
    }

    static JixResult Disconnect()
    {
        if (behaviour().busyDisconnect)
            return RVAL_BUSY;
        std::lock_guard guard(engine().lock);
        engine().connected = false;
        return RVAL_OK;
    }

    static const PrinterStatus* GetPrinterStatus()
    {
        if (behaviour().noStatus)
            return nullptr;
        engine().Fill(t_status);
        return &t_status;
    }

    static const PrinterConfig* GetPrinterConfig()
    {
        t_config = PrinterConfig{};
        return &t_config;
    }

    static JixResult GetEngineMessage(char* buffer, uint32_t size)
    {
        if (!behaviour().flood)
            return RVAL_EMPTY;
        const uint64_t n = ++engine().messages;
        return CopyText(buffer, size, "Flood message " + std::to_string(n));
    }

    static JixResult GetLogMessage(char*, uint32_t) { return RVAL_EMPTY; }

    static JixResult SetParam(uint32_t id, uint32_t value)
    {
        if ((id & 0xFF) == 38 && (value == 1 || value == 2 || value == 4 || value == 8)) {
            std::lock_guard guard(engine().lock);
            engine().bpp = value;
        }
        return RVAL_OK;
    }

    static JixResult SendLaneCommand(const uint32_t* buffer, const LaneOptions* options)
    {
        if (buffer == nullptr)
            return RVAL_BADPARAM;
        return engine().Lane(buffer[0], buffer, options != nullptr ? options->lane : 1);
    }

    static JixResult SendCommand(const uint32_t* buffer)
    {
        if (buffer == nullptr)
            return RVAL_BADPARAM;
        // Asked for on each call (a benchmark's library in the program is
        // loaded once for all its cases): every word read, as a library
        // that takes an image reads it.
        if (const char* reads = std::getenv("PROBIX_TEST_ENGINE_READS"); reads != nullptr && *reads == '1') {
            uint32_t sum = 0;
            const uint64_t words = uint64_t{buffer[1]} + 2;
            for (uint64_t i = 0; i < words; ++i)
                sum += buffer[i];
            g_wordSum.store(sum, std::memory_order_relaxed);
        }
        return engine().Lane(buffer[0], buffer, 1);
    }

    static uint32_t MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja)
    {
        return (pcc & 0xFF) << 24 | (hdc & 0xFF) << 16 | (head & 0xFF) << 8 | (ja & 0xFF);
    }
};

}  // namespace

extern "C" {

#define PROBIX_TEST_ENGINE_EXPORT(Result, Name, Params, Args, Use, Unanswered) \
    __attribute__((visibility("default"))) Result Jix##Name Params               \
    {                                                                            \
        Enter("Jix" #Name);                                                      \
        return TestEngine::Name Args;                                            \
    }
PROBIX_JIX_OPERATIONS(PROBIX_TEST_ENGINE_EXPORT)
#undef PROBIX_TEST_ENGINE_EXPORT

}  // extern "C"
