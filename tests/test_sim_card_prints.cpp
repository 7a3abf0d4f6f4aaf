// Card prints on the simulated engine: card commands waiting in a lane keep
// their card busy, a card print waits for the card operations before it and
// forgets the head's card data when it is queued; and the SD print test's
// example gives the known-good feedback the engine ships.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SimTestSupport.h"
#include "job/cards/SdImageCommands.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThread.h"
#include "sim/SimCardTestFiles.h"
#include "sim/SimConfig.h"

using namespace simtest;

namespace {

constexpr uint32_t kMiB = 1 << 20;

Words CardWrite(uint32_t pcc, uint32_t block, uint32_t bytes, uint32_t fill = 0x5A5A5A5A)
{
    return Cmd(PCMD_CARD_WRITE, {pcc, block}, bytes / 4, fill);
}
Words CardPrint(uint32_t pcc, uint32_t head, uint32_t block) { return Cmd(PCMD_CARD_PRINT, {pcc, head, 0, 1000, block}); }

uint32_t CardWord(uint32_t pcc) { return JixGetCardStatus()->cardWords[pcc - 1]; }
int32_t Loaded(uint32_t pcc, uint32_t head) { return JixGetHeadStatus(pcc, head)->cardDataLoaded; }

class SimCardPrintTest : public SimFixture {};

TEST_F(SimCardPrintTest, CardCommandsWaitingInALaneKeepTheirCardBusy)
{
    SimConfig config = TestConfig();
    config.cardQueueDepth = 1;
    InstallPowered(config);
    ASSERT_EQ(JixSendCommand(CardWrite(1, 0, kMiB).data()), RVAL_OK);  // fills the card queue for a second
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(CardWrite(2, 0, kMiB)), RVAL_OK);
    ASSERT_TRUE(engine_->WaitUntilSettled());
    EXPECT_EQ(CardWord(1) & CARD_IN_PROGRESS, CARD_IN_PROGRESS);  // running
    EXPECT_EQ(CardWord(2) & CARD_IN_PROGRESS, CARD_IN_PROGRESS);  // still in the lane
    CardStatus queried{};
    ASSERT_EQ(JixQueryStatus(EngineAddress(1), STATUS_CARD, &queried, sizeof queried), RVAL_OK);
    EXPECT_EQ(queried.cardWords[1] & CARD_IN_PROGRESS, CARD_IN_PROGRESS);

    AdvanceSettled(kMiB / 1000.0 + 1);  // the lane's write reaches the cards
    EXPECT_EQ(CardWord(1) & CARD_IN_PROGRESS, 0u);
    EXPECT_EQ(CardWord(2) & CARD_IN_PROGRESS, CARD_IN_PROGRESS);
    AdvanceSettled(kMiB / 1000.0 + 1);
    EXPECT_EQ(CardWord(2) & CARD_IN_PROGRESS, 0u);
}

TEST_F(SimCardPrintTest, ACardPrintWaitsForTheWriteBeforeItAndForgetsOldCardData)
{
    InstallPowered();
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(CardWrite(1, 2048, kMiB)), RVAL_OK);  // a second of card time
    ASSERT_EQ(Lane(StartFdoc(1000)), RVAL_OK);
    ASSERT_EQ(Lane(CardPrint(1, 1, 2048)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    for (int step = 0; step < 6; ++step)  // well past the write and the print
        AdvanceSettled(kMiB / 2000.0);
    EXPECT_EQ(Loaded(1, 1), 1) << "the print read the card before the write had ended";
    bool missing = false;
    for (const std::string& line : EngineMessages())
        missing = missing || line.find("no image stored") != std::string::npos;
    EXPECT_FALSE(missing);

    // The next print on that head: its card data is unknown until it prints.
    ASSERT_EQ(Lane(StartFdoc(1001)), RVAL_OK);
    ASSERT_EQ(Lane(CardPrint(1, 1, 8192)), RVAL_OK);
    EXPECT_EQ(Loaded(1, 1), 0);
    EXPECT_EQ(Loaded(1, 2), 0);
}

// The SD print test's example on the engine: "Write SD" of the example image
// at block 0, "Start Feedback", one card print as "Print Test" queues it with
// the SD dialog's initial fields, feedback off. With PROBIX_REGENERATE_REFERENCE
// set, the example's known-good file is written anew.
TEST_F(SimCardPrintTest, ExampleGivesTheKnownGoodFeedback)
{
    const std::string root = PROBIX_SOURCE_DIR;
    std::string error;
    std::optional<SimConfig> config = LoadSimConfig(root + "/examples/sim-sd-print-test.json", error);
    ASSERT_TRUE(config) << error;
    QTemporaryDir dir;
    config->feedbackFile = dir.filePath("CorvaneFeedbackSim.sim").toStdString();
    InstallPowered(*config, false, 0.0);

    const uint32_t bpp = JixGetPrinterStatus()->currentBpp;
    const auto image = TTestImage::DrawBitmap(0, root + "/examples/sd-print-test.bmp", bpp, 0, 0);
    ASSERT_NE(image, nullptr);
    const auto translate = MakeCfTranslate(*image, bpp);
    ASSERT_TRUE(translate);
    ASSERT_EQ(JixSendCommand(translate->data()), RVAL_OK);
    ASSERT_EQ(JixSendCommand(MakeCfStore(0, 2048).data()), RVAL_OK);
    ASSERT_EQ(JixSetSignal(0x00010112, 1), RVAL_OK);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1000)), RVAL_OK);
    ASSERT_EQ(Lane(Cmd(PCMD_CARD_PRINT, {1, 1, 0, 1000, 0})), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    ASSERT_EQ(Loaded(1, 1), 1);
    ASSERT_EQ(JixSetSignal(0x00010112, 0), RVAL_OK);

    QFile written(QString::fromStdString(config->feedbackFile));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray feedback = written.readAll();
    EXPECT_EQ(feedback.indexOf("image=0000000000000000"), -1) << "nothing stored at block 0";

    const QString referencePath = QString::fromStdString(root + "/examples/Knowngood.sim");
    if (std::getenv("PROBIX_REGENERATE_REFERENCE") != nullptr) {
        QFile out(referencePath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(feedback);
        std::printf("known-good feedback: %s", feedback.constData());
    }
    QFile reference(referencePath);
    ASSERT_TRUE(reference.open(QIODevice::ReadOnly));
    EXPECT_EQ(reference.readAll(), feedback);
    EXPECT_EQ(QByteArray(kKnownGoodFeedback), feedback) << "the engine ships another reference";
}

// The whole soak test with head power on: every image written to both cards
// is read back from where it was written, and the job ends.
TEST_F(SimCardPrintTest, SoakTestRunsToTheEndWithNothingLost)
{
    SimConfig config = TestConfig();
    config.cardBytesPerSecond = 4e8;
    config.cards = {SimCardConfig{2048 * 64, 0}, SimCardConfig{2048 * 64, 0}};  // 64 MiB each
    InstallPowered(config, false, 0.0);
    EngineMessages();
    TPrintThread thread(1);
    uint32_t next = 0;
    ASSERT_TRUE(thread.SdSoakTest(24, [&next] { return next++ % 16; }));
    ASSERT_TRUE(thread.WaitUntilIdle(std::chrono::seconds(60)));
    EXPECT_FALSE(thread.SoakActive());
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(60)));
    size_t printed = 0;
    for (const std::string& line : EngineMessages()) {
        EXPECT_EQ(line.find("***"), std::string::npos) << line;
        printed += line.find("printed on lane 1") != std::string::npos;
    }
    EXPECT_EQ(printed, TSdSoakPlan::Build(24, 128, [n = uint32_t{0}]() mutable { return n++ % 16; }).Count());
    EXPECT_EQ(Loaded(1, 1), 1);
    EXPECT_EQ(Loaded(2, 4), 1);
}

TEST(SimKnownGood, IsInstalledOnceAndNeverOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("SimFiles/Knowngood.sim");
    ASSERT_TRUE(InstallKnownGoodFeedback(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(kKnownGoodFeedback));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("mine\n");
    file.close();
    ASSERT_TRUE(InstallKnownGoodFeedback(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("mine\n"));
}

}  // namespace
