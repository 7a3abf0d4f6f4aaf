#include "run/HeadlessFinish.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "engine/CallTally.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "run/HeadlessProgress.h"
#include "run/HeadlessRun.h"

namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(20);
// How long an aborted engine may stay busy before the run disconnects anyway.
constexpr auto kAbortSettleLimit = std::chrono::seconds(10);

long long Seconds(std::chrono::milliseconds span)
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

// "10 s", or "250 ms" for a span below a second.
std::string SpanText(std::chrono::milliseconds span)
{
    // Whole seconds are cut, not rounded: 1500 ms reads "1 s", while 250 ms stays "250 ms".
    if (span < std::chrono::seconds(1))
        return std::to_string(span.count()) + " ms";
    return std::to_string(Seconds(span)) + " s";
}

// ", no print reported for 3 of the documents sent": where the engine's
// count contradicts its word (nothing or fewer to go), or it gives none.
std::string Owed(const EngineProgress& p)
{
    if (p.owed == 0 || (p.hasStatus && p.owed <= uint64_t(std::max(p.documentsToGo, 0))))
        return {};
    return ", no print reported for " + std::to_string(p.owed) +
           (p.owed == 1 ? " document sent" : " of the documents sent");
}

// "2 documents to go, 3 copies to go, printer Ready, heads powering up"
std::string Describe(const EngineProgress& p)
{
    if (!p.hasStatus)
        return (p.busy ? "the engine is busy (no printer status)" : "no printer status") + Owed(p);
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
    return text + Owed(p);
}

void Pause() { std::this_thread::sleep_for(kLookInterval); }

// A log line holds 255 characters: the engine's words are cut to leave room
// for the rest.
constexpr size_t kEngineWordsShown = 100;

bool Contains(const std::string& text, const char* word)
{
    // Only the text is lowered, so `word` must be given in lower case. The lambda takes unsigned
    // char because tolower is undefined for negative char values.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

// After an abort: until the engine is no longer busy, for a while at most.
void WaitWhileBusy(LogLineSink& sink)
{
    const auto until = std::chrono::steady_clock::now() + kAbortSettleLimit;
    // Only the low byte of JixIsBusy tells whether the engine is busy. Messages are still pumped
    // here but not fed to EngineWords, as the outcome already holds its copy of the engine's
    // words.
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

bool EngineProgress::AdvancedSince(const EngineProgress& b) const
{
    return hasStatus != b.hasStatus || printerState != b.printerState || documentsToGo != b.documentsToGo ||
           copiesToGo != b.copiesToGo || currentDocument != b.currentDocument || printCount1 != b.printCount1 ||
           printCount2 != b.printCount2 || fifoDocsSent != b.fifoDocsSent || preloadDocsSent != b.preloadDocsSent ||
           headPower != b.headPower || owed != b.owed;
}

void EngineWords::Heard(const char* message)
{
    // The words without the time the message came with ("10:46:34.623 ").
    std::string text(message);
    // In "10:46:34.623 Waiting" the first character outside the set is the space at index 12, so
    // 13 characters go. A message that starts with a letter or a space is left whole.
    const size_t stamp = text.find_first_not_of("0123456789:.");
    if (stamp != std::string::npos && stamp > 0 && text[stamp] == ' ')
        text.erase(0, stamp + 1);
    // Other messages leave the earlier remark in place, so it survives later chatter.
    if (Contains(text, "wait") || text.find("***") != std::string::npos)
        last_ = text;
}

std::string UnprintedDocuments(const std::vector<uint32_t>& sentIds, int32_t count)
{
    if (count <= 0 || sentIds.empty())
        return {};
    // The ids are oldest first, so the work still to go is taken to be the last ones sent: with 7,
    // 8, 9, 12 sent and 3 to go, the text is "documents 8, 9 and 12". A count above the known ids
    // is cut to them.
    const size_t n = std::min<size_t>(static_cast<size_t>(count), sentIds.size());
    const std::vector<uint32_t> ids(sentIds.end() - static_cast<std::ptrdiff_t>(n), sentIds.end());
    if (n == 1)
        return "document " + std::to_string(ids[0]);
    bool consecutive = true;
    for (size_t i = 1; i < n; ++i)
        consecutive = consecutive && ids[i] == ids[i - 1] + 1;
    if (consecutive)
        return "documents " + std::to_string(ids.front()) + " to " + std::to_string(ids.back());
    constexpr size_t kNamed = 5;
    std::string text = "documents ";
    for (size_t i = 0; i < n && i < kNamed; ++i) {
        // The "and" goes before the last id only when all are named. With 7 ids, five are listed
        // with commas and the end reads "and 2 more".
        if (i > 0)
            text += (i + 1 == n) ? " and " : ", ";
        text += std::to_string(ids[i]);
    }
    if (n > kNamed)
        text += " and " + std::to_string(n - kNamed) + " more";
    return text;
}

EngineProgress EngineProgress::Now()
{
    EngineProgress p;
    // With no record the fields keep their defaults and hasStatus stays false; the busy flag is
    // read either way.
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

PrintWatch::PrintWatch(Clock::time_point start, std::chrono::milliseconds limit, JobAtEnd job,
                       std::chrono::milliseconds stallLimit)
    : start_(start),
      limit_(limit),
      stallLimit_(StallLimit(limit, stallLimit)),
      job_(job),
      lastProgress_(start)
{
}

bool PrintWatch::Finished(const EngineProgress& p, JobAtEnd job)
{
    if (p.busy || p.documentsToGo > 0 || p.copiesToGo > 0 || p.owed > 0)
        return false;
    return !p.hasStatus || p.printerState == PS_IDLE || (p.printerState == PS_READY && job == JobAtEnd::MayBeOpen);
}

PrintWatch::Verdict PrintWatch::Look(const EngineProgress& progress, Clock::time_point now)
{
    // Progress is what the engine did - printed, took or moved on to a
    // document, brought its heads or itself to another state - never what
    // it says it is doing: an engine that stays busy or "printing" with
    // nothing moving is as stuck as one that waits for head power.
    if (!looked_ || progress.AdvancedSince(last_))
        lastProgress_ = now;
    last_ = progress;
    looked_ = true;

    // Fault is tested first, so it ends the wait at once, even on an engine with nothing left to
    // print.
    if (progress.hasStatus && progress.printerState == PS_FAULT)
        return Verdict::Fault;
    // One unfinished look sets the count back to 0. At 5 looks in a row with 20 ms pauses, a
    // finished engine is confirmed after about 80 ms.
    quietLooks_ = Finished(progress, job_) ? quietLooks_ + 1 : 0;
    if (quietLooks_ >= kQuietLooks)
        return Verdict::Finished;
    // Tested before the stall: the last progress is never earlier than the start, so when both
    // limits are equal the verdict is TooLong.
    if (now - start_ >= limit_)
        return Verdict::TooLong;
    // A finished engine that is only settling is no stall.
    if (now - lastProgress_ >= stallLimit_ && quietLooks_ == 0)
        return Verdict::Stalled;
    return Verdict::Waiting;
}

namespace {

FinishOutcome::Reason ReasonOf(PrintWatch::Verdict verdict)
{
    switch (verdict) {
    case PrintWatch::Verdict::Finished: return FinishOutcome::Reason::Finished;
    case PrintWatch::Verdict::Fault: return FinishOutcome::Reason::Fault;
    case PrintWatch::Verdict::Stalled: return FinishOutcome::Reason::Stalled;
    case PrintWatch::Verdict::TooLong: return FinishOutcome::Reason::TooLong;
    // The wait loop ends on Waiting only when the interrupt flag is set, so this verdict means
    // Interrupted.
    case PrintWatch::Verdict::Waiting: break;
    }
    return FinishOutcome::Reason::Interrupted;
}

// What the engine reports, and what the run is still owed by its count.
EngineProgress Look(const FinishSettings& settings)
{
    EngineProgress progress = EngineProgress::Now();
    if (settings.tally != nullptr)
        progress.owed = settings.tally->Now().Owed();
    return progress;
}

std::string Plural(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "; left unprinted: document 1000 on lane 1; the engine said: ..."
std::string WhatAndWhy(const FinishOutcome& outcome)
{
    std::string text;
    for (const FinishOutcome::LaneLeft& lane : outcome.left) {
        // The text is empty when no ids are known; the lane is then skipped, and the counts from
        // Describe have to do.
        const std::string named = UnprintedDocuments(lane.documentIds, lane.documents);
        if (named.empty())
            continue;
        text += "; left unprinted: " + named;
        if (lane.lane > 0)
            text += " on lane " + std::to_string(lane.lane);
    }
    if (!outcome.engineSaid.empty()) {
        // Words of 130 characters are shown as the first 100 and "...".
        std::string said = outcome.engineSaid.substr(0, kEngineWordsShown);
        if (said.size() < outcome.engineSaid.size())
            said += "...";
        text += "; the engine said: \"" + said + "\"";
    }
    return text;
}

}  // namespace

FinishOutcome FinishAndLetGo(LogLineSink& sink, const FinishSettings& settings, const std::atomic<bool>& interrupted)
{
    FinishOutcome outcome;
    outcome.stallLimit = PrintWatch::StallLimit(settings.limit, settings.stallLimit);
    Printer& printer = Printer::Instance();
    if (!printer.connected.load())
        return outcome;

    EngineProgress progress = Look(settings);
    PrintWatch::Verdict verdict = PrintWatch::Verdict::Waiting;
    if (settings.stalledAlready) {
        verdict = PrintWatch::Verdict::Stalled;
    } else if (settings.printThreadEnded) {
        outcome.reason = FinishOutcome::Reason::PrintThreadEnded;
    } else if (!interrupted.load()) {
        LOG("Waiting until the engine has printed everything sent and is idle: %s (at most %lld s)",
            Describe(progress).c_str(), Seconds(settings.limit));
        PrintWatch watch(PrintWatch::Clock::now(), settings.limit, settings.job, settings.stallLimit);
        while ((verdict = watch.Look(progress, PrintWatch::Clock::now())) == PrintWatch::Verdict::Waiting &&
               !interrupted.load()) {
            PumpMessages(sink, settings.words);
            Pause();
            progress = Look(settings);
            if (settings.progress != nullptr) {
                if (const std::optional<std::string> line = settings.progress->Look(progress, PrintWatch::Clock::now()))
                    LOG("%s", line->c_str());
            }
        }
    }
    PumpMessages(sink, settings.words);
    if (settings.progress != nullptr) {
        if (const std::optional<std::string> line = settings.progress->Last(progress))
            LOG("%s", line->c_str());
    }

    if (!settings.printThreadEnded)
        outcome.reason = ReasonOf(verdict);
    outcome.printed = verdict == PrintWatch::Verdict::Finished || PrintWatch::Finished(progress, settings.job);
    if (outcome.printed && settings.tally != nullptr) {
        // Nothing is owed: what was sent and never printed went with an abort.
        const CallTally::Counts counts = settings.tally->Now();
        for (uint32_t i = 0; i < CallTally::kLanes; ++i)
            outcome.dropped += counts.sent[i] - counts.Printed(i);
    }
    if (!outcome.printed) {
        FinishOutcome::LaneLeft left;
        left.lane = settings.lane;
        left.documents = std::max(progress.documentsToGo, 0);
        if (settings.tally != nullptr) {
            // The engine may say nothing is left while its counts show no
            // print for what it took.
            const CallTally::Counts counts = settings.tally->Now();
            const uint64_t owed = settings.lane >= 1 && settings.lane <= int(CallTally::kLanes)
                                      ? counts.Owed(uint32_t(settings.lane - 1))
                                      : counts.Owed();
            left.documents = std::max<int64_t>(left.documents, int64_t(std::min<uint64_t>(owed, INT32_MAX)));
        }
        left.copies = std::max(progress.copiesToGo, 0);
        const size_t known = std::min<size_t>(static_cast<size_t>(left.documents), settings.sentFifoIds.size());
        left.documentIds.assign(settings.sentFifoIds.end() - static_cast<std::ptrdiff_t>(known),
                                settings.sentFifoIds.end());
        outcome.left.push_back(std::move(left));
        if (settings.words != nullptr)
            outcome.engineSaid = settings.words->AboutWaitingWork();
    }
    const std::string left = Describe(progress) + WhatAndWhy(outcome);
    switch (verdict) {
    case PrintWatch::Verdict::Finished:
        if (outcome.dropped > 0)
            LOG("Everything sent after the abort is printed and the engine is idle; the abort dropped %s unprinted",
                Plural(outcome.dropped, "document", "documents").c_str());
        else
            LOG("Everything sent is printed and the engine is idle");
        break;
    case PrintWatch::Verdict::Fault:
        LOG("*** The printer is in fault: %s", left.c_str());
        break;
    case PrintWatch::Verdict::Stalled:
        LOG("*** The engine made no progress for %s: %s", SpanText(outcome.stallLimit).c_str(), left.c_str());
        break;
    case PrintWatch::Verdict::TooLong:
        LOG("*** The engine did not finish within %lld s: %s", Seconds(settings.limit), left.c_str());
        break;
    case PrintWatch::Verdict::Waiting:
        if (settings.printThreadEnded)
            LOG("*** Letting go of the engine after the failure: %s", left.c_str());
        else
            LOG("*** Interrupted: %s", left.c_str());
        break;
    }

    if (settings.printThreadEnded) {
        // The job the failed thread was sending stays open otherwise.
        LOG("*** Aborting the engine before disconnecting");
        JixAbort();
        WaitWhileBusy(sink);
    } else if (!outcome.printed) {
        LOG("*** Aborting the engine with work unprinted before disconnecting");
        JixAbort();
        WaitWhileBusy(sink);
    }
    if (PumpMessages(sink, settings.words).limited)
        LOG("*** The engine's messages came faster than they could be shown: those it still had when the run "
            "let go of it are not shown");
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
    PumpMessages(sink, settings.words);
    return outcome;
}
