#include "run/HeadlessRun.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "run/EngineSetup.h"
#include "base/WorkerThread.h"
#include "engine/EngineCodes.h"
#include "engine/MessagePump.h"
#include "engine/Printer.h"

namespace {

// How long the plain headless start shows the engine's messages.
constexpr auto kHeadlessShowTime = std::chrono::seconds(3);
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// How long a headless run lets the engine finish printing before it aborts.
constexpr auto kDisconnectPatience = std::chrono::seconds(30);
constexpr int kQuietPollsNeeded = 10;

void SendText(LogLineSink& sink, const char* text)
{
    sink.Line(text, std::strlen(text));
}

}  // namespace

void StreamLineSink::Line(const char* line, size_t length)
{
    std::lock_guard guard(lock_);
    std::fwrite(line, 1, length, stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

size_t PumpMessages(LogLineSink& sink)
{
    MessagePump pump([&sink](const char* line) { SendText(sink, line); });
    return pump.Pump(Printer::Instance(), MessagePump::kUnlimited).moved;
}

namespace {

StreamLineSink& StandardOutput()
{
    // Lives for the process: a detached worker may still write to it.
    static StreamLineSink* sink = new StreamLineSink(stdout);
    return *sink;
}

void PumpFor(LogLineSink& sink, std::chrono::steady_clock::duration span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        PumpMessages(sink);
        std::this_thread::sleep_for(kPumpInterval);
    }
    PumpMessages(sink);
}

// Connects; on failure logs it and returns false.
bool ConnectEngine()
{
    const JixResult result = Printer::Instance().Connect();
    if (result != RVAL_OK) {
        LOG("*** JixConnect() res:%u (%s)", result, ResultName(result));
        return false;
    }
    LOG("Connected");
    return true;
}

int RunPlainStart(LogLineSink& sink)
{
    if (!ConnectEngine()) {
        PumpMessages(sink);
        return EXIT_ENGINE;
    }
    PumpFor(sink, kHeadlessShowTime);
    DisconnectWhenDone(sink);
    return EXIT_OK;
}

}  // namespace

namespace {

// Documents are still printing or waiting to print. (A job left open with
// nothing to print is not waited for: it is aborted at the disconnect.)
bool EngineHasWork()
{
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (status == nullptr)
        return false;
    const uint32_t state = status->printerState;
    return state == PS_PRINTING || state == PS_LOADING ||
           (state == PS_READY && (status->documentsToGo > 0 || status->copiesToGo > 0));
}

}  // namespace

void DisconnectWhenDone(LogLineSink& sink)
{
    Printer& printer = Printer::Instance();
    const auto giveUp = std::chrono::steady_clock::now() + kDisconnectPatience;
    // The engine takes a moment to move the last commands from the lane's
    // queue into its documents: only a quiet spell counts as done.
    int quietPolls = 0;
    while (quietPolls < kQuietPollsNeeded && std::chrono::steady_clock::now() < giveUp) {
        quietPolls = EngineHasWork() || (JixIsBusy() & 0xFF) != 0 ? 0 : quietPolls + 1;
        PumpMessages(sink);
        std::this_thread::sleep_for(kPumpInterval);
    }
    PumpMessages(sink);
    JixResult result = printer.Disconnect();
    if (result == RVAL_BUSY) {
        LOG("*** The engine is still busy; aborting before disconnecting");
        JixAbort();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result = printer.Disconnect();
    }
    if (result != RVAL_OK)
        LOG("*** JixDisconnect() res:%u (%s)", result, ResultName(result));
    else
        LOG("Disconnected");
    PumpMessages(sink);
}

int RunHeadless(const AppOptions& options)
{
    SetThreadName("Probix Main Thread");
    CLogBase& log = CLogBase::Instance();
    log.Start();
    LogLineSink& sink = StandardOutput();
    PumpMessages(sink);  // the start-up lines
    log.SetLineSink(&sink);

    int exitCode = EXIT_OK;
    if (options.script.empty())
        exitCode = RunPlainStart(sink);
    else
        exitCode = RunHeadlessScript(options, sink);

    log.SetLineSink(nullptr);
    PumpMessages(sink);
    log.Stop();
    return exitCode;
}
