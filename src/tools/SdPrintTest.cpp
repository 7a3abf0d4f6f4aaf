/*
 * Runs the print-and-compare loop in small steps, so no call here sleeps. Start checks for a
 * lane-1 thread and calls Print. From then on Tick picks the step by phase_: CheckLoaded,
 * OpenFiles, then Compare, which calls Print again or ends the test. Print and CheckLoaded set
 * due_, the earliest time for the step after them. A failure at a step goes through End, which
 * closes both files and returns to Idle.
 */
#include "tools/SdPrintTest.h"

#include <QByteArray>

#include "base/LogBase.h"
#include "engine/Jix.h"
#include "job/lanes/PrintThreadArray.h"

bool TSdPrintTest::Start(const Params& params, Clock::time_point now)
{
    // A running test is ended first, even when Start then returns false.
    Stop();
    if (TPrintThreadArray::Instance().GetLaneThread(kLaneIndex) == nullptr)
        return false;
    generation_ = TPrintThreadArray::LaneGeneration(kLaneIndex);
    params_ = params;
    passes_ = 0;
    Print(now);
    // False when Print found the thread gone: phase_ is still Idle then, since only Print sets
    // WaitLoaded.
    return Running();
}

TPrintThread* TSdPrintTest::Thread()
{
    // A changed generation means the thread the test started on is gone, even if lane 1 has a new
    // one by now.
    TPrintThread* thread = TPrintThreadArray::LaneGeneration(kLaneIndex) == generation_
                               ? TPrintThreadArray::Instance().ExistingLaneThread(kLaneIndex)
                               : nullptr;
    if (thread == nullptr) {
        LOG("Print Test stopped after %d passes: the lane-1 print thread was aborted or halted", passes_);
        End();
    }
    return thread;
}

void TSdPrintTest::Print(Clock::time_point now)
{
    TPrintThread* thread = Thread();
    if (thread == nullptr)
        return;
    if (!thread->PrintCardImage(params_.pcc, params_.head, params_.xStart, params_.xLength, params_.blockAddress,
                                params_.copies, 1))
        LOG("*** Print Test pass %d: lane 1 is busy, the card print was not queued", passes_ + 1);
    due_ = now + kSettleTime;
    phase_ = Phase::WaitLoaded;
}

void TSdPrintTest::Tick(Clock::time_point now)
{
    // Idle is tested first, or an ended test with no thread on the lane would log a stop line at
    // every tick.
    if (phase_ == Phase::Idle || Thread() == nullptr)
        return;
    switch (phase_) {
    case Phase::Idle:
        return;
    case Phase::WaitLoaded:
        if (now >= due_)
            CheckLoaded(now);
        return;
    case Phase::WaitFeedback:
        if (now >= due_)
            OpenFiles();
        return;
    case Phase::Compare:
        Compare(now);
        return;
    }
}

void TSdPrintTest::CheckLoaded(Clock::time_point now)
{
    const HeadStatus* head = JixGetHeadStatus(1, 1);
    if (head == nullptr || head->cardDataLoaded == 0) {
        LOG("*** Data not loaded from Sd card as expected!");
        LOG("*** Print Test pass %d failed: no data loaded from the SD card", passes_ + 1);
        End();
        return;
    }
    JixSetSignal(kFeedbackSignal, 0);  // ends the feedback record: the engine writes the file
    due_ = now + kSettleTime;
    phase_ = Phase::WaitFeedback;
}

void TSdPrintTest::OpenFiles()
{
    reference_.setFileName(params_.referenceFile);
    if (!reference_.open(QIODevice::ReadOnly)) {
        LOG("Failed to open comparison file");
        LOG("*** Print Test pass %d failed: no reference file to compare with", passes_ + 1);
        End();
        return;
    }
    feedback_.setFileName(params_.feedbackFile);
    if (!feedback_.open(QIODevice::ReadOnly)) {
        reference_.close();
        LOG("Failed to open new file");
        LOG("*** Print Test pass %d failed: the engine wrote no feedback file", passes_ + 1);
        End();
        return;
    }
    phase_ = Phase::Compare;
}

void TSdPrintTest::Compare(Clock::time_point now)
{
    // A 2,500,000-byte file takes two ticks of 1000 full reads, then 500 reads and the empty one
    // in the third.
    for (int read = 0; read < kReadsPerTick; ++read) {
        const QByteArray expected = reference_.read(kReadSize);
        const QByteArray got = feedback_.read(kReadSize);
        // This catches a length difference too: 2500 against 2400 bytes differ at the third read,
        // 500 against 400. Past this test, an empty block means both files have ended.
        if (expected != got) {
            LOG("*** Files do not match");
            LOG("*** Print Test pass %d failed: the feedback differs from the reference", passes_ + 1);
            End();
            return;
        }
        if (expected.isEmpty()) {
            reference_.close();
            feedback_.close();
            // Removed so that the next pass cannot compare this file again; a failed pass leaves
            // it in place.
            QFile::remove(params_.feedbackFile);
            ++passes_;
            LOG("Print Test pass %d passed: the feedback matches the reference", passes_);
            if (passes_ >= kMaxPasses) {
                End();
                return;
            }
            Print(now);
            return;
        }
    }
}

void TSdPrintTest::Stop()
{
    if (phase_ != Phase::Idle)
        LOG("Print Test stopped after %d passes", passes_);
    End();
}

void TSdPrintTest::End()
{
    // passes_ is kept, so PassesDone still answers after the end.
    reference_.close();
    feedback_.close();
    phase_ = Phase::Idle;
}
