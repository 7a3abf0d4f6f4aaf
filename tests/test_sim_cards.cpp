// Card storage and head EEPROM of the simulated engine.
#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <json/json.h>

#include <memory>
#include <optional>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

// Drives the card store and head EEPROM of a simulated engine through the Jix calls and checks the
// result codes and the records read back. A test installs an engine, sends a command built as a
// word list, lets time pass, and then reads status. Tests on the manual clock move time with
// Advance, so partial progress can be checked exactly; those installed with `false, 0.0` block on
// WaitIdle instead. Card images have to be stored before a print can load them, and an EEPROM
// operation has to finish before its items or its JSON text show the change.
constexpr uint32_t kMiB = 1 << 20;

// PCMD_CARD_WRITE of `bytes` bytes of `fill` at `block` on `pcc`.
Words CardWrite(uint32_t pcc, uint32_t block, uint32_t bytes, uint32_t fill = 0xA5A5A5A5)
{
    // The payload is counted in 32-bit words, so `bytes` should be a multiple of 4: 512 bytes
    // become 128 words, while 510 would be cut to 127.
    return Cmd(PCMD_CARD_WRITE, {pcc, block}, bytes / 4, fill);
}

// PCCs count from 1 and the array from 0, so `pcc` must be at least 1. The record is fetched again
// on each call, which lets a test compare the word before and after Advance.
uint32_t CardWord(uint32_t pcc) { return JixGetCardStatus()->cardWords[pcc - 1]; }

class SimCardTest : public SimFixture {};

TEST_F(SimCardTest, WritesTakeTimeAndShowProgressQueueAndCompletion)
{
    InstallConnected();  // 1 MB/s: a 1 MiB write takes about a second
    const CardStatus* c = JixGetCardStatus();
    EXPECT_EQ(c->count, 2);
    EXPECT_EQ(c->cardWords[0], CARD_PRESENT);
    // Counted in blocks of 512 bytes, the unit in which 1 MiB is 2048 blocks.
    EXPECT_EQ(c->smallestCardSize, 15523840u);

    // Both PCCs share one queue: the write to PCC 2 waits for the one to PCC 1, although the cards
    // differ. `queued` counts the waiting write and leaves out the one in progress.
    ASSERT_EQ(JixSendCommand(CardWrite(1, 0, kMiB).data()), RVAL_OK);
    ASSERT_EQ(JixSendCommand(CardWrite(2, 0, kMiB).data()), RVAL_OK);
    // The word combines flag bits with a percentage in its low bits; the `| 0` spells out 0
    // percent.
    EXPECT_EQ(CardWord(1), CARD_PRESENT | CARD_IN_PROGRESS | 0);
    EXPECT_EQ(JixGetCardStatus()->queued, 1);
    EXPECT_EQ(State(), PS_LOADING);
    // Outstanding card writes hold the connection just as an open job does.
    EXPECT_EQ(JixDisconnect(), RVAL_BUSY);

    // 1 MB/s is 1000 bytes per millisecond, so half of 1,048,576 bytes takes 524.288 ms. Dividing
    // by 1000.0 keeps the fraction; an integer division would stop short of the 50 percent mark.
    Advance(kMiB / 2 / 1000.0);  // half the time of the first write
    EXPECT_EQ(CardWord(1), CARD_PRESENT | CARD_IN_PROGRESS | 50);
    EXPECT_EQ(CardWord(2), CARD_PRESENT);  // waiting, not started

    Advance(kMiB / 2 / 1000.0);
    // Completion clears CARD_IN_PROGRESS but keeps the 100, which tells a written card from one
    // that was not written and shows CARD_PRESENT alone.
    EXPECT_EQ(CardWord(1), CARD_PRESENT | 100);
    EXPECT_EQ(CardWord(2), CARD_PRESENT | CARD_IN_PROGRESS | 0);
    EXPECT_EQ(JixGetCardStatus()->queued, 0);

    // The second write began when the first ended, so it needs its own full 1048.576 ms from here.
    Advance(kMiB / 1000.0);
    EXPECT_EQ(CardWord(2), CARD_PRESENT | 100);
    EXPECT_EQ(State(), PS_IDLE);
    CardStatus queried{};
    // The copying query must agree with the record pointer. Though addressed to PCC 1, the record
    // covers every card, and index 1 is PCC 2.
    ASSERT_EQ(JixQueryStatus(EngineAddress(1), STATUS_CARD, &queried, sizeof queried), RVAL_OK);
    EXPECT_EQ(queried.cardWords[1], CARD_PRESENT | 100);
}

TEST_F(SimCardTest, AFullCardQueueAnswersBusyAndBadWritesAreRefused)
{
    SimConfig config = TestConfig();
    // The write in progress counts towards the depth: with 2, one write runs, one waits and a
    // third is answered busy.
    config.cardQueueDepth = 2;
    config.cards = {SimCardConfig{2048, 0}, SimCardConfig{0, 0}};  // 1 MiB SD card; PCC 2 has none
    InstallConnected(config);
    EXPECT_EQ(CardWord(2), 0u);  // no card: not present
    // The missing card is left out of the minimum; counted, it would make the smallest size 0.
    EXPECT_EQ(JixGetCardStatus()->smallestCardSize, 2048u);

    EXPECT_EQ(JixSendCommand(CardWrite(2, 0, 512).data()), RVAL_BADPARAM);
    // 1024 bytes need two blocks. From block 2047 they would end at 2049, past the 2048 available;
    // from 2046 they end exactly at 2048.
    EXPECT_EQ(JixSendCommand(CardWrite(1, 2047, 1024).data()), RVAL_BADPARAM);  // past the end
    ASSERT_EQ(JixSendCommand(CardWrite(1, 2046, 1024).data()), RVAL_OK);        // the last two blocks
    ASSERT_EQ(JixSendCommand(CardWrite(1, 0, 512).data()), RVAL_OK);
    EXPECT_EQ(JixSendCommand(CardWrite(1, 1, 512).data()), RVAL_BUSY);
    // The two accepted writes total 1536 bytes, about 1.5 ms at 1 MB/s, so 2 ms empties the queue
    // and the refused write can be sent again.
    Advance(2);
    EXPECT_EQ(JixSendCommand(CardWrite(1, 1, 512).data()), RVAL_OK);
}

TEST_F(SimCardTest, CardPrintLoadsTheStoredImageAndWritesFeedback)
{
    QTemporaryDir dir;
    SimConfig config = TestConfig();
    config.feedbackFile = dir.filePath("CorvaneFeedbackSim.sim").toStdString();
    InstallPowered(config, false, 0.0);
    // 64 KiB fills 128 blocks, 4096 to 4223. The nonzero fill lets the feedback check below tell a
    // loaded image from zeros.
    ASSERT_EQ(JixSendCommand(CardWrite(1, 4096, 64 * 1024, 0x01020304).data()), RVAL_OK);

    // Prints one document in a job of its own. The command's values are PCC, head, x, length and
    // block, in the order the feedback line lists them. A failing ASSERT leaves this lambda, not
    // the test around it.
    const auto printCard = [](uint32_t head, uint32_t block) {
        ASSERT_EQ(Lane(StartJob()), RVAL_OK);
        ASSERT_EQ(Lane(StartFdoc(1000)), RVAL_OK);
        ASSERT_EQ(Lane(Cmd(PCMD_CARD_PRINT, {1, head, 0, 1000, block})), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
        ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    };
    // Opens the file anew on each call. The placeholder text makes a missing file show up as a
    // readable mismatch.
    const auto feedback = [&] {
        QFile file(QString::fromStdString(config.feedbackFile));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(no file)");
    };

    ASSERT_EQ(JixSetSignal(0x00010112, 1), RVAL_OK);  // "Start Feedback"
    printCard(1, 4096);
    // The lane accepts commands before they are printed, so head status and feedback mean
    // something only after this wait.
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(JixGetHeadStatus(1, 1)->cardDataLoaded, 1);
    ASSERT_EQ(JixSetSignal(0x00010112, 0), RVAL_OK);  // feedback off: the file is written
    const std::string first = feedback();
    // rfind with position 0 can match only at the start, which makes this a prefix test; the image
    // digits after it are left open.
    EXPECT_EQ(first.rfind("CARD_PRINT pcc=1 head=1 x=0 length=1000 block=4096 image=", 0), 0u) << first;
    EXPECT_EQ(first.find("image=0000000000000000"), std::string::npos);

    // The same print again gives the same feedback: the compare test's rule.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(config.feedbackFile)));
    printCard(1, 4096);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    ASSERT_EQ(JixSetSignal(0x00010112, 0), RVAL_OK);
    // The earlier file was removed, so equal text must come from the second print.
    EXPECT_EQ(feedback(), first);

    // Nothing stored there: the head reports no card data.
    printCard(1, 8192);
    // Block 8192 lies beyond the 128 blocks written from 4096. The print still runs to its end;
    // the missing image shows only in the head's status.
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(JixGetHeadStatus(1, 1)->cardDataLoaded, 0);
}

TEST_F(SimCardTest, TranslatedImagesAreStoredForEveryHead)
{
    InstallPowered(TestConfig(), false, 0.0);
    // Target blocks spaced 2048 apart, indexed by head number minus 1.
    const uint32_t store[8] = {100, 2148, 4196, 6244, 8292, 10340, 12388, 14436};
    Words storeCommand = Cmd(PCMD_CF_STOREIMAGE, {}, 8);
    // The values of a command start at its third word. Cmd reserved eight words there, and the
    // copy replaces their fill.
    std::copy(std::begin(store), std::end(store), storeCommand.begin() + 2);
    EXPECT_EQ(JixSendCommand(storeCommand.data()), RVAL_BADSEQ);  // nothing translated yet

    // A 10 x 2 image at 1 bpp: one word per row.
    const Words translate = Cmd(PCMD_CF_TRANSLATEIMAGE, {1, 0, 10, 0, 10, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 2, 0xFFC00000);
    // Refused before the valid translation is sent, so the store that follows can only take the
    // valid image.
    EXPECT_EQ(JixSendCommand(Cmd(PCMD_CF_TRANSLATEIMAGE, {1, 0, 10, 0, 10, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 3).data()),
              RVAL_BADPARAM);  // 3 words are not 2 rows
    ASSERT_EQ(JixSendCommand(translate.data()), RVAL_OK);
    ASSERT_EQ(JixSendCommand(storeCommand.data()), RVAL_OK);

    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    for (uint32_t head = 1; head <= 4; ++head) {
        ASSERT_EQ(Lane(StartFdoc(head)), RVAL_OK);
        // Each head prints from its own block, so a block the store had skipped would show as
        // cardDataLoaded 0 for that head.
        ASSERT_EQ(Lane(Cmd(PCMD_CARD_PRINT, {2, head, 0, 10, store[head - 1]})), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    }
    // The job is still open here: WaitIdle waits for the work to finish, not for the job to end.
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    for (uint32_t head = 1; head <= 4; ++head)
        EXPECT_EQ(JixGetHeadStatus(2, head)->cardDataLoaded, 1) << head;
}

TEST_F(SimCardTest, CardWritesSentThroughALaneReachTheCard)
{
    InstallPowered(TestConfig(), false, 0.0);
    // Sent before any job starts, so the lane has to take card writes outside a job. The 4096
    // bytes cover blocks 64 to 71.
    ASSERT_EQ(Lane(CardWrite(2, 64, 4096)), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    // Card progress is polled separately from the lane's idle state, so that the print below
    // starts after the data is stored.
    ASSERT_TRUE(WaitUntil([] { return CardWord(2) == (CARD_PRESENT | 100); }));
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    ASSERT_EQ(Lane(Cmd(PCMD_CARD_PRINT, {2, 4, 0, 10, 64})), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(JixGetHeadStatus(2, 4)->cardDataLoaded, 1);
}

// ---------------------------------------------------------------------------
// EEPROM

EepromControlBlock Block(uint32_t operation, uint32_t address = 0, uint32_t items = 0)
{
    // Value initialization zeroes the state and the data. The size must be exactly that of the
    // structure, or the call is refused with a size mismatch.
    EepromControlBlock b{};
    b.size = sizeof b;
    b.operation = operation;
    b.address = address;
    b.itemCount = items;
    return b;
}

class SimEepromTest : public SimFixture {
protected:
    // PCC 1, head 2: the same head the tests read directly with EepromItems(1, 2).
    const uint32_t address_ = EngineAddress(1, 2, 1, 1);
};

TEST_F(SimEepromTest, WriteIsBusyThenTheItemsReadBack)
{
    InstallConnected();
    EepromControlBlock b = Block(EEPROM_OP_WRITE, 8, 3);
    b.data[0] = 0x1234;
    b.data[1] = 0xABCD;
    b.data[2] = 0x0012;
    ASSERT_EQ(JixEepromControl(address_, &b), RVAL_OK);
    EXPECT_EQ(b.state, EEPROM_STATE_BUSY);

    EepromControlBlock get = Block(EEPROM_OP_GET_DATA, 8, 3);
    // A marker value that shows whether the call touched the data.
    get.data[0] = 0x7777;
    ASSERT_EQ(JixEepromControl(address_, &get), RVAL_OK);
    EXPECT_EQ(get.state, EEPROM_STATE_BUSY);
    EXPECT_EQ(get.data[0], 0x7777);  // nothing read while busy
    // One operation runs at a time per head: a write to other items is refused too, while GET_DATA
    // succeeds and reports the busy state.
    EepromControlBlock again = Block(EEPROM_OP_WRITE, 0, 1);
    EXPECT_EQ(JixEepromControl(address_, &again), RVAL_BUSY);

    // 40 ms is enough for an EEPROM operation to finish in the test configuration.
    Advance(40);
    EepromControlBlock state = Block(EEPROM_OP_GET_STATE);
    ASSERT_EQ(JixEepromControl(address_, &state), RVAL_OK);
    EXPECT_EQ(state.state, EEPROM_STATE_IDLE);
    ASSERT_EQ(JixEepromControl(address_, &get), RVAL_OK);
    EXPECT_EQ(get.state, EEPROM_STATE_IDLE);
    EXPECT_EQ(get.itemCount, 3u);
    EXPECT_EQ(get.data[0], 0x1234);
    EXPECT_EQ(get.data[1], 0xABCD);
    EXPECT_EQ(get.data[2], 0x0012);
    // The write started at item 8, so its second value lands at index 9.
    EXPECT_EQ(engine_->EepromItems(1, 2)[9], 0xABCD);
    EXPECT_NE(engine_->EepromItems(1, 1)[9], 0xABCD);  // another head's EEPROM
}

TEST_F(SimEepromTest, ForceReadAndTheLimitsOfABlock)
{
    InstallConnected();
    EepromControlBlock read = Block(EEPROM_OP_FORCE_READ);
    ASSERT_EQ(JixEepromControl(address_, &read), RVAL_OK);
    EXPECT_EQ(read.state, EEPROM_STATE_BUSY);
    Advance(40);

    // Asking for more than a block holds is no error: the count is cut from 128 to 64 and handed
    // back in itemCount.
    EepromControlBlock get = Block(EEPROM_OP_GET_DATA, 0, 128);
    ASSERT_EQ(JixEepromControl(address_, &get), RVAL_OK);
    EXPECT_EQ(get.itemCount, 64u);  // the block holds 64 items
    EXPECT_EQ(get.data[63], engine_->EepromItems(1, 2)[63]);

    // A range past the end is refused rather than cut: 250 + 10 is 260, beyond the 256 items.
    EepromControlBlock past = Block(EEPROM_OP_GET_DATA, 250, 10);  // 256 items
    EXPECT_EQ(JixEepromControl(address_, &past), RVAL_BADPARAM);
    EepromControlBlock wrongSize = Block(EEPROM_OP_GET_STATE);
    wrongSize.size = 100;
    EXPECT_EQ(JixEepromControl(address_, &wrongSize), RVAL_STRUCT_SIZE_MISMATCH);
    EepromControlBlock wrongOp = Block(7);
    EXPECT_EQ(JixEepromControl(address_, &wrongOp), RVAL_BADPARAM);
    EXPECT_EQ(JixEepromControl(address_, nullptr), RVAL_BADPARAM);
    // `get` is a valid block, so the refusal comes from the address: PCC 3 is not attached.
    EXPECT_EQ(JixEepromControl(EngineAddress(3, 1, 1, 1), &get), RVAL_BADPARAM);
}

TEST_F(SimEepromTest, ConfiguredContentsAndTheJsonText)
{
    SimConfig config = TestConfig();
    SimEepromConfig head;
    head.pcc = 1;
    head.head = 2;
    head.json = R"({"SerialNumber":4242})";
    head.items = {1, 2, 3};
    config.eeproms.push_back(head);
    InstallConnected(config);

    char text[STATUS_HEAD_EEPROM_SIZE];
    ASSERT_EQ(JixQueryStatus(EngineAddress(1, 2), STATUS_HEAD_EEPROM, text, sizeof text), RVAL_OK);
    EXPECT_STREQ(text, R"({"SerialNumber":4242})");
    // Head 1 has no configured entry and reports the generated text.
    ASSERT_EQ(JixQueryStatus(EngineAddress(1, 1), STATUS_HEAD_EEPROM, text, sizeof text), RVAL_OK);
    EXPECT_EQ(std::string(text).rfind("{\"HeadType\":24,", 0), 0u) << text;
    // A short buffer gets as much as fits with its terminator, here four characters, and the call
    // still succeeds.
    char small[5];
    ASSERT_EQ(JixQueryStatus(EngineAddress(1, 2), STATUS_HEAD_EEPROM, small, sizeof small), RVAL_OK);
    EXPECT_STREQ(small, "{\"Se");

    EepromControlBlock get = Block(EEPROM_OP_GET_DATA, 0, 4);
    ASSERT_EQ(JixEepromControl(address_, &get), RVAL_OK);
    EXPECT_EQ(get.data[2], 3);
    EXPECT_EQ(get.data[3], 0xFFFF);  // beyond the configured items: erased
}

// A configured empty text means the head has no data to report.
TEST_F(SimEepromTest, AnEmptyConfiguredTextReportsNoData)
{
    SimConfig config = TestConfig();
    SimEepromConfig head;
    head.pcc = 1;
    head.head = 2;
    head.json = "";
    config.eeproms.push_back(head);
    InstallConnected(config);
    // The old contents prove that the call writes an empty string instead of leaving the buffer
    // alone.
    char text[STATUS_HEAD_EEPROM_SIZE] = "stale";
    ASSERT_EQ(JixQueryStatus(EngineAddress(1, 2), STATUS_HEAD_EEPROM, text, sizeof text), RVAL_OK);
    EXPECT_STREQ(text, "");
    // A completed write must not replace the configured empty text with a generated one.
    EepromControlBlock write = Block(EEPROM_OP_WRITE, 0, 1);
    ASSERT_EQ(JixEepromControl(address_, &write), RVAL_OK);
    Advance(40);
    ASSERT_EQ(JixQueryStatus(EngineAddress(1, 2), STATUS_HEAD_EEPROM, text, sizeof text), RVAL_OK);
    EXPECT_STREQ(text, "");  // still no data
}

// One row of the JSON text test. `followsWrites` tells whether the text must change after a
// completed write, and it selects which half of the checks runs.
struct EepromJsonCase {
    const char* name;
    std::optional<std::string> configured;  // nullopt: the generated text
    bool followsWrites;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures; without it
// the row would appear as raw bytes.
void PrintTo(const EepromJsonCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to the existing fixture, so address_ and the engine set-up
// are kept.
class SimEepromJsonTest : public SimEepromTest, public ::testing::WithParamInterface<EepromJsonCase> {};

// The JSON text tells the items, so that it changes once a write has
// completed; a configured text that is no object stays as it is.
TEST_P(SimEepromJsonTest, TheTextFollowsWrittenItems)
{
    SimConfig config = TestConfig();
    if (GetParam().configured) {
        SimEepromConfig head;
        head.pcc = 1;
        head.head = 2;
        head.json = GetParam().configured;
        config.eeproms.push_back(head);
    }
    InstallConnected(config);
    // Uses EXPECT because a fatal ASSERT needs a function returning void, and this one returns the
    // text.
    const auto text = [] {
        char buffer[STATUS_HEAD_EEPROM_SIZE];
        EXPECT_EQ(JixQueryStatus(EngineAddress(1, 2), STATUS_HEAD_EEPROM, buffer, sizeof buffer), RVAL_OK);
        return std::string(buffer);
    };
    const std::string before = text();
    EepromControlBlock write = Block(EEPROM_OP_WRITE, 1, 2);
    write.data[0] = 0xBEEF;
    write.data[1] = 0x0042;
    ASSERT_EQ(JixEepromControl(address_, &write), RVAL_OK);
    EXPECT_EQ(text(), before);  // not before the write has completed
    Advance(40);
    const std::string after = text();
    if (!GetParam().followsWrites) {
        EXPECT_EQ(after, before);
        return;
    }
    // Items appear as four uppercase hex digits separated by spaces, so 0x0042 keeps its leading
    // zeros.
    EXPECT_NE(after.find(" BEEF 0042 "), std::string::npos) << after;
    EXPECT_NE(after.find("\"Checksum\":\"0x"), std::string::npos) << after;
    EXPECT_NE(after, before);
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // Parsing the whole text shows that the items were merged into valid JSON, not just appended.
    ASSERT_TRUE(reader->parse(after.data(), after.data() + after.size(), &root, &errors)) << errors;
    EXPECT_EQ(root["ItemCount"].asInt(), 256);
    if (GetParam().configured) {
        // The configured key has to survive next to the added ones.
        EXPECT_EQ(root["SerialNumber"].asInt(), 4242);
    }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimEepromJsonTest,
    ::testing::Values(EepromJsonCase{"Generated", std::nullopt, true},
                      EepromJsonCase{"ConfiguredObject", std::string(R"({"SerialNumber":4242})"), true},
                      EepromJsonCase{"ConfiguredArray", std::string("[1,2,3]"), false},
                      EepromJsonCase{"ConfiguredNotJson", std::string("not json"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
