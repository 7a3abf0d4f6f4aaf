#include "run/ReplayRun.h"

#include <atomic>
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
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(when - now, kPaceSlice));
    }
}

void Shown(uint64_t& count, const char* prefix, const std::string& text)
{
    if (++count <= kShownDifferences)
        LOG("%s%s", prefix, text.c_str());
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
        recording->calls.size(), recording->started.c_str(), recording->program.c_str(), recording->engine.c_str(),
        options.replaySpeed > 0 ? "at the recorded pace" : "as fast as the engine takes the calls");
    if (!recording->ended)
        LOG("The recording has no end line: the session did not end normally; replaying the calls it holds");
    if (recording->skippedLines > 0)
        LOG("%llu lines of kinds this version does not know were skipped",
            static_cast<unsigned long long>(recording->skippedLines));

    SessionReplay replay(JixActiveBackend(), g_replayInterrupted);
    RunSummary::Replay counts;
    counts.calls = recording->calls.size();
    std::vector<SessionReplay::Difference> differences;
    const auto start = std::chrono::steady_clock::now();
    for (const RecordedCall& call : recording->calls) {
        if (options.replaySpeed > 0)
            WaitUntil(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(call.seconds / options.replaySpeed)));
        if (g_replayInterrupted.load())
            break;
        differences.clear();
        replay.Replay(call, differences);
        ++counts.replayed;
        for (const SessionReplay::Difference& d : differences) {
            if (d.moving && !options.replayStrict)
                Shown(counts.moving, "Moves with time: ", d.text);
            else
                Shown(counts.differences, "*** ", d.text);
        }
    }

    const bool interrupted = g_replayInterrupted.load();
    if (interrupted) {
        LOG("*** Interrupted: %llu of %llu calls replayed; aborting the engine and letting go of it",
            static_cast<unsigned long long>(counts.replayed), static_cast<unsigned long long>(counts.calls));
        JixActiveBackend().Abort();
        JixActiveBackend().Disconnect();
    }
    if (counts.moving > kShownDifferences)
        LOG("%llu more differences that move with time", static_cast<unsigned long long>(counts.moving - kShownDifferences));
    if (counts.differences > kShownDifferences)
        LOG("*** %llu more differences", static_cast<unsigned long long>(counts.differences - kShownDifferences));
    if (counts.differences > 0)
        LOG("*** The replay differed from the recording in %llu result%s", 
            static_cast<unsigned long long>(counts.differences), counts.differences == 1 ? "" : "s");
    else if (!interrupted)
        LOG("Every compared result matched the recording (%llu calls; %llu differences that move with time)",
            static_cast<unsigned long long>(counts.replayed), static_cast<unsigned long long>(counts.moving));
    if (summary != nullptr) {
        summary->SetReplay(counts);
        if (interrupted)
            summary->MarkInterrupted();
    }
    return counts.differences == 0 && !interrupted ? EXIT_OK : EXIT_RUN_FAILED;
}
