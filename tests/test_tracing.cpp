// The engine call recorder: exact trace lines for a scripted engine.
#include <gtest/gtest.h>
#include <json/json.h>
#include <zlib.h>

#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeJixBackend.h"
#include "GateTestSupport.h"
#include "base/LogBase.h"
#include "base/OutputFailures.h"
#include "engine/Commands.h"
#include "engine/TraceRecord.h"
#include "engine/TracingBackend.h"

namespace {

// Puts a TracingBackend between the test and a FakeJixBackend, makes engine calls through it and
// reads the trace file back. The tracer passes a call on, returns the fake's answer and writes a
// JSON line with a running number. Two kinds of call differ: polling is left out unless asked for,
// and repeated lane commands answered RVAL_FULL are gathered into one line, which is held back
// until another line or the closing of the tracer. Tests therefore set the fake's answer before
// the call and, where a run may be pending, close the tracer before reading.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// zlib's CRC-32 over the words' bytes, least significant byte first.
uint32_t LittleEndianCrc(const std::vector<uint32_t>& words)
{
    // The bytes are taken out by shifts, so the sum doesn't depend on the host's byte order: the
    // word 1 gives 01 00 00 00.
    std::vector<unsigned char> bytes;
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(w >> shift));
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Joins at most limit words with commas, as the trace shortens its word list.
std::string JoinWords(const std::vector<uint32_t>& words, size_t limit)
{
    std::string out;
    for (size_t i = 0; i < words.size() && i < limit; ++i)
        out += (i ? "," : "") + std::to_string(words[i]);
    return out;
}

// A separate parser checks the syntax, because a comparison with a hand-written line would also
// accept a mistake made in both.
bool IsJsonObject(const std::string& line)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    return reader->parse(line.data(), line.data() + line.size(), &value, &errors) && value.isObject();
}

class TracingTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // ASSERT can't be used in a function that returns a value, so the callers check the pointer
    // themselves before using it.
    std::shared_ptr<TracingBackend> Open(bool traceAll)
    {
        std::string error;
        auto tracer = TracingBackend::Open(fake_, path_, traceAll, error);
        EXPECT_TRUE(tracer) << error;
        return tracer;
    }

    // Must stay above path_, whose initializer asks it for a file name; members are initialized in
    // the order of their declaration.
    QTemporaryDir dir_;
    std::string path_ = dir_.filePath("trace.jsonl").toStdString();
    // Shared with the tracer, so a test can change the answer and read the calls while the tracer
    // is open.
    std::shared_ptr<FakeJixBackend> fake_ = std::make_shared<FakeJixBackend>();
};

struct Row {
    const char* what;
    // Put into the fake before the call; the line must show it as "ret" where the call has a
    // result.
    JixResult engineAnswer;
    std::function<void(JixBackend&)> call;
    std::string expected;  // the line without its "seq"
};

TEST_F(TracingTest, RecordsEachCallAsOneExactLine)
{
    // A command is its code, the number of words that follow, then those words; the total in the
    // trace is thus 1 + 2 = 3.
    const std::vector<uint32_t> startFdoc{PCMD_STARTFDOC, 1, 1000};
    // A code without a name: the line says "unknown" but still holds its words.
    const std::vector<uint32_t> unknown{0x12345678, 1, 7};
    // 102 words with the header, more than the 64 that the trace lists.
    std::vector<uint32_t> large{PCMD_IMAGE, 100};
    for (uint32_t i = 0; i < 100; ++i)
        large.push_back(i * 0x01010101u);
    // A message's length comes from the argument of SendMessage, not from its second word: that is
    // 0 here, yet three words are recorded.
    const std::vector<uint32_t> message{0xFFFFFFFF, 0, 42};
    // A damaged count: only the two header words exist.
    const std::vector<uint32_t> damaged{PCMD_IMAGE, 0xFFFFFFFF};
    // Two header words and 32 that follow, so all 34 fit under the limit of 64 and are listed.
    std::vector<uint32_t> fileDoc(34, 0);
    fileDoc[0] = PCMD_FILEDOC;
    fileDoc[1] = 32;
    fileDoc[6] = 1;
    fileDoc[7] = 200;
    fileDoc[13] = 2000;
    fileDoc[14] = 2;
    // Covers both lengths of UTF-16 character: U+00FC is one unit and becomes two bytes of UTF-8,
    // U+1F600 is a surrogate pair and becomes four.
    static const char16_t kPath[] = u"/data/\u00fcber \U0001F600.pdf";
    // 0xD800 needs a second half but meets 'b'. It alone is replaced, by U+FFFD (EF BF BD), and
    // the 'b' is kept. The closing 0 is written out because this isn't a string literal.
    static const char16_t kBrokenPath[] = {u'a', 0xD800, u'b', 0};
    const LaneOptions lane1 = MakeLaneOptions(1), lane2 = MakeLaneOptions(2);

    // Builds the expected "cmd" part. The list stops at 64 words, but the total and the checksum
    // cover all of them, so a change in the unlisted rest still shows.
    auto cmd = [](const char* name, const std::vector<uint32_t>& words) {
        return std::string("\"cmd\":{\"name\":\"") + name + "\",\"total\":" + std::to_string(words.size()) +
               ",\"words\":[" + JoinWords(words, 64) + "],\"crc32\":" + std::to_string(LittleEndianCrc(words)) + "}";
    };

    // A row's place gives its number, so each must produce exactly one line. Invalid bytes are
    // replaced one by one: FF and the lone C3 give two U+FFFD. JixMakeAddress answers 0x01020304,
    // which is 16909060. The damaged count gives a total of 4294967295 + 2, which needs 64 bits,
    // and no checksum, as the words can't be read. The row answered RVAL_FULL is held back as a
    // refused offer and written by the next row's call, without a count. Some literals are split
    // because a hex escape would swallow a following "b".
    const std::vector<Row> rows{
        {"no arguments", 0, [](JixBackend& b) { b.Connect(); }, R"("op":"JixConnect","args":[],"ret":0)"},
        {"arguments in order, result as answered", RVAL_BUSY, [](JixBackend& b) { b.SetParam(38, 1); },
         R"("op":"JixSetParam","args":[38,1],"ret":14)"},
        {"64-bit value", 0, [](JixBackend& b) { b.SetParamEx(0x01000000, 5, 0x123456789ABCDEF0ull); },
         R"("op":"JixSetParamEx","args":[16777216,5,1311768467463790320],"ret":0)"},
        {"text escaped", 0,
         [](JixBackend& b) { b.LoadWaveformFile(0, 0, 1, "C:\\w \"x\"\n\t\x01\xC3\xA9", 0); },
         R"("op":"JixLoadWaveformFile","args":[0,0,1,"C:\\w \"x\"\n\t\u0001)" "\xC3\xA9" R"(",0],"ret":0)"},
        {"invalid UTF-8 replaced", 0, [](JixBackend& b) { b.SetStringEx(1, 2, "a\xFF\xC3z", 0); },
         "\"op\":\"JixSetStringEx\",\"args\":[1,2,\"a\xEF\xBF\xBD\xEF\xBF\xBDz\",0],\"ret\":0"},
        {"waveform access string redacted", 0, [](JixBackend& b) { b.UpdateWaveform(1, 1, "secret key"); },
         R"("op":"JixUpdateWaveform","args":[1,1,"<redacted>"],"ret":0)"},
        {"null text", 0, [](JixBackend& b) { b.SetStringEx(3, 4, nullptr, 0); },
         R"("op":"JixSetStringEx","args":[3,4,null,0],"ret":0)"},
        {"out-buffer left out", 0,
         [](JixBackend& b) { char buffer[JIX_STRING_SIZE]; b.GetStringEx(1, 2, buffer, JIX_STRING_SIZE, 0); },
         R"("op":"JixGetStringEx","args":[1,2,4096,0],"ret":0)"},
        {"out-value left out", 0, [](JixBackend& b) { uint64_t v; b.GetParamEx(7, 8, &v); },
         R"("op":"JixGetParamEx","args":[7,8],"ret":0)"},
        {"record pointer left out", 0, [](JixBackend& b) { EepromControlBlock block{}; b.EepromControl(9, &block); },
         R"("op":"JixEepromControl","args":[9],"ret":0)"},
        {"address result", 0, [](JixBackend& b) { b.MakeAddress(1, 2, 3, 4); },
         R"("op":"JixMakeAddress","args":[1,2,3,4],"ret":16909060)"},
        {"no result", 0, [](JixBackend& b) { b.Abort(); }, R"("op":"JixAbort","args":[])"},
        {"halt lane in args", 0, [](JixBackend& b) { b.HaltPrintLane(2); },
         R"("op":"JixHaltPrintLane","args":[2],"ret":0)"},
        {"lane command", RVAL_FULL, [&](JixBackend& b) { b.SendLaneCommand(startFdoc.data(), &lane1); },
         R"("op":"JixSendLaneCommand","lane":1,)" + cmd("PCMD_STARTFDOC", startFdoc) + R"(,"ret":9)"},
        {"unknown command", 0, [&](JixBackend& b) { b.SendCommand(unknown.data()); },
         R"("op":"JixSendCommand",)" + cmd("unknown", unknown) + R"(,"ret":0)"},
        {"words capped at 64", 0, [&](JixBackend& b) { b.SendCommand(large.data()); },
         R"("op":"JixSendCommand",)" + cmd("PCMD_IMAGE", large) + R"(,"ret":0)"},
        {"message", 0, [&](JixBackend& b) { b.SendMessage(message.data(), 3); },
         R"("op":"JixSendMessage",)" + cmd("message", message) + R"(,"ret":0)"},
        {"empty message", 0, [](JixBackend& b) { b.SendMessage(nullptr, 0); },
         R"("op":"JixSendMessage","cmd":{"name":"message","total":0,"words":[],"crc32":0},"ret":0)"},
        {"lane file", 0, [&](JixBackend& b) { b.SendLaneFile(fileDoc.data(), kPath, 0, &lane2); },
         "\"op\":\"JixSendLaneFile\",\"lane\":2,\"args\":[\"/data/\xC3\xBC" "ber \xF0\x9F\x98\x80.pdf\",0]," +
             cmd("PCMD_FILEDOC", fileDoc) + ",\"ret\":0"},
        {"unpaired surrogate", 0, [&](JixBackend& b) { b.SendLaneFile(fileDoc.data(), kBrokenPath, 0, &lane1); },
         "\"op\":\"JixSendLaneFile\",\"lane\":1,\"args\":[\"a\xEF\xBF\xBD" "b\",0]," + cmd("PCMD_FILEDOC", fileDoc) +
             ",\"ret\":0"},
        {"no lane options", 0, [&](JixBackend& b) { b.SendLaneCommand(startFdoc.data(), nullptr); },
         R"("op":"JixSendLaneCommand","lane":null,)" + cmd("PCMD_STARTFDOC", startFdoc) + R"(,"ret":0)"},
        {"damaged count not followed", 0, [&](JixBackend& b) { b.SendCommand(damaged.data()); },
         R"("op":"JixSendCommand","cmd":{"name":"PCMD_IMAGE","total":4294967297,"words":[2052404644,4294967295],"crc32":null},"ret":0)"},
        {"null buffer", 0, [](JixBackend& b) { b.SendCommand(nullptr); },
         R"("op":"JixSendCommand","cmd":null,"ret":0)"},
    };

    // No row makes a polling call, so nothing is left out although traceAll is false.
    auto tracer = Open(false);
    ASSERT_TRUE(tracer);
    for (const Row& row : rows) {
        fake_->result = row.engineAnswer;
        row.call(*tracer);
    }

    // The tracer is still open. That works because the last row isn't answered RVAL_FULL; a
    // held-back line would be missing here.
    const auto lines = ReadLines(path_);
    // ASSERT, since the loop below indexes lines by row.
    ASSERT_EQ(lines.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(lines[i], "{\"seq\":" + std::to_string(i + 1) + "," + rows[i].expected + "}");
        EXPECT_TRUE(IsJsonObject(lines[i])) << lines[i];
    }
    EXPECT_EQ(tracer->RecordedCalls(), rows.size());
}

TEST_F(TracingTest, PassesCallsAndResultsThrough)
{
    PrinterStatus status{};
    // The caller must get this very pointer, not a copy of the record.
    fake_->printerStatus = &status;
    // More than one byte, so an answer narrowed to a byte or a bool on its way through would show.
    fake_->busy = 0x101;
    fake_->result = RVAL_NOMEM;
    // With polling traced, the status calls also take the recording path.
    auto tracer = Open(true);
    ASSERT_TRUE(tracer);

    EXPECT_EQ(tracer->GoHome(), RVAL_NOMEM);
    EXPECT_EQ(tracer->GetPrinterStatus(), &status);
    EXPECT_EQ(tracer->IsBusy(), 0x101u);
    EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"JixGoHome", "JixGetPrinterStatus", "JixIsBusy"}));
}

TEST_F(TracingTest, PollingIsRecordedOnlyWhenAskedFor)
{
    // Nine polling calls and then Connect, the one call that is recorded in either mode.
    auto poll = [](JixBackend& b) {
        char text[JIX_MESSAGE_SIZE];
        PrinterStatus buffer;
        b.GetLogMessage(text, JIX_MESSAGE_SIZE);
        b.GetEngineMessage(text, JIX_MESSAGE_SIZE);
        b.IsBusy();
        b.QueryStatus(0x01000000, STATUS_PRINTER, &buffer, sizeof buffer);
        b.GetPrinterStatus();
        b.GetPccStatus(3);
        b.GetHeadStatus(1, 2);
        b.GetCardStatus();
        b.GetPrinterConfig();
        b.Connect();
    };
    fake_->busy = 1;

    {
        // The block closes this tracer before the second one opens the same file.
        auto tracer = Open(false);
        ASSERT_TRUE(tracer);
        poll(*tracer);
    }
    // Connect gets number 1: calls that aren't recorded use up no numbers.
    EXPECT_EQ(ReadLines(path_), (std::vector<std::string>{R"({"seq":1,"op":"JixConnect","args":[],"ret":0})"}));
    EXPECT_EQ(fake_->Calls().size(), 10u);  // every call still reached the engine

    {
        // Opening again replaces the old file and starts the numbers at 1.
        auto tracer = Open(true);
        ASSERT_TRUE(tracer);
        poll(*tracer);
    }
    // Calls that return a pointer have no "ret", and buffers to be filled appear by their size
    // alone. The 448 is sizeof(PrinterStatus), so a change of that record changes this line.
    EXPECT_EQ(ReadLines(path_), (std::vector<std::string>{
                                    R"({"seq":1,"op":"JixGetLogMessage","args":[256],"ret":0})",
                                    R"({"seq":2,"op":"JixGetEngineMessage","args":[256],"ret":0})",
                                    R"({"seq":3,"op":"JixIsBusy","args":[],"ret":1})",
                                    R"({"seq":4,"op":"JixQueryStatus","args":[16777216,0,448],"ret":0})",
                                    R"({"seq":5,"op":"JixGetPrinterStatus","args":[]})",
                                    R"({"seq":6,"op":"JixGetPccStatus","args":[3]})",
                                    R"({"seq":7,"op":"JixGetHeadStatus","args":[1,2]})",
                                    R"({"seq":8,"op":"JixGetCardStatus","args":[]})",
                                    R"({"seq":9,"op":"JixGetPrinterConfig","args":[]})",
                                    R"({"seq":10,"op":"JixConnect","args":[],"ret":0})",
                                }));
}

TEST_F(TracingTest, EachLineIsOnDiskWhenTheCallReturns)
{
    auto tracer = Open(false);
    ASSERT_TRUE(tracer);
    tracer->SetHeadPower(1);
    // Still open: the line must not wait in a buffer.
    EXPECT_EQ(ReadLines(path_), (std::vector<std::string>{R"({"seq":1,"op":"JixSetHeadPower","args":[1],"ret":0})"}));
}

TEST_F(TracingTest, ConcurrentCallersGetOneLineEachInSeqOrder)
{
    constexpr uint32_t kThreads = 4, kCalls = 500;
    auto tracer = Open(false);
    ASSERT_TRUE(tracer);
    {
        // The jthreads join when the vector is destroyed at the end of the block, so all 2000
        // calls have returned before the file is read.
        std::vector<std::jthread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // The arguments name the thread and its call, which lets a line be traced back to
                // its caller.
                for (uint32_t i = 0; i < kCalls; ++i)
                    tracer->SetSignal(t, i);
            });
    }

    const auto lines = ReadLines(path_);
    ASSERT_EQ(lines.size(), kThreads * kCalls);
    // The call number expected next from each thread; threads may mix freely, but within one
    // thread none may be lost, doubled or swapped.
    std::vector<uint32_t> nextCall(kThreads, 0);
    for (size_t n = 0; n < lines.size(); ++n) {
        unsigned seq = 0, thread = 0, call = 0;
        // All three numbers must be found, which fails when two threads' lines run into each
        // other.
        ASSERT_EQ(std::sscanf(lines[n].c_str(), R"({"seq":%u,"op":"JixSetSignal","args":[%u,%u],"ret":0})", &seq,
                              &thread, &call),
                  3)
            << lines[n];
        // The numbers must also rise in file order, so a line can't get its number and then be
        // overtaken before it is written.
        EXPECT_EQ(seq, n + 1);
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(call, nextCall[thread]++) << "one thread's calls keep their order";
    }
}

TEST_F(TracingTest, AFullDiskLosesTheTraceNotTheCalls)
{
    if (!std::ifstream("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CLogBase& log = CLogBase::Instance();
    log.Start();
    char line[CLogBase::kLineSize];
    while (log.TakeLine(line) != CLogBase::Take::Nothing) {
    }

    ClearOutputFailures();
    std::string error;
    auto tracer = TracingBackend::Open(fake_, "/dev/full", false, error);
    ASSERT_TRUE(tracer) << error;
    fake_->result = RVAL_BUSY;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tracer->GoHome(), RVAL_BUSY);
    EXPECT_EQ(fake_->Calls().size(), 3u);

    std::vector<std::string> lines;
    while (log.TakeLine(line) != CLogBase::Take::Nothing)
        lines.emplace_back(line);
    ASSERT_EQ(lines.size(), 1u) << "reported once";
    EXPECT_NE(lines[0].find("*** cannot write /dev/full: No space left on device"), std::string::npos) << lines[0];
    // The run reads it at its end.
    const std::vector<OutputFailure> failures = OutputFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, "/dev/full");
    EXPECT_EQ(failures[0].error, "cannot write /dev/full: No space left on device");
}

// A sender offers a command again while the lane answers RVAL_FULL: the run
// of refused offers is one line with its count, written before the next line.
TEST_F(TracingTest, RefusedOffersOfOneCommandAreOneLineWithTheirCount)
{
    // Both commands are written out with their decimal codes below, so a changed code fails the
    // test.
    const std::vector<uint32_t> startFdoc{PCMD_STARTFDOC, 1, 1000};
    const std::vector<uint32_t> endDoc{PCMD_ENDDOC, 0};
    const LaneOptions lane1 = MakeLaneOptions(1), lane2 = MakeLaneOptions(2);
    const std::string fdoc = R"("cmd":{"name":"PCMD_STARTFDOC","total":3,"words":[2052404642,1,1000],"crc32":)" +
                             std::to_string(LittleEndianCrc(startFdoc)) + "}";
    const std::string end = R"("cmd":{"name":"PCMD_ENDDOC","total":2,"words":[2052404646,0],"crc32":)" +
                            std::to_string(LittleEndianCrc(endDoc)) + "}";
    {
        // The block's end closes the tracer, which writes the run still pending.
        auto tracer = Open(false);
        ASSERT_TRUE(tracer);
        fake_->result = RVAL_FULL;
        for (int i = 0; i < 1000; ++i)
            tracer->SendLaneCommand(startFdoc.data(), &lane1);
        fake_->result = RVAL_OK;
        tracer->SendLaneCommand(startFdoc.data(), &lane1);  // taken at last

        fake_->result = RVAL_FULL;
        // A single refusal is written without a "count".
        tracer->SendLaneCommand(endDoc.data(), &lane1);      // refused once
        // The same words for lane 2 start a new run, which also writes out the one for lane 1.
        tracer->SendLaneCommand(endDoc.data(), &lane2);      // another lane: another offer
        tracer->SendLaneCommand(endDoc.data(), &lane2);
        fake_->result = RVAL_OK;
        // An unrelated call ends the run as well; the refusals are written first and get the lower
        // number, 4 before 5.
        tracer->SetHeadPower(0);                             // the thread goes on with something else

        fake_->result = RVAL_FULL;
        tracer->SendLaneCommand(endDoc.data(), &lane1);      // still pending when the trace closes
        tracer->SendLaneCommand(endDoc.data(), &lane1);
        // 1000 refusals and one acceptance, then three refusals and SetHeadPower, then two
        // refusals.
        EXPECT_EQ(fake_->Calls().size(), 1001u + 4u + 2u);  // every offer reached the engine
    }
    // The numbers count lines, not calls: 1007 calls end at 6.
    EXPECT_EQ(ReadLines(path_), (std::vector<std::string>{
                                    R"({"seq":1,"op":"JixSendLaneCommand","lane":1,)" + fdoc + R"(,"ret":9,"count":1000})",
                                    R"({"seq":2,"op":"JixSendLaneCommand","lane":1,)" + fdoc + R"(,"ret":0})",
                                    R"({"seq":3,"op":"JixSendLaneCommand","lane":1,)" + end + R"(,"ret":9})",
                                    R"({"seq":4,"op":"JixSendLaneCommand","lane":2,)" + end + R"(,"ret":9,"count":2})",
                                    R"({"seq":5,"op":"JixSetHeadPower","args":[0],"ret":0})",
                                    R"({"seq":6,"op":"JixSendLaneCommand","lane":1,)" + end + R"(,"ret":9,"count":2})",
                                }));
}

// Another thread's line comes after the refusals that returned before it;
// the sender's run goes on counting afterwards.
TEST_F(TracingTest, AnotherThreadsLineFollowsTheRefusalsBeforeIt)
{
    const std::vector<uint32_t> endJob{PCMD_ENDJOB, 0};
    const LaneOptions lane1 = MakeLaneOptions(1);
    auto tracer = Open(false);
    ASSERT_TRUE(tracer);
    fake_->result = RVAL_FULL;
    // The gates fix the order between the threads: three refusals have returned, then this thread
    // records its call, then the sender goes on.
    Gate offered, recorded;
    std::thread sender([&] {
        for (int i = 0; i < 3; ++i)
            tracer->SendLaneCommand(endJob.data(), &lane1);
        // Opened after the third call has returned, so those refusals must come before the other
        // thread's line.
        offered.Open();
        recorded.Wait();
        // The count starts again after the interruption: the two runs are 3 and 2, not 3 and 5.
        for (int i = 0; i < 2; ++i)
            tracer->SendLaneCommand(endJob.data(), &lane1);
        // Set when the main thread has made its own call, so that call still gets RVAL_FULL.
        fake_->result = RVAL_OK;
        tracer->SendLaneCommand(endJob.data(), &lane1);
    });
    offered.Wait();
    tracer->UpdateXOffsets();  // answered RVAL_FULL as well: not an offer, so a line of its own
    recorded.Open();
    // The sender's last call was accepted and has written out its run, so the file is complete
    // although the tracer is still open.
    sender.join();

    const auto lines = ReadLines(path_);
    ASSERT_EQ(lines.size(), 4u);
    // Lines with a command are checked at their start and end only, which leaves out the words and
    // the checksum.
    EXPECT_NE(lines[0].find(R"({"seq":1,"op":"JixSendLaneCommand","lane":1,)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(R"(,"ret":9,"count":3})"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], R"({"seq":2,"op":"JixUpdateXOffsets","args":[],"ret":9})");
    EXPECT_NE(lines[2].find(R"(,"ret":9,"count":2})"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(R"({"seq":4,"op":"JixSendLaneCommand")"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(R"(,"ret":0})"), std::string::npos) << lines[3];
}

TEST_F(TracingTest, OpenFailsClearly)
{
    std::string error;
    const std::string missingDir = dir_.filePath("no/such/dir/trace.jsonl").toStdString();
    EXPECT_FALSE(TracingBackend::Open(fake_, missingDir, false, error));
    EXPECT_NE(error.find(missingDir), std::string::npos) << error;
    EXPECT_NE(error.find("its folder does not exist"), std::string::npos) << error;

    error.clear();
    EXPECT_FALSE(TracingBackend::Open(nullptr, path_, false, error));
    EXPECT_FALSE(error.empty());

    // One writer per file: a second tracer of the same file is refused and
    // leaves the first one's lines alone.
    auto first = TracingBackend::Open(fake_, path_, false, error);
    ASSERT_TRUE(first) << error;
    first->GoHome();
    EXPECT_FALSE(TracingBackend::Open(fake_, path_, false, error));
    EXPECT_NE(error.find("is being written by another run"), std::string::npos) << error;
    first->Close();
    EXPECT_EQ(ReadLines(path_).size(), 1u);
}

}  // namespace
