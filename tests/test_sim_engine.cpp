// The simulated engine driven through the library's operations: connection
// and printer states, abort, heads and head power, parameters, signals,
// messages, status queries, readings over time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

class SimEngineTest : public SimFixture {};

// The printer state over a job's life, all on the manual clock: a job
// starts up (busy), prints while it has work and for the grace time after,
// is ready once dry, and idle once ended.
TEST_F(SimEngineTest, PrinterStatesFollowConnectionJobAndDocuments)
{
    SimConfig config = TestConfig();
    config.readyGraceMs = 1000;
    Install(config);
    EXPECT_EQ(State(), PS_DISCONNECTED);
    EXPECT_EQ(Lane(StartJob()), RVAL_NOTOPEN);

    ASSERT_EQ(JixConnect(), RVAL_OK);
    EXPECT_EQ(State(), PS_CONNECTED);
    Advance(10);
    EXPECT_EQ(State(), PS_IDLE);
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    Advance(50);

    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    EXPECT_EQ(State(), PS_STARTUP);
    EXPECT_NE(JixIsBusy() & 0xFF, 0u);
    Advance(10);  // the start-up
    EXPECT_EQ(JixIsBusy() & 0xFF, 0u);
    EXPECT_EQ(State(), PS_PRINTING);  // the grace time after the start
    Advance(999);
    EXPECT_EQ(State(), PS_PRINTING);
    Advance(1);
    EXPECT_EQ(State(), PS_READY);

    ASSERT_EQ(Lane(StartFdoc(1000)), RVAL_OK);
    EXPECT_EQ(State(), PS_PRINTING);  // a document being sent is work
    ASSERT_EQ(Lane(Image(1, 64, 8)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    AdvanceSettled(99);
    EXPECT_EQ(JixGetHeadStatus(1, 1)->headState, 13u);  // ST_RUNNING
    EXPECT_TRUE(TakeIds().empty());                      // 100 ms per document
    AdvanceSettled(1);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{1000});
    EXPECT_EQ(State(), PS_PRINTING);
    Advance(999);
    EXPECT_EQ(State(), PS_PRINTING);
    Advance(1);
    EXPECT_EQ(State(), PS_READY);

    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    EXPECT_EQ(State(), PS_IDLE);  // nothing left to print: the job is over at once
    EXPECT_EQ(JixGetPrinterStatus()->pccConnected[0], 0x3u);  // two PCCs
}

// The grace time bridges gaps a sender leaves, which a faster simulated
// system does not shorten: it is the engine clock's time, unscaled.
TEST_F(SimEngineTest, TheGraceTimeIsNotScaledWithTheSystem)
{
    SimConfig config = TestConfig();
    config.readyGraceMs = 1000;
    InstallPowered(config, true, 0.5);  // simulated time runs twice as fast
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    Advance(10);                          // the start-up, 5 ms of clock time
    EXPECT_EQ(State(), PS_PRINTING);
    Advance(1998);
    EXPECT_EQ(State(), PS_PRINTING);
    Advance(2);
    EXPECT_EQ(State(), PS_READY);
}

TEST_F(SimEngineTest, AnEndedJobIsIdleOnceItsLastDocumentHasPrinted)
{
    InstallPowered();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    SendFdoc(1);
    SendFdoc(2);
    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
    AdvanceSettled(10 + 199);  // start-up, then the documents print one after the other
    EXPECT_EQ(State(), PS_PRINTING);
    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 1);
    AdvanceSettled(1);
    EXPECT_EQ(State(), PS_IDLE);
    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 2);
    EXPECT_EQ(JixDisconnect(), RVAL_OK);
}

TEST_F(SimEngineTest, DisconnectIsRefusedWhileAJobIsOpen)
{
    InstallConnected();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
    AdvanceSettled(10);
    EXPECT_EQ(State(), PS_READY);
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(JixDisconnect(), RVAL_OK);
    EXPECT_EQ(State(), PS_DISCONNECTED);
    EXPECT_EQ(JixDisconnect(), RVAL_OK);  // letting go twice is harmless
}

TEST_F(SimEngineTest, AbortDropsTheJobAndIsBusyUntilCleanedUp)
{
    InstallPowered();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    for (uint32_t id = 1000; id < 1003; ++id)
        SendFdoc(id);
    AdvanceSettled(50);
    EXPECT_EQ(State(), PS_PRINTING);

    JixAbort();
    EXPECT_NE(JixIsBusy() & 0xFF, 0u);
    EXPECT_EQ(Lane(StartJob()), RVAL_BUSY);
    EXPECT_EQ(State(), PS_IDLE);
    Advance(30);  // the configured clean-up time
    EXPECT_EQ(JixIsBusy() & 0xFF, 0u);

    ASSERT_TRUE(engine_->WaitUntilSettled());
    const PrinterStatus* s = JixGetPrinterStatus();
    EXPECT_EQ(s->printerState, PS_IDLE);
    EXPECT_EQ(s->completedDocCount, 0u);
    EXPECT_EQ(s->documentsToGo, 0);
    EXPECT_EQ(s->printCount1, 0);
    // The lane takes a new job after the abort.
    EXPECT_EQ(Lane(StartJob()), RVAL_OK);
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
}

// A start job offered while the engine aborts is refused, never accepted
// into a lane the abort has already emptied, where it would outlive it.
TEST_F(SimEngineTest, AStartJobSentDuringAnAbortDoesNotOutliveIt)
{
    InstallConnected();
    struct Sender {
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> busy{0};
        std::thread thread;
        ~Sender()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } sender;
    sender.thread = std::thread([&sender] {
        const Words job = StartJob();
        while (!sender.stop)
            if (Lane(job) == RVAL_BUSY)
                ++sender.busy;
    });
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        ASSERT_TRUE(WaitUntil([this] { return engine_->LaneStatus(1).inJob; }));
        const uint64_t before = sender.busy.load();
        JixAbort();
        // Once the sender has been answered "busy", no send of its own is
        // still under way.
        ASSERT_TRUE(WaitUntil([&] { return sender.busy.load() > before; }));
        EXPECT_FALSE(engine_->LaneStatus(1).inJob) << "round " << round;
        Advance(30);  // the abort is over: the sender's next job gets in
    }
}

// The program's shut-down: a disconnect refused while printing succeeds once
// the job has been aborted.
TEST_F(SimEngineTest, AbortLetsTheEngineDisconnect)
{
    InstallPowered();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    SendFdoc(1);
    AdvanceSettled(20);
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);
    JixAbort();
    ASSERT_TRUE(engine_->WaitUntilSettled());
    EXPECT_EQ(JixDisconnect(), RVAL_OK);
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
    SendFdoc(7);
    AdvanceSettled(49);
    EXPECT_EQ(State(), PS_PRINTING);                    // work waits...
    EXPECT_EQ(JixGetHeadStatus(1, 1)->headState, 4u);  // ... for the heads: ST_HDPWRWAIT
    AdvanceSettled(1);
    EXPECT_EQ(JixGetHeadStatus(1, 1)->headState, 13u);  // ST_RUNNING
    AdvanceSettled(100);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{7});
}

// Without head power nothing prints: the document waits, with a message,
// and prints once the heads are ready.
TEST_F(SimEngineTest, DocumentsWaitForHeadPowerAndAreNotLost)
{
    InstallConnected();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    SendFdoc(7);
    AdvanceSettled(10000);
    EXPECT_EQ(State(), PS_PRINTING);
    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 0);
    EXPECT_EQ(JixGetPrinterStatus()->documentsToGo, 1);
    const auto waiting = EngineMessages();
    // The message says how to switch the power on.
    EXPECT_NE(std::find(waiting.begin(), waiting.end(),
                        "document 7 on lane 1 waits for head power; switch it on with JixSetHeadPower(1): \"Start "
                        "Job\" on the Job page, or SETHEADPWR,1 in a script"),
              waiting.end());

    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    AdvanceSettled(50 + 99);
    EXPECT_TRUE(TakeIds().empty());
    AdvanceSettled(1);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{7});
    EXPECT_EQ(JixGetPrinterStatus()->documentsToGo, 0);
}

// Head power going off lets the print under way finish; what has not
// started waits for the power to come back.
TEST_F(SimEngineTest, HeadPowerOffHoldsThePrintsNotYetStarted)
{
    InstallPowered();
    ASSERT_EQ(Lane(StartJob(JT_PRELOAD)), RVAL_OK);
    ASSERT_EQ(Lane(StartPdoc(3)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    AdvanceSettled(10 + 150);  // start-up, the first copy and half the second
    ASSERT_EQ(JixSetHeadPower(0), RVAL_OK);
    AdvanceSettled(1000);
    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 2);  // the second copy finished
    EXPECT_EQ(JixGetPrinterStatus()->copiesToGo, 1);
    EXPECT_EQ(State(), PS_PRINTING);

    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    AdvanceSettled(50 + 99);
    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 2);
    AdvanceSettled(1);
    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 3);
    EXPECT_EQ(JixGetPrinterStatus()->copiesToGo, 0);
}

// Time moved on before the worker reached a document still counts for it,
// and a single thread sees a start-up end.
TEST_F(SimEngineTest, TimeMovedOnBeforeTheWorkerGetsThereCounts)
{
    InstallPowered();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    Advance(10);
    for (uint32_t id = 1; id <= 20; ++id) {
        SendFdoc(id);
        Advance(100);  // the worker may not even have taken the document yet
    }
    ASSERT_TRUE(engine_->WaitUntilSettled());
    EXPECT_EQ(engine_->LaneStatus(1).printCount, 20);
    EXPECT_EQ(TakeIds().size(), 20u);

    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    EXPECT_NE(JixIsBusy() & 0xFF, 0u);
    Advance(10);
    EXPECT_EQ(JixIsBusy() & 0xFF, 0u);
}

TEST_F(SimEngineTest, SignalsAreRecordedPerHead)
{
    InstallPowered();
    ASSERT_EQ(JixSetSignal(0x0000000B, 200), RVAL_OK);                      // every head of every PCC
    ASSERT_EQ(JixSetSignal((2u << 16) | 0x0B | (3u << 8), 50), RVAL_OK);   // PCC 2, head 3
    EXPECT_EQ(engine_->Spits(1, 1), 200u);
    EXPECT_EQ(engine_->Spits(2, 3), 250u);
    EXPECT_EQ(engine_->Spits(2, 4), 200u);

    ASSERT_EQ(JixSetSignal(0x00020011, 1), RVAL_OK);  // tickle enable, PCC 2
    EXPECT_TRUE(engine_->TickleEnabled(2));
    EXPECT_FALSE(engine_->TickleEnabled(1));
    EXPECT_EQ(engine_->SignalValue(0x00020011), 1u);
    EXPECT_EQ(engine_->SignalCount(0x0000000B), 1u);

    EXPECT_EQ(JixSetSignal(0x00030011, 1), RVAL_BADPARAM);  // no PCC 3
}

// Only heads with power spit; a spit that reaches none is refused and the
// engine says why.
TEST_F(SimEngineTest, SpitsNeedHeadPower)
{
    SimConfig config = TestConfig();
    config.activeHeads = {0b0001};  // PCC 1: head 1 only
    InstallConnected(config);
    const uint32_t head2 = (1u << 16) | (2u << 8) | 0x0B;
    EXPECT_EQ(JixSetSignal(0x0000000B, 200), RVAL_BADSEQ);
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    EXPECT_EQ(JixSetSignal(0x0000000B, 200), RVAL_BADSEQ);
    Advance(50);
    EXPECT_EQ(JixSetSignal(head2, 200), RVAL_BADSEQ);  // not an active head
    ASSERT_EQ(JixSetSignal(0x0000000B, 200), RVAL_OK);
    ASSERT_EQ(JixSetHeadPower(0), RVAL_OK);
    EXPECT_EQ(JixSetSignal(0x0000000B, 200), RVAL_BADSEQ);

    EXPECT_EQ(engine_->Spits(1, 1), 200u);
    EXPECT_EQ(engine_->Spits(1, 2), 0u);
    EXPECT_EQ(engine_->Spits(2, 1), 200u);
    EXPECT_EQ(engine_->SignalCount(0x0000000B), 1u);  // refused spits are not signals set
    const auto messages = EngineMessages();
    const auto has = [&](const char* text) { return std::find(messages.begin(), messages.end(), text) != messages.end(); };
    EXPECT_TRUE(has("*** spit refused (signal 0x0000000B): head power is off; switch it on with JixSetHeadPower(1): "
                    "\"Start Job\" on the Job page, or SETHEADPWR,1 in a script"));
    EXPECT_TRUE(has("*** spit refused (signal 0x0000000B): the heads are still powering up"));
    EXPECT_TRUE(has("*** spit refused (signal 0x0001020B): no active head is ready at that address"));
}

// The GPIO outputs of every HDC the Status page offers (1 to 8) reach the
// PCC's IO signals: four bits per HDC, an output showing while enabled and 1.
TEST_F(SimEngineTest, GpioOutputsOfEveryHdcShowInTheIoSignals)
{
    InstallConnected();
    for (uint32_t hdc = 1; hdc <= 8; ++hdc) {
        SCOPED_TRACE("HDC " + std::to_string(hdc));
        const uint32_t b = (1u << 16) | (hdc << 8);
        ASSERT_EQ(JixSetSignal(b + 4 + 1, 1), RVAL_OK);  // enable output 2
        ASSERT_EQ(JixSetSignal(b + 1, 1), RVAL_OK);      // output 2 high
        ASSERT_EQ(JixSetSignal(b + 2, 1), RVAL_OK);      // output 3 high, not enabled
        EXPECT_EQ(engine_->GpioOutputs(1, hdc), 0x26u);
        EXPECT_EQ(JixGetPccStatus(1)->ioSignals >> (4 * (hdc - 1)) & 0xF, 0x2u);
    }
    EXPECT_EQ(JixGetPccStatus(1)->ioSignals, 0x22222222u);
    EXPECT_EQ(JixGetPccStatus(2)->ioSignals, 0u);
    // HDC 0 sets an output on every HDC of the PCC.
    ASSERT_EQ(JixSetSignal((1u << 16) | 1, 0), RVAL_OK);
    EXPECT_EQ(JixGetPccStatus(1)->ioSignals, 0u);
}

TEST_F(SimEngineTest, ProductDetectGatesThePdCounter)
{
    InstallPowered(TestConfig(), false, 0.0);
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

// On the manual clock the move takes its time on the clock itself: the
// caller, waiting in the call, could not move it on.
TEST_F(SimEngineTest, StepperMoveReturnsWhenTheMoveHasEnded)
{
    InstallConnected();
    const uint32_t control = 100 | 0x800 | (200u << 16);  // 100 Hz, stepper 1, 200 steps: 2 s
    const SimClock::Micros before = clock_->Now();
    EXPECT_EQ(JixMoveStepper(1, 1, control), RVAL_OK);
    EXPECT_EQ(clock_->Now() - before, 2000000);
    EXPECT_EQ(engine_->StepperPosition(), 200);
    EXPECT_EQ(JixMoveStepper(1, 1, control | 0x400), RVAL_OK);  // back
    EXPECT_EQ(engine_->StepperPosition(), 0);
    ASSERT_EQ(JixMoveStepper(1, 1, control), RVAL_OK);
    ASSERT_EQ(JixGoHome(), RVAL_OK);
    EXPECT_EQ(engine_->StepperPosition(), 0);
    EXPECT_EQ(JixMoveStepper(1, 1, 100 | (5u << 16)), RVAL_BADPARAM);    // no stepper enabled
    EXPECT_EQ(JixMoveStepper(1, 1, 0x800 | (5u << 16)), RVAL_BADPARAM);  // rate 0
}

TEST_F(SimEngineTest, AbortStopsAStepperMove)
{
    InstallConnected(TestConfig(), false, 1.0);
    std::atomic<JixResult> result{RVAL_OK};
    std::thread mover([&] { result = JixMoveStepper(1, 1, 1 | 0x800 | (60000u << 16)); });  // 1 Hz: 16 hours
    const bool stopped = WaitUntil([&] {
        JixAbort();
        return result != RVAL_OK;
    });
    mover.join();
    EXPECT_TRUE(stopped);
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
    EngineMessages();
    const uint32_t start[] = {1000, 0x1000000, 3, 5, 200};
    ASSERT_EQ(JixSendMessage(start, 5), RVAL_OK);
    Advance(450);
    EXPECT_EQ(JixGetPrinterStatus()->pdCount1, 2);
    const uint32_t stop[] = {1000, 0x1000000, 4};
    ASSERT_EQ(JixSendMessage(stop, 3), RVAL_OK);
    Advance(2000);
    EXPECT_EQ(JixGetPrinterStatus()->pdCount1, 2);
    const uint32_t external[] = {1000, 0x1000000, 9, 7, 50};
    ASSERT_EQ(JixSendMessage(external, 5), RVAL_OK);
    EXPECT_EQ(EngineMessages(), (std::vector<std::string>{
                                    "product detect queue started: 5 detects, one every 200 ms, internal trigger",
                                    "product detect queue stopped after 2 of 5 detects",
                                    "product detect queue started: 7 detects, one every 50 ms, external trigger"}));
    const uint32_t noCount[] = {1000, 0x1000000, 1};
    EXPECT_EQ(JixSendMessage(noCount, 3), RVAL_BADPARAM);
    const uint32_t unknown[] = {77, 0};
    EXPECT_EQ(JixSendMessage(unknown, 2), RVAL_BADPARAM);
}

// Every MPC message shows as engine messages with its id, address and every
// payload byte, however long it is.
TEST_F(SimEngineTest, MpcMessagesShowEveryPayloadByte)
{
    InstallConnected();
    EngineMessages();
    const uint32_t three[] = {1001, EngineAddress(1), 0x000A0201};
    ASSERT_EQ(JixSendMessage(three, 3), RVAL_OK);
    const uint32_t empty[] = {1002, EngineAddress(1)};
    ASSERT_EQ(JixSendMessage(empty, 2), RVAL_OK);
    EXPECT_EQ(EngineMessages(), (std::vector<std::string>{
                                    "MPC message 1001 to 0x01000000, 4 payload bytes: 01 02 0A 00",
                                    "MPC message 1002 to 0x01000000, 0 payload bytes"}));

    std::vector<uint32_t> longest{1001, EngineAddress(1)};
    for (uint32_t w = 0; w < 64; ++w)
        longest.push_back(0x03020100u + 0x04040404u * w);  // bytes 0, 1, 2, ... 255
    ASSERT_EQ(JixSendMessage(longest.data(), static_cast<uint32_t>(longest.size())), RVAL_OK);
    std::string bytes;
    for (const std::string& line : EngineMessages()) {
        EXPECT_EQ(line.rfind("MPC message 1001", 0), 0u) << line;
        bytes += line.substr(line.find(':') + 1);
    }
    std::string expected;
    char hex[4];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        expected += hex;
    }
    EXPECT_EQ(bytes, expected);

    longest.push_back(0);
    EXPECT_EQ(JixSendMessage(longest.data(), static_cast<uint32_t>(longest.size())), RVAL_BADPARAM);
    EXPECT_EQ(JixSendMessage(three, 1), RVAL_BADPARAM);
}

// Readings follow the clock: heads warm up with the power and cool down
// without, voltages ripple around their values, and the same clock gives
// the same readings every time.
TEST_F(SimEngineTest, ReadingsMoveWithTimeAndRepeatOnTheManualClock)
{
    SimConfig config = TestConfig();
    config.rawVoltages.fill(0);
    config.rawVoltages[0] = -15;
    config.rawVoltages[5] = 2000000000;
    config.rawVoltages[31] = 7;
    const auto run = [&] {
        std::vector<HeadStatus> readings;
        InstallConnected(config);
        EXPECT_EQ(JixSetHeadPower(1), RVAL_OK);
        for (int step = 0; step < 12; ++step) {
            Advance(5000);
            if (step == 8) {
                EXPECT_EQ(JixSetHeadPower(0), RVAL_OK);
            }
            readings.push_back(*JixGetHeadStatus(1, 2));
        }
        TearDown();
        return readings;
    };
    const std::vector<HeadStatus> first = run();
    const std::vector<HeadStatus> again = run();
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(std::memcmp(&first[i], &again[i], sizeof(HeadStatus)), 0) << "reading " << i;

    // Warmer with every step while powered (near 42 degrees after 40 s) ...
    EXPECT_LT(first[0].temperature1, first[3].temperature1);
    EXPECT_LT(first[3].temperature1, first[7].temperature1);
    EXPECT_NEAR(first[7].temperature1, 24 + 18, 3);
    // ... and cooler again once the power is off.
    EXPECT_LT(first[11].temperature1, first[7].temperature1 - 3);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(first[i].rawVoltages[0], -15, 1);
        EXPECT_NEAR(first[i].rawVoltages[5], 2000000000, 1);
        EXPECT_NEAR(first[i].rawVoltages[31], 7, 1);
        EXPECT_EQ(first[i].rawVoltages[1], 0);  // a channel without a value gives no reading
    }
    bool moved = false;
    for (size_t i = 1; i < 8; ++i)
        moved = moved || first[i].rawVoltages[0] != first[0].rawVoltages[0] || first[i].headVoltage != first[0].headVoltage;
    EXPECT_TRUE(moved);
    EXPECT_EQ(first[11].rawVoltages[0], 0);  // no power, no reading
}

}  // namespace
