// A whole command script run against the simulated engine on its manual
// clock. The fuzz build bounds what a script may take (see README.md):
// - every WAIT moves the manual clock by its time at once (a script's own
//   limit is 10 s a WAIT), so no wait takes real time;
// - a run is asked to abort after kLineBudget looks at the abort flag (the
//   script looks once before each line and once per poll of a WAIT for a
//   printer state), which bounds LOOP counts and state waits alike;
// - a command for a full lane waits for room at most kFullRetries moves of
//   the clock, and the engine's lanes hold kQueueCommands commands each, so
//   that a script meets a full lane well within its budget.
// Image names cannot leave the script's folder: every '/' of the input is
// read as '_'. The folder holds two small images for the IMAGE lines to
// name (a name is tried in the working folder first, as in every run: run
// the target from a folder of its own).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "engine/Printer.h"
#include "job/scripts/CommandScript.h"
#include "job/scripts/IScriptCtrl.h"
#include "sim/SimEngine.h"

namespace {

constexpr uint32_t kLineBudget = 300;
constexpr uint32_t kFullRetries = 10;
constexpr double kFullRetryMs = 10;
constexpr uint32_t kQueueCommands = 32;
constexpr uint32_t kLane = 1;

// The print thread's side of a run, on the fuzzer's own thread.
class SimScriptCtrl final : public IScriptCtrl {
public:
    SimScriptCtrl(SimClock& clock, SimEngine& engine) : clock_(clock), engine_(engine) {}

    // A full lane gains room only as engine time moves, and the engine waits
    // a moment in real time for room at every offer to a full lane: the clock
    // is moved before the offer instead, so only a lane still full after all
    // the retries costs that wait.
    JixResult SendCommand(const uint32_t* buffer) override
    {
        const LaneOptions options = MakeLaneOptions(kLane);
        uint32_t moves = 0;
        for (;;) {
            for (; moves < kFullRetries && LaneFull(); ++moves)
                Move(kFullRetryMs);
            const JixResult r = JixSendLaneCommand(buffer, &options);
            if (r != RVAL_FULL || moves == kFullRetries)
                return r;
            Move(kFullRetryMs);
            ++moves;
        }
    }
    bool IsBusy() override { return JixIsBusy() != RVAL_OK; }
    bool IsAbortRequested() override { return ++looks_ > kLineBudget; }
    bool IsStopRequested() override { return false; }
    bool Pause(uint32_t ms) override
    {
        Move(ms);
        return looks_ <= kLineBudget;
    }

private:
    // Whether the lane holds all the commands it can, once its worker has
    // caught up (it only ever takes commands out).
    bool LaneFull()
    {
        if (engine_.LaneStatus(kLane).queuedCommands < kQueueCommands)
            return false;
        fuzz::Require(engine_.WaitUntilSettled(), "the engine settles");
        return engine_.LaneStatus(kLane).queuedCommands >= kQueueCommands;
    }

    void Move(double ms)
    {
        clock_.Advance(ms);
        fuzz::Require(engine_.WaitUntilSettled(), "the engine settles");
    }

    SimClock& clock_;
    SimEngine& engine_;
    uint32_t looks_ = 0;
};

// The run's folder with the images a script may name, made once.
const std::string& RunFolder()
{
    static const std::string folder = [] {
        const std::string f = fuzz::ScratchFolder();
        for (const char* name : {"mono-40x10.bmp", "pal4-15x9.bmp"})
            std::filesystem::copy_file(std::string(PROBIX_FIXTURES) + "/" + name, f + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    RunFolder();
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text)
        if (c == '/')
            c = '_';
    const std::string path = fuzz::WriteScratch("run.txt", reinterpret_cast<const uint8_t*>(text.data()), text.size());

    SimConfig config;
    config.documentPrintMs = 20;
    config.connectMs = 1;
    config.headPowerUpMs = 5;
    config.abortBusyMs = 5;
    config.startupMs = 1;
    config.readyGraceMs = 0;
    config.jobLanes = 2;
    config.queueCommands = kQueueCommands;
    const std::shared_ptr<SimClock> clock = SimClock::Manual(1.0);
    const auto engine = std::make_shared<SimEngine>(config, clock);
    JixInstallBackend(engine);
    fuzz::Require(Printer::Instance().Connect() == RVAL_OK, "the engine connects");
    clock->Advance(config.connectMs);
    {
        SimScriptCtrl ctrl(*clock, *engine);
        CommandScript script(path, 1, ctrl);
        (void)script.Run();
    }
    Printer::Instance().Disconnect();
    JixInstallBackend(nullptr);
    return 0;
}
