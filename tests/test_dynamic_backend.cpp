// The run-time engine library loader, against a small library built for it
// (engine_lib/fake_engine.cpp) that exports only some operations.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/LogBase.h"
#include "engine/Commands.h"
#include "engine/DynamicBackend.h"
#include "engine/EngineCodes.h"

namespace {

// The fake library's own inspection functions, reached through a second
// dlopen of the same file (the loader shares the one loaded copy).
class FakeEngineProbe {
public:
    // Opening the same path again gives a handle to the copy already in memory, so the probe reads
    // the very variables that the backend's calls have written.
    FakeEngineProbe() : handle_(dlopen(PROBIX_FAKE_ENGINE, RTLD_NOW | RTLD_LOCAL)) {}
    ~FakeEngineProbe()
    {
        // dlclose must not be given a null handle. The close drops only the probe's own reference.
        if (handle_)
            dlclose(handle_);
    }
    template <typename Fn>
    Fn Get(const char* name) const
    {
        // Null means that the library did not open or has no such symbol, so check the result
        // before calling it. The cast verifies nothing: Fn has to match the exported function's
        // signature exactly.
        return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

// Taking a line removes it from the log, so each call returns only what was written since the last
// one. Tests also call it just to discard earlier lines.
std::vector<std::string> TakeLogLines()
{
    std::vector<std::string> lines;
    char buffer[CLogBase::kLineSize];
    while (CLogBase::Instance().TakeLine(buffer) != CLogBase::Take::Nothing)
        lines.emplace_back(buffer);
    return lines;
}

// Counts lines, not occurrences: a line that holds the text twice still adds 1.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& line : lines)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// A failed load is recorded here but does not stop the test, and null is returned. Callers
// therefore assert on the pointer before using it.
std::shared_ptr<DynamicBackend> LoadFake()
{
    std::string error;
    auto backend = DynamicBackend::Load(PROBIX_FAKE_ENGINE, error);
    EXPECT_TRUE(backend) << error;
    return backend;
}

TEST(DynamicBackend, CallsTheLibrarysOperationsWithTheirArguments)
{
    auto backend = LoadFake();
    ASSERT_TRUE(backend);
    FakeEngineProbe probe;
    auto lastParamEx = probe.Get<void (*)(uint32_t*, uint32_t*, uint64_t*)>("FakeEngine_LastParamEx");
    auto lastLaneFile = probe.Get<uint32_t (*)(uint16_t*, uint32_t)>("FakeEngine_LastLaneFile");
    ASSERT_TRUE(lastParamEx && lastLaneFile);

    EXPECT_EQ(backend->Connect(), RVAL_OK);
    // An answer different from Connect's shows that the two calls reach separate functions and
    // that the result comes back unchanged.
    EXPECT_EQ(backend->Disconnect(), RVAL_BUSY);

    // Every byte of the address differs, and so do both halves of the value: swapped bytes or a
    // value cut to 32 bits (0x55667788) would fail the comparisons below.
    EXPECT_EQ(backend->SetParamEx(0x01020304, 55, 0x1122334455667788ull), RVAL_OK);
    uint32_t address = 0, id = 0;
    uint64_t value = 0;
    lastParamEx(&address, &id, &value);
    EXPECT_EQ(address, 0x01020304u);
    EXPECT_EQ(id, 55u);
    EXPECT_EQ(value, 0x1122334455667788ull);

    // The second word counts the words after it: 0x5555, JT_FIFO, RES_HIGH and 3507 make 4.
    const uint32_t startJob[] = {PCMD_STARTJOB, 4, 0x5555, JT_FIFO, RES_HIGH, 3507};
    const LaneOptions lane2 = MakeLaneOptions(2);
    EXPECT_EQ(backend->SendLaneCommand(startJob, &lane2), 4u + 200u);

    static const char16_t kPath[] = u"/tmp/\u00e9t\u00e9.pdf";
    uint32_t fileDoc[34] = {PCMD_FILEDOC, 32};
    EXPECT_EQ(backend->SendLaneFile(fileDoc, kPath, 0, &lane2), RVAL_FULL);
    // The path is 12 UTF-16 units plus its terminator, so 64 is ample. The terminator must arrive
    // too, because the string built from this buffer reads up to it.
    uint16_t received[64];
    EXPECT_EQ(lastLaneFile(received, 64), 2u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(received)), std::u16string(kPath));

    const PrinterStatus* status = backend->GetPrinterStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->structVersion, 0x107u);
}

TEST(DynamicBackend, ListsWhatTheLibraryLacks)
{
    auto backend = LoadFake();
    ASSERT_TRUE(backend);
    const auto missing = backend->MissingOperations();
    // 36 operations less the 6 exported ones, which the next loop names. A new operation in the
    // backend or in the fake library changes these numbers.
    EXPECT_EQ(missing.size(), 36u - 6u);
    for (const char* present : {"JixConnect", "JixDisconnect", "JixSetParamEx", "JixSendLaneCommand",
                                "JixSendLaneFile", "JixGetPrinterStatus"})
        EXPECT_EQ(std::count(missing.begin(), missing.end(), present), 0) << present;
    for (const char* absent : {"JixAbort", "JixGoHome", "JixIsBusy", "JixMakeAddress", "JixSendMessage"})
        EXPECT_EQ(std::count(missing.begin(), missing.end(), absent), 1) << absent;
}

// The misbehaving test engine of the fault tests exports the whole interface,
// so that what they see is its misbehaviour and never a missing operation.
TEST(DynamicBackend, TheTestEngineExportsEveryOperationAndPrintsWhatItTakes)
{
    std::string error;
    auto backend = DynamicBackend::Load(PROBIX_TEST_ENGINE, error);
    ASSERT_TRUE(backend) << error;
    EXPECT_TRUE(backend->MissingOperations().empty());
    ASSERT_EQ(backend->Connect(), RVAL_OK);
    const LaneOptions lane2 = MakeLaneOptions(2);
    const uint32_t startJob[] = {0x7A5535A1, 4, 0, 2, 1, 100};
    const uint32_t startDoc[] = {0x7A5535A2, 1, 1000};
    const uint32_t endDoc[] = {0x7A5535A6, 0};
    EXPECT_EQ(backend->SendLaneCommand(startJob, &lane2), RVAL_OK);
    EXPECT_EQ(backend->SendLaneCommand(startDoc, &lane2), RVAL_OK);
    EXPECT_EQ(backend->SendLaneCommand(endDoc, &lane2), RVAL_OK);
    const PrinterStatus* status = backend->GetPrinterStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->printCount2, 1);
    EXPECT_EQ(status->printCount1, 0);
    EXPECT_EQ(status->printerState, PS_READY);
    ASSERT_EQ(status->completedDocCount, 1u);
    EXPECT_EQ(status->completedDocIds[0], 1000u);
    EXPECT_EQ(backend->Disconnect(), RVAL_OK);
}

TEST(DynamicBackend, MissingOperationAnswersNotAvailableAndIsLoggedOnce)
{
    CLogBase::Instance().Start();
    TakeLogLines();  // start-up lines
    auto backend = LoadFake();
    ASSERT_TRUE(backend);

    // Three rounds of eight missing operations are 24 calls, yet only 8 lines may be logged.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(backend->GoHome(), RVAL_NOT_AVAILABLE);
        EXPECT_EQ(backend->SetParam(38, 1), RVAL_NOT_AVAILABLE);
        EXPECT_EQ(backend->SendMessage(nullptr, 0), RVAL_NOT_AVAILABLE);
        // Operations that return no result code have neutral answers instead: null for the
        // pointers, 0 for busy, and for the address the four arguments packed one per byte, the
        // first on top.
        EXPECT_EQ(backend->GetPccStatus(1), nullptr);
        EXPECT_EQ(backend->GetPrinterConfig(), nullptr);
        EXPECT_EQ(backend->IsBusy(), 0u);
        backend->Abort();
        EXPECT_EQ(backend->MakeAddress(1, 2, 3, 4), 0x01020304u);
    }
    // The library exports this one, so it must not add a ninth line.
    EXPECT_EQ(backend->Connect(), RVAL_OK);

    const auto lines = TakeLogLines();
    EXPECT_EQ(lines.size(), 8u);
    for (const char* op : {"JixGoHome()", "JixSetParam()", "JixSendMessage()", "JixGetPccStatus()",
                           "JixGetPrinterConfig()", "JixIsBusy()", "JixAbort()", "JixMakeAddress()"})
        EXPECT_EQ(CountContaining(lines, op), 1u) << op;
    EXPECT_EQ(CountContaining(lines, "***"), lines.size()) << "each is an error line";
    EXPECT_EQ(CountContaining(lines, PROBIX_FAKE_ENGINE), lines.size()) << "each names the library";

    // A second load reports afresh.
    auto again = LoadFake();
    // The first backend is still alive here, so what has been reported is remembered per load and
    // not per process.
    ASSERT_TRUE(again);
    again->GoHome();
    EXPECT_EQ(CountContaining(TakeLogLines(), "JixGoHome()"), 1u);
}

TEST(DynamicBackend, UnloadableLibraryIsRefusedWithTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string notElf = dir.filePath("libnot-an-engine.so").toStdString();
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before Load opens it.
    std::ofstream(notElf) << "just text\n";
    const std::string missing = dir.filePath("libmissing.so").toStdString();

    struct Case {
        std::string path;
        std::string reason;  // expected in the message
    };
    const std::vector<Case> cases{
        {missing, "No such file or directory"},
        {notElf, "libnot-an-engine.so"},
        {"libz.so.1", "exports none of the engine operations"},  // loads, but is no engine
        {"", "No engine library given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(DynamicBackend::Load(c.path, error), nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // An empty path would be found in any message, so the check would prove nothing.
        if (!c.path.empty()) {
            EXPECT_NE(error.find(c.path), std::string::npos) << error;
        }
    }
}

// A worker that missed its stop may still call into the library after its
// backend is gone: the library stays loaded.
TEST(DynamicBackend, TheLibraryStaysLoadedAfterItsBackendIsGone)
{
    {
        auto backend = LoadFake();
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->Connect(), RVAL_OK);
    }
    // RTLD_NOLOAD only finds a library that is already loaded. A FakeEngineProbe would not do
    // here, since it would load the file again itself.
    void* still = dlopen(PROBIX_FAKE_ENGINE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    // A handle obtained with RTLD_NOLOAD counts as a reference as well and has to be given back.
    if (still != nullptr)
        dlclose(still);
}

}  // namespace
