// The run's count of what it sent and what printed: documents taken per
// lane, prints from the status records, and what is still owed once an
// abort has dropped what the engine had.
#include <gtest/gtest.h>

#include <memory>

#include "FakeJixBackend.h"
#include "engine/CallTally.h"
#include "engine/Commands.h"

namespace {

class CallTallyTest : public ::testing::Test {
protected:
    void SetUp() override { engine_->printerStatus = &status_; }

    void Send(int documents, uint32_t lane = 1)
    {
        const uint32_t endDoc[] = {PCMD_ENDDOC, 0};
        const LaneOptions options = MakeLaneOptions(lane);
        for (int i = 0; i < documents; ++i)
            tally_.SendLaneCommand(endDoc, &options);
    }
    void Printed(int32_t count)
    {
        status_.printCount1 = count;
        tally_.GetPrinterStatus();
    }

    std::shared_ptr<FakeJixBackend> engine_ = std::make_shared<FakeJixBackend>();
    PrinterStatus status_{};
    CallTally tally_{engine_};
};

TEST_F(CallTallyTest, OwesWhatWasSentSinceTheLastAbortWithoutAPrint)
{
    Printed(40);  // prints before the run are not the run's
    Send(3);
    Printed(42);
    EXPECT_EQ(tally_.Now().Owed(), 1u);
    EXPECT_EQ(tally_.Now().Printed(0), 2u);

    // The abort drops the third; what is sent after it is owed again, and
    // a print seen after the abort counts for it.
    tally_.Abort();
    EXPECT_EQ(tally_.Now().Owed(), 0u);
    Send(2);
    EXPECT_EQ(tally_.Now().Owed(), 2u);
    Printed(43);
    EXPECT_EQ(tally_.Now().Owed(), 1u);

    // A refused document is not sent; another lane owes on its own.
    engine_->result = RVAL_BADPARAM;
    Send(1);
    engine_->result = RVAL_OK;
    Send(1, 2);
    const CallTally::Counts counts = tally_.Now();
    EXPECT_EQ(counts.Owed(0), 1u);
    EXPECT_EQ(counts.Owed(1), 1u);
    EXPECT_EQ(counts.Owed(), 2u);
    EXPECT_EQ(counts.sent[0], 5u);
    EXPECT_EQ(counts.Printed(0), 3u);
    EXPECT_EQ(counts.aborts, 1u);
    EXPECT_EQ(counts.refused, 1u);
}

}  // namespace
