// Shared helpers of the simulated engine's tests: an installed engine,
// command buffers built word by word, and waiting on conditions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "sim/SimEngine.h"

namespace simtest {

using Words = std::vector<uint32_t>;

// A command buffer: identifier, word 1, parameters, then `payload` words of `fill`.
inline Words Cmd(uint32_t id, std::initializer_list<uint32_t> params = {}, size_t payload = 0, uint32_t fill = 0)
{
    Words w{id, static_cast<uint32_t>(params.size() + payload)};
    w.insert(w.end(), params);
    w.insert(w.end(), payload, fill);
    return w;
}

inline Words StartJob(uint32_t type = JT_FIFO, uint32_t width = 3507)
{
    return Cmd(PCMD_STARTJOB, {0x5555, type, RES_HIGH, width});
}
inline Words StartFdoc(uint32_t id) { return Cmd(PCMD_STARTFDOC, {id}); }
inline Words StartPdoc(uint32_t copies) { return Cmd(PCMD_STARTPDOC, {copies}); }
inline Words EndDoc() { return Cmd(PCMD_ENDDOC); }
inline Words EndJob() { return Cmd(PCMD_ENDJOB); }
// A 1-bpp PCMD_IMAGE of `width` x `rows` on `plane`, every pixel `ink`.
inline Words Image(uint32_t plane, uint32_t width, uint32_t rows, bool ink = true)
{
    const size_t perRow = (width + 31) / 32;
    return Cmd(PCMD_IMAGE, {plane, 0, 0, width}, perRow * rows, ink ? 0xFFFFFFFFu : 0u);
}

inline JixResult Lane(const Words& w, uint32_t lane = 1)
{
    const LaneOptions options = MakeLaneOptions(lane);
    return JixSendLaneCommand(w.data(), &options);
}

// Polls `condition` until it holds or `timeout` passes (a failure guard,
// never a way of letting time pass). For what threads of the test itself
// bring about; what the engine's workers bring about is waited for with
// SimEngine::WaitUntilSettled().
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The printer state from a status query, which leaves the completed ids
// for JixGetPrinterStatus.
inline uint32_t State()
{
    PrinterStatus s{};
    return JixQueryStatus(0, STATUS_PRINTER, &s, sizeof s) == RVAL_OK ? s.printerState : 0xFFFFFFFF;
}

// The text of a message line without its time stamp and source tag, as the
// log window shows it.
inline std::string Shown(const char* line)
{
    std::string text(line);
    const size_t first = text.find(' ');
    const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    return second == std::string::npos ? text : text.substr(second + 1);
}

inline std::vector<std::string> EngineMessages()
{
    std::vector<std::string> lines;
    char buffer[JIX_MESSAGE_SIZE];
    while (JixGetEngineMessage(buffer, sizeof buffer) == RVAL_OK)
        lines.push_back(Shown(buffer));
    return lines;
}

inline std::vector<std::string> LogMessages()
{
    std::vector<std::string> lines;
    char buffer[JIX_MESSAGE_SIZE];
    while (JixGetLogMessage(buffer, sizeof buffer) == RVAL_OK)
        lines.push_back(Shown(buffer));
    return lines;
}

// A configuration for tests: a fixed 100 ms print time, short delays, and
// a job that is "Ready" as soon as its work is done.
inline SimConfig TestConfig()
{
    SimConfig c;
    c.documentPrintMs = 100;
    c.connectMs = 10;
    c.headPowerUpMs = 50;
    c.abortBusyMs = 30;
    c.eepromMs = 40;
    c.cardBytesPerSecond = 1e6;
    c.startupMs = 10;
    c.readyGraceMs = 0;
    return c;
}

// Installs a simulated engine for the test and removes it afterwards.
class SimFixture : public ::testing::Test {
protected:
    // `manual`: the test moves time itself; otherwise time runs at `scale`.
    void Install(SimConfig config = TestConfig(), bool manual = true, double scale = 1.0)
    {
        clock_ = manual ? SimClock::Manual(scale) : SimClock::Real(scale);
        engine_ = std::make_shared<SimEngine>(std::move(config), clock_);
        JixInstallBackend(engine_);
    }
    void InstallConnected(SimConfig config = TestConfig(), bool manual = true, double scale = 1.0)
    {
        Install(std::move(config), manual, scale);
        ASSERT_EQ(JixConnect(), RVAL_OK);
        Advance(engine_->Config().connectMs);  // past the start-up
    }
    // Connected, with head power on and the heads ready: documents print.
    void InstallPowered(SimConfig config = TestConfig(), bool manual = true, double scale = 1.0)
    {
        InstallConnected(std::move(config), manual, scale);
        ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
        Advance(engine_->Config().headPowerUpMs);
        ASSERT_EQ(JixGetPrinterStatus()->headPower, 2u);
        EngineMessages();  // a test starts with no messages waiting
    }
    void TearDown() override
    {
        JixInstallBackend(nullptr);
        engine_.reset();
    }
    void Advance(double ms) { clock_->Advance(ms); }
    // Moves a manual clock on and waits until the engine's workers have
    // done what falls into that time.
    void AdvanceSettled(double ms)
    {
        clock_->Advance(ms);
        ASSERT_TRUE(engine_->WaitUntilSettled());
    }

    // Collects the completed ids of JixGetPrinterStatus until `count` came.
    std::vector<uint32_t> CollectIds(size_t count)
    {
        std::vector<uint32_t> ids;
        WaitUntil([&] {
            const PrinterStatus* s = JixGetPrinterStatus();
            ids.insert(ids.end(), s->completedDocIds, s->completedDocIds + s->completedDocCount);
            return ids.size() >= count;
        });
        return ids;
    }
    // The completed ids the workers have reported so far (after WaitUntilSettled).
    std::vector<uint32_t> TakeIds()
    {
        std::vector<uint32_t> ids;
        for (;;) {
            const PrinterStatus* s = JixGetPrinterStatus();
            if (s->completedDocCount == 0)
                return ids;
            ids.insert(ids.end(), s->completedDocIds, s->completedDocIds + s->completedDocCount);
        }
    }
    // A FIFO document of one small image.
    static void SendFdoc(uint32_t id, uint32_t lane = 1)
    {
        ASSERT_EQ(Lane(StartFdoc(id), lane), RVAL_OK);
        ASSERT_EQ(Lane(Image(lane, 32, 2), lane), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc(), lane), RVAL_OK);
    }

    std::shared_ptr<SimClock> clock_;
    std::shared_ptr<SimEngine> engine_;
};

}  // namespace simtest
