// The simulated engine driven through the library's operations: connection
// and printer states, abort, heads, parameters, signals, messages, status
// queries.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

class SimEngineTest : public SimFixture {};

TEST_F(SimEngineTest, PrinterStatesFollowConnectionJobAndDocuments)
{
    Install();
    EXPECT_EQ(State(), PS_DISCONNECTED);
    EXPECT_EQ(Lane(StartJob()), RVAL_NOTOPEN);

    ASSERT_EQ(JixConnect(), RVAL_OK);
    EXPECT_EQ(State(), PS_CONNECTED);
    Advance(10);
    EXPECT_EQ(State(), PS_IDLE);

    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_READY; }));

    ASSERT_EQ(Lane(StartFdoc(1000)), RVAL_OK);
    ASSERT_EQ(Lane(Image(1, 64, 8)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));
    Advance(99);
    EXPECT_EQ(State(), PS_PRINTING);  // 100 ms per document
    Advance(1);
    EXPECT_EQ(CollectIds(1), std::vector<uint32_t>{1000});
    EXPECT_EQ(State(), PS_READY);

    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_IDLE; }));
    EXPECT_EQ(JixGetPrinterStatus()->pccConnected[0], 0x3u);  // two PCCs
}

TEST_F(SimEngineTest, DisconnectIsRefusedWhileAJobIsOpen)
{
    InstallConnected();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_READY; }));
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(JixDisconnect(), RVAL_OK);
    EXPECT_EQ(State(), PS_DISCONNECTED);
    EXPECT_EQ(JixDisconnect(), RVAL_OK);  // letting go twice is harmless
}

TEST_F(SimEngineTest, AbortDropsTheJobAndIsBusyUntilCleanedUp)
{
    InstallConnected();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    for (uint32_t id = 1000; id < 1003; ++id) {
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(Image(1, 32, 4)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    }
    ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));

    JixAbort();
    EXPECT_NE(JixIsBusy() & 0xFF, 0u);
    EXPECT_EQ(Lane(StartJob()), RVAL_BUSY);
    Advance(30);  // the configured clean-up time
    EXPECT_EQ(JixIsBusy() & 0xFF, 0u);

    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    const PrinterStatus* s = JixGetPrinterStatus();
    EXPECT_EQ(s->printerState, PS_IDLE);
    EXPECT_EQ(s->completedDocCount, 0u);
    EXPECT_EQ(s->documentsToGo, 0);
    EXPECT_EQ(s->printCount1, 0);
    // The lane takes a new job after the abort.
    EXPECT_EQ(Lane(StartJob()), RVAL_OK);
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
}

// The program's shut-down: a disconnect refused while printing succeeds once
// the job has been aborted.
TEST_F(SimEngineTest, AbortLetsTheEngineDisconnect)
{
    InstallConnected();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
    JixAbort();
    ASSERT_TRUE(WaitUntil([] { return JixDisconnect() == RVAL_OK; }));
    EXPECT_EQ(State(), PS_DISCONNECTED);
}

TEST_F(SimEngineTest, HeadPowerComesUpAfterTheDelayAndShowsInTheRecords)
{
    SimConfig config = TestConfig();
    config.activeHeads = {0b0101};  // PCC 1: heads 1 and 3 active; PCC 2: all
    InstallConnected(config);

    const HeadStatus* h = JixGetHeadStatus(1, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->statusBits, HEAD_ACTIVE);
    EXPECT_EQ(h->headState, 0u);  // ST_OFF
    EXPECT_EQ(JixGetPrinterStatus()->headPower, 0u);

    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    EXPECT_EQ(JixGetPrinterStatus()->headPower, 1u);  // HDCs powered
    EXPECT_EQ(JixGetHeadStatus(1, 1)->statusBits & HEAD_READY, 0u);
    Advance(50);
    EXPECT_EQ(JixGetPrinterStatus()->headPower, 2u);  // heads powered
    h = JixGetHeadStatus(1, 1);
    EXPECT_EQ(h->statusBits, HEAD_ACTIVE | HEAD_READY);
    EXPECT_EQ(h->headState, 10u);  // ST_READY
    EXPECT_EQ(h->voltageState, 2u);  // VOLTAGE_READ_COMPLETE
    EXPECT_EQ(h->pccNumber, 1);
    EXPECT_EQ(h->headNumber, 1);
    EXPECT_NE(h->rawVoltages[0], 0);

    const HeadStatus* inactive = JixGetHeadStatus(1, 2);
    ASSERT_NE(inactive, nullptr);
    EXPECT_EQ(inactive->statusBits, 0u);
    EXPECT_EQ(inactive->headState, 2u);  // ST_NOTUSED
    EXPECT_EQ(JixGetHeadStatus(1, 5), nullptr);  // four heads per PCC
    EXPECT_EQ(JixGetHeadStatus(3, 1), nullptr);  // two PCCs

    ASSERT_EQ(JixSetHeadPower(0), RVAL_OK);
    EXPECT_EQ(JixGetHeadStatus(1, 1)->statusBits, HEAD_ACTIVE);
    EXPECT_EQ(JixSetHeadPower(2), RVAL_BADPARAM);
}

TEST_F(SimEngineTest, DocumentsWaitForTheHeadsToBeReady)
{
    InstallConnected();
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(7)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_READY; }));
    Advance(49);
    EXPECT_EQ(State(), PS_READY);  // heads not ready yet: nothing prints
    Advance(1);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));
    Advance(100);
    EXPECT_EQ(CollectIds(1), std::vector<uint32_t>{7});
}

TEST_F(SimEngineTest, SignalsAreRecordedPerHead)
{
    InstallConnected();
    ASSERT_EQ(JixSetSignal(0x0000000B, 200), RVAL_OK);                      // every head of every PCC
    ASSERT_EQ(JixSetSignal((2u << 16) | 0x0B | (3u << 8), 50), RVAL_OK);   // PCC 2, head 3
    EXPECT_EQ(engine_->Spits(1, 1), 200u);
    EXPECT_EQ(engine_->Spits(2, 3), 250u);
    EXPECT_EQ(engine_->Spits(2, 4), 200u);

    ASSERT_EQ(JixSetSignal(0x00020011, 1), RVAL_OK);  // tickle enable, PCC 2
    EXPECT_TRUE(engine_->TickleEnabled(2));
    EXPECT_FALSE(engine_->TickleEnabled(1));
    ASSERT_EQ(JixSetSignal(0x00010104, 1), RVAL_OK);  // output enable 1 of HDC 1
    ASSERT_EQ(JixSetSignal(0x00010100, 1), RVAL_OK);  // output value 1 of HDC 1
    EXPECT_EQ(JixGetPccStatus(1)->ioSignals, 0x1100u);
    EXPECT_EQ(engine_->SignalValue(0x00010100), 1u);
    EXPECT_EQ(engine_->SignalCount(0x0000000B), 1u);

    EXPECT_EQ(JixSetSignal(0x00030011, 1), RVAL_BADPARAM);  // no PCC 3
}

TEST_F(SimEngineTest, ProductDetectGatesThePdCounter)
{
    InstallConnected(TestConfig(), false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    for (uint32_t id : {1u, 2u}) {
        if (id == 2) {
            ASSERT_EQ(JixSetSignal(0x0001010F, 0), RVAL_OK);  // "Disable PD"
        }
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
        ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    }
    const PrinterStatus* s = JixGetPrinterStatus();
    EXPECT_EQ(s->printCount1, 2);
    EXPECT_EQ(s->pdCount1, 1);
}

TEST_F(SimEngineTest, ParametersAndStringsAreKeptPerAddress)
{
    InstallConnected();
    const uint32_t a = EngineAddress(1, 2, 3, 4);
    const uint32_t b = EngineAddress(2, 1, 1, 1);
    ASSERT_EQ(JixSetParamEx(a, 16, uint64_t{10} << 32 | 1234), RVAL_OK);
    ASSERT_EQ(JixSetParamEx(b, 16, 99), RVAL_OK);
    uint64_t value = 0;
    ASSERT_EQ(JixGetParamEx(a, 16, &value), RVAL_OK);
    EXPECT_EQ(value, uint64_t{10} << 32 | 1234);
    ASSERT_EQ(JixGetParamEx(b, 16, &value), RVAL_OK);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(JixSetParamEx(a, 16, uint64_t{5} << 32 | 1), RVAL_BADPARAM);  // divisor 5
    EXPECT_EQ(JixSetParamEx(EngineAddress(9), 16, 1), RVAL_BADPARAM);      // no PCC 9
    EXPECT_EQ(JixGetParamEx(a, 16, nullptr), RVAL_BADPARAM);
    ASSERT_EQ(JixReloadParamEx(16, 0), RVAL_OK);
    ASSERT_EQ(JixGetParamEx(a, 16, &value), RVAL_OK);
    EXPECT_EQ(value, 0u);

    ASSERT_EQ(JixSetStringEx(19, 1, "3,17,200", 0), RVAL_OK);
    char text[JIX_STRING_SIZE];
    ASSERT_EQ(JixGetStringEx(19, 1, text, sizeof text, 0), RVAL_OK);
    EXPECT_STREQ(text, "3,17,200");
    ASSERT_EQ(JixGetStringEx(19, 2, text, sizeof text, 0), RVAL_OK);
    EXPECT_STREQ(text, "");
    char small[4];
    ASSERT_EQ(JixGetStringEx(19, 1, small, sizeof small, 0), RVAL_OK);
    EXPECT_STREQ(small, "3,1");
    const std::string tooLong(JIX_STRING_SIZE, 'x');
    EXPECT_EQ(JixSetStringEx(19, 1, tooLong.c_str(), 0), RVAL_BADPARAM);
    EXPECT_EQ(JixSetStringEx(19, 1, nullptr, 0), RVAL_BADPARAM);
}

TEST_F(SimEngineTest, BitsPerPixelMustBeSupported)
{
    InstallConnected();  // mask: 1, 2 and 4 bits per pixel
    EXPECT_EQ(JixSetParam(CCP_BITS_PER_PIXEL, 2), RVAL_OK);
    EXPECT_EQ(JixGetPrinterStatus()->currentBpp, 2u);
    EXPECT_EQ(JixSetParam(CCP_BITS_PER_PIXEL, 3), RVAL_BADBITSPERPIXEL);
    EXPECT_EQ(JixSetParam(CCP_BITS_PER_PIXEL, 99), RVAL_BADBITSPERPIXEL);
    EXPECT_EQ(JixGetPrinterStatus()->currentBpp, 2u);
    EXPECT_EQ(JixSetParam(150, 1), RVAL_BADPARAM);  // no parameter 150
    // An image at 2 bpp has 16 pixels per word.
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    EXPECT_EQ(Lane(Cmd(PCMD_IMAGE, {1, 0, 0, 17}, 2)), RVAL_OK);
    EXPECT_EQ(Lane(Cmd(PCMD_IMAGE, {1, 0, 0, 17}, 3)), RVAL_BADPARAM);
}

TEST_F(SimEngineTest, StatusQueriesFillTheCallersBuffer)
{
    InstallConnected();
    PrinterStatus printer{};
    ASSERT_EQ(JixQueryStatus(0, STATUS_PRINTER, &printer, sizeof printer), RVAL_OK);
    EXPECT_EQ(printer.engineVersion, 312);
    EXPECT_EQ(printer.engineBuild, 7u);
    EXPECT_EQ(printer.pccsAttached, 2);
    EXPECT_EQ(printer.printerState, PS_IDLE);
    EXPECT_EQ(JixQueryStatus(0, STATUS_PRINTER, &printer, 100), RVAL_STRUCT_SIZE_MISMATCH);
    EXPECT_EQ(JixQueryStatus(0, STATUS_PRINTER, nullptr, sizeof printer), RVAL_BADPARAM);
    EXPECT_EQ(JixQueryStatus(0, 99, &printer, sizeof printer), RVAL_UNKNOWN_TYPE);

    PccStatus pcc{};
    ASSERT_EQ(JixQueryStatus(EngineAddress(2), STATUS_PCC, &pcc, sizeof pcc), RVAL_OK);
    EXPECT_EQ(pcc.statusBits >> 28, 2u);  // running
    EXPECT_EQ(JixQueryStatus(EngineAddress(255), STATUS_PCC, &pcc, sizeof pcc), RVAL_BADPARAM);

    PccSetup setup{};
    ASSERT_EQ(JixQueryStatus(EngineAddress(1), STATUS_PCC_SETUP, &setup, sizeof setup), RVAL_OK);
    EXPECT_EQ(setup.pccNumber, 1);
    EXPECT_EQ(setup.isMaster, 1);
    EXPECT_EQ(setup.baseXResolution, 600);
    JixSetParam(CCP_XRES_SCALE, 3u << 16 | 4);
    ASSERT_EQ(JixUpdateEncoderResolution(), RVAL_OK);
    ASSERT_EQ(JixQueryStatus(EngineAddress(1), STATUS_PCC_SETUP, &setup, sizeof setup), RVAL_OK);
    EXPECT_EQ(setup.jobXResolution, 450);

    HeadStatus head{};
    ASSERT_EQ(JixQueryStatus(EngineAddress(2, 3), STATUS_HEAD, &head, sizeof head), RVAL_OK);
    EXPECT_EQ(head.pccNumber, 2);
    EXPECT_EQ(head.headNumber, 3);  // one head per HDC
    EXPECT_EQ(JixQueryStatus(EngineAddress(2, 9), STATUS_HEAD, &head, sizeof head), RVAL_BADPARAM);

    const PrinterConfig* config = JixGetPrinterConfig();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->jobLaneCount, 1);
    EXPECT_EQ(config->bppByPlane[0], 1);
}

TEST_F(SimEngineTest, RecordPointersAreStablePerThread)
{
    InstallConnected();
    const HeadStatus* one = JixGetHeadStatus(1, 1);
    const HeadStatus* two = JixGetHeadStatus(1, 2);
    EXPECT_NE(one, two);
    EXPECT_EQ(one->headNumber, 1);  // not overwritten by the second call
    EXPECT_EQ(JixGetHeadStatus(1, 1), one);

    const PrinterStatus* mine = JixGetPrinterStatus();
    const PrinterStatus* theirs = nullptr;
    std::thread([&] { theirs = JixGetPrinterStatus(); }).join();
    EXPECT_NE(mine, theirs);
}

TEST_F(SimEngineTest, MessagesCarryATimeStampAndSourceBeforeTheText)
{
    InstallConnected();
    ASSERT_EQ(JixSendMonitorCommand(2), RVAL_OK);
    char line[JIX_MESSAGE_SIZE];
    std::vector<std::string> shown;
    while (JixGetEngineMessage(line, sizeof line) == RVAL_OK) {
        // "13:05:09.042 Engine: text"
        ASSERT_GE(std::strlen(line), 22u);
        EXPECT_EQ(line[2], ':');
        EXPECT_EQ(line[8], '.');
        EXPECT_EQ(std::string(line + 12, 9), " Engine: ");
        shown.push_back(Shown(line));
    }
    EXPECT_EQ(shown.back(), "monitor application: Hide");
    EXPECT_EQ(JixGetEngineMessage(line, sizeof line), RVAL_EMPTY);
    EXPECT_EQ(JixGetEngineMessage(nullptr, 256), RVAL_BADPARAM);
    EXPECT_EQ(JixSendMonitorCommand(7), RVAL_BADPARAM);

    const auto log = LogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("connected to the simulated engine"), std::string::npos);
}

TEST_F(SimEngineTest, MessageQueuesAreBoundedAndReportWhatWasLost)
{
    InstallConnected();
    for (int i = 0; i < 1100; ++i)
        JixSendMonitorCommand(1);
    const auto lines = EngineMessages();
    EXPECT_LE(lines.size(), 1025u);
    EXPECT_NE(lines.back().find("messages lost"), std::string::npos) << lines.back();
}

TEST_F(SimEngineTest, StepperMoveReturnsWhenTheMoveHasEnded)
{
    InstallConnected();
    const uint32_t control = 100 | 0x800 | (200u << 16);  // 100 Hz, stepper 1, 200 steps: 2 s
    std::atomic<JixResult> result{RVAL_FAULT};
    std::atomic<bool> done{false};
    std::thread mover([&] {
        result = JixMoveStepper(1, 1, control);
        done = true;
    });
    double advanced = 0;
    ASSERT_TRUE(WaitUntil([&] {
        if (done)
            return true;
        Advance(100);
        advanced += 100;
        return false;
    }));
    mover.join();
    EXPECT_GE(advanced, 2000);
    EXPECT_EQ(result.load(), RVAL_OK);
    EXPECT_EQ(engine_->StepperPosition(), 200);
    ASSERT_EQ(JixGoHome(), RVAL_OK);
    EXPECT_EQ(engine_->StepperPosition(), 0);
    EXPECT_EQ(JixMoveStepper(1, 1, 100 | (5u << 16)), RVAL_BADPARAM);    // no stepper enabled
    EXPECT_EQ(JixMoveStepper(1, 1, 0x800 | (5u << 16)), RVAL_BADPARAM);  // rate 0
}

TEST_F(SimEngineTest, AbortStopsAStepperMove)
{
    InstallConnected();
    std::atomic<JixResult> result{RVAL_OK};
    std::thread mover([&] { result = JixMoveStepper(1, 1, 1 | 0x800 | (60000u << 16)); });
    ASSERT_TRUE(WaitUntil([&] {
        JixAbort();
        return result != RVAL_OK;
    }));
    mover.join();
    EXPECT_EQ(result.load(), RVAL_ABORTED);
}

TEST_F(SimEngineTest, WaveformsAreWrittenAtTheNextHeadPowerOn)
{
    InstallConnected();  // HT_K600 heads keep waveforms
    EXPECT_EQ(JixGetHeadStatus(1, 1)->waveformStateA, 0u);  // WAVE_DOWNLOAD_IDLE
    EXPECT_EQ(JixLoadWaveformFile(0, 0, 1, "/no/such/waveform.txt", 0), RVAL_NOFILE);
    const std::string file = std::string(PROBIX_FIXTURES) + "/README.md";
    ASSERT_EQ(JixLoadWaveformFile(0, 0, 1, file.c_str(), 0), RVAL_OK);
    EXPECT_EQ(JixGetHeadStatus(1, 1)->waveformStateA, 1u);  // WAVE_WRITE_PENDING
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    Advance(50);  // heads ready: the download starts
    EXPECT_EQ(JixGetHeadStatus(1, 1)->waveformStateA, 3u);  // WAVE_WRITING
    Advance(2000);
    EXPECT_EQ(JixGetHeadStatus(1, 1)->waveformStateA, 8u);  // WAVE_COMPLETE

    EXPECT_EQ(JixUpdateWaveform(1, 1, "wrong"), RVAL_BADPARAM);
    ASSERT_EQ(JixUpdateWaveform(1, 1, SimEngine::kWaveformAccess), RVAL_OK);
    EXPECT_EQ(JixGetHeadStatus(1, 1)->waveformStateB, 3u);
}

TEST_F(SimEngineTest, PrintEngineStartsOnceAndStops)
{
    Install();
    EXPECT_EQ(JixStartPrintEngine(0), RVAL_OK);
    EXPECT_EQ(JixStartPrintEngine(0), RVAL_ENGINE_RUNNING);
    EXPECT_EQ(JixStopPrintEngine(0), RVAL_OK);
    EXPECT_EQ(JixStopPrintEngine(1), RVAL_BADSEQ);
}

TEST_F(SimEngineTest, ProductDetectQueueMessagesCountDetects)
{
    InstallConnected();
    const uint32_t start[] = {1000, 0x1000000, 3, 5, 200};
    ASSERT_EQ(JixSendMessage(start, 5), RVAL_OK);
    Advance(450);
    EXPECT_EQ(JixGetPrinterStatus()->pdCount1, 2);
    const uint32_t stop[] = {1000, 0x1000000, 4};
    ASSERT_EQ(JixSendMessage(stop, 3), RVAL_OK);
    Advance(2000);
    EXPECT_EQ(JixGetPrinterStatus()->pdCount1, 2);
    const uint32_t mpc[] = {1001, EngineAddress(1), 0x04030201};
    EXPECT_EQ(JixSendMessage(mpc, 3), RVAL_OK);
    EXPECT_EQ(JixSendMessage(mpc, 1), RVAL_BADPARAM);
    const uint32_t unknown[] = {77, 0};
    EXPECT_EQ(JixSendMessage(unknown, 2), RVAL_BADPARAM);
}

}  // namespace
