#include "run/HeadlessFinish.h"

#include <algorithm>
#include <thread>

#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "run/HeadlessRun.h"

namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(20);
// How long an aborted engine may stay busy before the run disconnects anyway.
constexpr auto kAbortSettleLimit = std::chrono::seconds(10);

long long Seconds(std::chrono::milliseconds span)
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

// "2 documents to go, 3 copies to go, printer Ready, heads powering up"
std::string Describe(const EngineProgress& p)
{
    if (!p.hasStatus)
        return p.busy ? "the engine is busy (no printer status)" : "no printer status";
    std::string text = std::to_string(std::max(p.documentsToGo, 0)) +
                       (p.documentsToGo == 1 ? " document to go" : " documents to go");
    if (p.copiesToGo > 0)
        text += ", " + std::to_string(p.copiesToGo) + (p.copiesToGo == 1 ? " copy to go" : " copies to go");
    text += ", printer ";
    text += PrinterStateName(p.printerState);
    if (p.headPower == 1)
        text += ", heads powering up";
    if (p.busy)
        text += ", busy";
    return text;
}

void Pause() { std::this_thread::sleep_for(kLookInterval); }

// After an abort: until the engine is no longer busy, for a while at most.
void WaitWhileBusy(LogLineSink& sink)
{
    const auto until = std::chrono::steady_clock::now() + kAbortSettleLimit;
    while ((JixIsBusy() & 0xFF) != 0 && std::chrono::steady_clock::now() < until) {
        PumpMessages(sink);
        Pause();
    }
}

}  // namespace

const char* PrinterStateName(uint32_t state)
{
    switch (state) {
    case PS_DISCONNECTED: return "Disconnected";
    case PS_CONNECTED: return "Connected";
    case PS_IDLE: return "Idle";
    case PS_READY: return "Ready";
    case PS_PRINTING: return "Printing";
    case PS_INIT: return "Init";
    case PS_STARTUP: return "Startup";
    case PS_FAULT: return "Fault";
    case PS_LOADING: return "Loading";
    default: return "unknown";
    }
}

EngineProgress EngineProgress::Now()
{
    EngineProgress p;
    if (const PrinterStatus* status = Printer::Instance().GetStatus()) {
        p.hasStatus = true;
        p.printerState = status->printerState;
        p.documentsToGo = status->documentsToGo;
        p.copiesToGo = status->copiesToGo;
        p.currentDocument = status->currentDocument;
        p.printCount1 = status->printCount1;
        p.printCount2 = status->printCount2;
        p.fifoDocsSent = status->fifoDocsSent;
        p.preloadDocsSent = status->preloadDocsSent;
        p.headPower = status->headPower;
    }
    p.busy = (JixIsBusy() & 0xFF) != 0;
    return p;
}

PrintWatch::PrintWatch(Clock::time_point start, std::chrono::milliseconds limit, JobAtEnd job)
    : start_(start),
      limit_(limit),
      stallLimit_(StallLimit(limit)),
      job_(job),
      lastProgress_(start)
{
}

bool PrintWatch::Finished(const EngineProgress& p, JobAtEnd job)
{
    if (p.busy || p.documentsToGo > 0 || p.copiesToGo > 0)
        return false;
    return !p.hasStatus || p.printerState == PS_IDLE || (p.printerState == PS_READY && job == JobAtEnd::MayBeOpen);
}

bool PrintWatch::Working(const EngineProgress& p)
{
    if (p.busy)
        return true;
    if (!p.hasStatus)
        return false;
    switch (p.printerState) {
    case PS_CONNECTED:
    case PS_PRINTING:
    case PS_INIT:
    case PS_STARTUP:
    case PS_LOADING:
        return true;
    default:
        return p.headPower == 1;  // HDCs powered, the heads still coming up
    }
}

PrintWatch::Verdict PrintWatch::Look(const EngineProgress& progress, Clock::time_point now)
{
    // Any change of what the engine reports is progress, and so is an engine
    // at work that shows no change for a while (a long document).
    if (!looked_ || !(progress == last_) || Working(progress))
        lastProgress_ = now;
    last_ = progress;
    looked_ = true;

    if (progress.hasStatus && progress.printerState == PS_FAULT)
        return Verdict::Fault;
    quietLooks_ = Finished(progress, job_) ? quietLooks_ + 1 : 0;
    if (quietLooks_ >= kQuietLooks)
        return Verdict::Finished;
    if (now - start_ >= limit_)
        return Verdict::TooLong;
    if (now - lastProgress_ >= stallLimit_)
        return Verdict::Stalled;
    return Verdict::Waiting;
}

bool FinishAndLetGo(LogLineSink& sink, std::chrono::milliseconds limit, const std::atomic<bool>& interrupted,
                    JobAtEnd job)
{
    Printer& printer = Printer::Instance();
    if (!printer.connected.load())
        return true;

    EngineProgress progress = EngineProgress::Now();
    PrintWatch::Verdict verdict = PrintWatch::Verdict::Waiting;
    if (!interrupted.load()) {
        LOG("Waiting until the engine has printed everything sent and is idle: %s (at most %lld s)",
            Describe(progress).c_str(), Seconds(limit));
        PrintWatch watch(PrintWatch::Clock::now(), limit, job);
        while ((verdict = watch.Look(progress, PrintWatch::Clock::now())) == PrintWatch::Verdict::Waiting &&
               !interrupted.load()) {
            PumpMessages(sink);
            Pause();
            progress = EngineProgress::Now();
        }
    }
    PumpMessages(sink);

    const bool printed = verdict == PrintWatch::Verdict::Finished || PrintWatch::Finished(progress, job);
    const std::string left = Describe(progress);
    switch (verdict) {
    case PrintWatch::Verdict::Finished:
        LOG("Everything sent is printed and the engine is idle");
        break;
    case PrintWatch::Verdict::Fault:
        LOG("*** The printer is in fault: %s", left.c_str());
        break;
    case PrintWatch::Verdict::Stalled:
        LOG("*** The engine made no progress for %lld s: %s", Seconds(PrintWatch::StallLimit(limit)),
            left.c_str());
        break;
    case PrintWatch::Verdict::TooLong:
        LOG("*** The engine did not finish within %lld s: %s", Seconds(limit), left.c_str());
        break;
    case PrintWatch::Verdict::Waiting:
        LOG("*** Interrupted: %s", left.c_str());
        break;
    }

    if (!printed) {
        LOG("*** Aborting the engine with work unprinted before disconnecting");
        JixAbort();
        WaitWhileBusy(sink);
    }
    JixResult result = printer.Disconnect();
    if (result == RVAL_BUSY) {
        // Everything printed, but a job is still open: ending it loses nothing.
        LOG("A job is still open; ending it with an abort before disconnecting");
        JixAbort();
        WaitWhileBusy(sink);
        result = printer.Disconnect();
    }
    if (result != RVAL_OK)
        LOG("*** JixDisconnect() res:%u (%s)", result, ResultName(result));
    else
        LOG("Disconnected");
    PumpMessages(sink);
    return printed;
}
