#include "job/soak/DataLoadingSoak.h"

#include <cstdint>
#include <thread>

#include "base/LogBase.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/StatusRecords.h"
#include "job/HeadPowerHint.h"
#include "job/lanes/PrintThreadArray.h"

namespace {

using Clock = std::chrono::steady_clock;

bool EngineBusy() { return (JixIsBusy() & 0xFF) != 0; }

// The soak's abort ends whatever job a lane has open: the lanes learn it,
// and the log says whose job it was.
void TellLanesOfTheAbort()
{
    TPrintThreadArray* lanes = TPrintThreadArray::Existing();
    if (lanes == nullptr)
        return;
    for (int index = 0; index < TPrintThreadArray::kLanes; ++index) {
        TPrintThread* thread = lanes->ExistingLaneThread(index);
        if (thread != nullptr && thread->JobOpen())
            LOG("Data loading soak test: its abort has ended the job on lane %d", index + 1);
    }
    lanes->NoteEngineAbort();
}

}  // namespace

TDataLoadingSoak::State TDataLoadingSoak::CurrentState() const
{
    if (!checked_)
        return State::Off;
    if (restart_)
        return State::Aborting;
    return running_ ? State::Running : State::Starting;
}

bool TDataLoadingSoak::PrepareBuffers()
{
    if (prepared_)
        return true;
    // Job id 0, document width 0: the engine's own width.
    startJob_ = CommandBuffer::StartJob(0, JT_SCAN, RES_HIGH, 0);
    scanForward_ = CommandBuffer::StartScan(SD_FWD);
    scanReverse_ = CommandBuffer::StartScan(SD_REV);
    endDoc_ = CommandBuffer::EndDoc();
    headData_ = limits_.headDataWords <= UINT32_MAX
                    ? CommandBuffer::HeadImage(1, 1, 0, static_cast<uint32_t>(limits_.headDataWords))
                    : std::nullopt;
    if (!headData_ || startJob_.empty() || scanForward_.empty() || scanReverse_.empty() || endDoc_.empty()) {
        if (!memoryReported_)
            LOG("*** Data loading soak test: not enough memory for its head data command");
        memoryReported_ = true;
        headData_.reset();
        return false;
    }
    prepared_ = true;
    return true;
}

void TDataLoadingSoak::Step(bool scanning, bool connected, const PrinterStatus* status)
{
    if (!scanning) {
        // A document left half sent would hold the lane open for good.
        if (checked_ && running_ && connected && DocumentOpen())
            Abort();
        checked_ = false;
        running_ = false;
        restart_ = true;
        memoryReported_ = false;
        powerReported_ = false;
        return;
    }
    if (!checked_)
        documents_ = 0;  // a new soak test counts from 0; restarts within it go on counting
    checked_ = true;
    if (restart_) {
        restart_ = false;
        running_ = false;
        if (connected)
            Abort();
        return;
    }
    if (status == nullptr)
        return;
    // Nothing prints without head power: the first document waits and the
    // lane fills up for good. Say how to switch it on, once per start.
    if (status->headPower == 0 && !powerReported_) {
        LOG("*** Data loading soak test: nothing prints while %s", kSoakHeadPowerOffHint);
        powerReported_ = true;
    }
    // Ready: the job has run dry; abort and start over at the next step.
    if (status->printerState == PS_READY)
        restart_ = true;
    if (!running_) {
        if (!PrepareBuffers())
            return;
        if (JixSendCommand(startJob_.data()) != RVAL_OK)
            return;  // tried again at the next step
        running_ = true;
        kind_ = Kind::ScanForward;
        pcc_ = 1;
        head_ = 1;
        WaitWhileBusy();
        return;
    }
    SendDocuments(status->pccsAttached);
}

void TDataLoadingSoak::SendDocuments(int32_t pccsAttached)
{
    const auto until = Clock::now() + limits_.sendSlice;
    int busyTries = 0;
    for (;;) {
        const JixResult r = JixSendCommand(Buffer(kind_));
        switch (r) {
        case RVAL_OK:
            // The engine took it: keep the lane fed until it says it is
            // full, only the slice bounds the window's wait.
            busyTries = 0;
            Advance(pccsAttached);
            if (Clock::now() >= until)
                return;
            continue;
        case RVAL_BUSY:
            if (++busyTries > limits_.busyTries)
                return;
            std::this_thread::sleep_for(limits_.busyPause);
            continue;
        case RVAL_FULL:
            return;  // the engine's queue is full; the next step goes on
        case RVAL_FAULT:
            LOG("*** Error in JixSendCommand");
            return;
        default:
            // Nothing says what else means; offering the same command again
            // could go on for ever, so start over from an abort.
            LOG("*** JixSendCommand() res:%d", static_cast<int>(r));
            restart_ = true;
            return;
        }
    }
}

const uint32_t* TDataLoadingSoak::Buffer(Kind kind)
{
    switch (kind) {
    case Kind::ScanForward:
        return scanForward_.data();
    case Kind::ScanReverse:
        return scanReverse_.data();
    case Kind::HeadDataForward:
    case Kind::HeadDataReverse:
        headData_->setParam(0, pcc_);
        headData_->setParam(1, head_);
        return headData_->data();
    case Kind::EndForward:
    case Kind::EndReverse:
        break;
    }
    return endDoc_.data();
}

void TDataLoadingSoak::Advance(int32_t pccsAttached)
{
    switch (kind_) {
    case Kind::HeadDataForward:
    case Kind::HeadDataReverse: {
        // Head 1 of every PCC always gets data; further heads while active.
        ++head_;
        const HeadStatus* head = JixGetHeadStatus(pcc_, head_);
        if (head != nullptr && (head->statusBits & HEAD_ACTIVE) != 0)
            return;
        head_ = 1;
        ++pcc_;
        if (pccsAttached > 0 && pcc_ <= static_cast<uint32_t>(pccsAttached))
            return;
        pcc_ = 1;
        kind_ = static_cast<Kind>(static_cast<int>(kind_) + 1);
        return;
    }
    case Kind::EndReverse:
        ++documents_;
        kind_ = Kind::ScanForward;
        return;
    default:
        if (kind_ == Kind::EndForward)
            ++documents_;
        kind_ = static_cast<Kind>(static_cast<int>(kind_) + 1);
        return;
    }
}

void TDataLoadingSoak::Abort()
{
    JixAbort();
    ++aborts_;
    TellLanesOfTheAbort();
    WaitWhileBusy();
}

bool TDataLoadingSoak::DocumentOpen() const
{
    return kind_ != Kind::ScanForward && kind_ != Kind::ScanReverse;
}

void TDataLoadingSoak::WaitWhileBusy() const
{
    const auto until = Clock::now() + limits_.idleWait;
    while (EngineBusy() && Clock::now() < until)
        std::this_thread::sleep_for(limits_.idlePoll);
}
