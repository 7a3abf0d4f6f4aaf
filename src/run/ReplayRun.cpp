#include "run/ReplayRun.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <thread>

#include "engine/JixBackend.h"
#include "engine/SessionReplay.h"
#include "run/RunSignals.h"
#include "run/RunSummary.h"

namespace {

// Differences shown of each kind before only their count goes on.
constexpr uint64_t kShownDifferences = 20;
// The longest sleep between two looks at Ctrl-C while waiting for a call's time.
constexpr auto kPaceSlice = std::chrono::milliseconds(50);

// The run's stop signals (SIGINT, SIGTERM, SIGHUP) end the replay after the
// call it is in.
const std::atomic<bool>& g_replayInterrupted = RunSignals::StopAsked();

// Waits until `when`, or Ctrl-C.
void WaitUntil(std::chrono::steady_clock::time_point when)
{
    while (!g_replayInterrupted.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= when)
            return;
        // A signal does not cut sleep_for short, so long waits are sliced: 120 ms becomes about
        // 50, 50 and 20, with a look at the flag between them.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(when - now, kPaceSlice));
    }
}

// Counts every difference but logs only the first 20; with 23, the closing lines report 3 more.
void Shown(uint64_t& count, const char* prefix, const std::string& text)
{
    if (++count <= kShownDifferences)
        LOG("%s%s", prefix, text.c_str());
}

unsigned long long Ull(uint64_t n) { return static_cast<unsigned long long>(n); }

// What the replay should know of how the recording ended before its calls.
void NoteHowItEnded(const SessionRecording& recording)
{
    if (recording.minor == 0)
        LOG("The recording is version %d.%d, which carries no digest: a line changed by hand cannot be found",
            recording.major, recording.minor);
    if (recording.cut)
        LOG("The recording's last line is cut off (the session was killed or its disk filled): replaying the %llu "
            "whole lines before it",
            Ull(recording.lines));
    else if (!recording.ended)
        LOG("The recording has no end line: the session did not end normally; replaying the calls it holds");
    if (recording.minor >= 1 && recording.uncheckedCalls > 0)
        LOG("The last %llu calls come after the recording's last digest (line %llu): they are replayed unchecked",
            Ull(recording.uncheckedCalls), Ull(recording.checkedThrough));
    if (recording.unfinished > 0)
        LOG("%llu calls were still under way when the recording closed: their results were never recorded",
            Ull(recording.unfinished));
    if (recording.skippedLines > 0)
        LOG("%llu lines of kinds this version does not know were skipped", Ull(recording.skippedLines));
}

}  // namespace

int RunReplay(const AppOptions& options, LogLineSink&, RunSummary* summary)
{
    std::string error;
    const std::optional<SessionRecording> recording = ReadSessionRecording(options.replayFile, error);
    if (!recording) {
        LOG("*** Cannot replay %s: %s", options.replayFile.c_str(), error.c_str());
        if (summary != nullptr)
            summary->SetReason("recording cannot be read");
        return EXIT_USAGE;
    }
    LOG("Replaying %s: %zu calls recorded %s by %s on the engine %s, %s", options.replayFile.c_str(),
        recording->CallCount(), recording->started.c_str(), recording->program.c_str(), recording->engine.c_str(),
        options.replaySpeed > 0 ? "at the recorded pace" : "as fast as the engine takes the calls");
    NoteHowItEnded(*recording);

    SessionReplay replay(JixActiveBackend(), g_replayInterrupted);
    RunSummary::Replay counts;
    counts.calls = recording->CallCount();
    counts.version = std::to_string(recording->major) + "." + std::to_string(recording->minor);
    counts.ended = recording->ended;
    counts.cut = recording->cut;
    counts.uncheckedCalls = recording->uncheckedCalls;
    counts.unfinishedCalls = recording->unfinished;
    uint64_t shownDiffered = 0, shownMoving = 0;
    std::vector<SessionReplay::Difference> differences;
    // A line per call: the differences come by call, but a drain of
    // messages is compared when it ends, with the call after it.
    const bool strict = options.replayStrict;
    const auto fails = [strict](const SessionReplay::Difference& d) { return strict || !d.moving; };
    const auto all = [](const SessionReplay::Difference&) { return true; };
    const auto report = [&](const std::vector<SessionReplay::Difference>& found) {
        for (size_t first = 0; first < found.size();) {
            size_t end = first + 1;
            while (end < found.size() && found[end].call == found[first].call)
                ++end;
            const std::vector<SessionReplay::Difference> ofCall(found.begin() + first, found.begin() + end);
            if (std::any_of(ofCall.begin(), ofCall.end(), fails)) {
                ++counts.differences;
                Shown(shownDiffered, "*** ", SessionReplay::Describe(found[first].call, ofCall, fails));
            } else {
                ++counts.moving;
                Shown(shownMoving, "Moves with time: ", SessionReplay::Describe(found[first].call, ofCall, all));
            }
            first = end;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < recording->CallCount() && !g_replayInterrupted.load(); ++i) {
        RecordedCall call;
        if (!recording->Call(i, call, error)) {
            report({{"call " + std::to_string(i + 1), false, "not replayed: " + error}});
            continue;
        }
        if (options.replaySpeed > 0)
            WaitUntil(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(call.seconds / options.replaySpeed)));
        if (g_replayInterrupted.load())
            break;
        differences.clear();
        replay.Replay(call, differences);
        ++counts.replayed;
        report(differences);
    }
    differences.clear();
    replay.Finish(differences);
    report(differences);

    const bool interrupted = g_replayInterrupted.load();
    if (interrupted) {
        LOG("*** Interrupted: %llu of %llu calls replayed; aborting the engine and letting go of it",
            Ull(counts.replayed), Ull(counts.calls));
        JixActiveBackend().Abort();
        JixActiveBackend().Disconnect();
    }
    if (counts.moving > kShownDifferences)
        LOG("%llu more calls with differences that move with time", Ull(counts.moving - kShownDifferences));
    if (counts.differences > kShownDifferences)
        LOG("*** %llu more calls that differed", Ull(counts.differences - kShownDifferences));
    if (counts.differences > 0)
        LOG("*** The replay differed from the recording in %llu of %llu calls", Ull(counts.differences),
            Ull(counts.replayed));
    else if (!interrupted)
        LOG("Every compared result matched the recording (%llu calls; %llu with differences that move with time)",
            Ull(counts.replayed), Ull(counts.moving));
    if (summary != nullptr) {
        summary->SetReplay(counts);
        if (interrupted)
            summary->MarkInterrupted();
    }
    if (interrupted)
        return EXIT_INTERRUPTED;
    return counts.differences == 0 ? EXIT_OK : EXIT_RUN_FAILED;
}
