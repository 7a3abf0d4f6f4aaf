// Card printing (PREQ_CARD_PRINT), the card write test (PREQ_CARD_WRITE)
// and the SD soak test (PREQ_SD_SOAK), on the lane-1 print thread.
#include <algorithm>
#include <cstring>

#include "base/LogBase.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/StatusRecords.h"
#include "job/lanes/PrintLane.h"

namespace {

constexpr uint32_t kHeadsPerPcc = 8;
constexpr uint64_t kMiB = 1048576;
constexpr uint32_t kFirstBlockMark = 1u << 28;
constexpr uint32_t kLastBlockMark = 1u << 29;
constexpr uint32_t kCardBusyPauseMs = 10;       // a busy card queue frees up as blocks are written
constexpr uint32_t kSoakPollPauseMs = 20;       // while the cards are still writing
constexpr uint32_t kSoakBatch = 100;            // images written before they are read back
constexpr uint32_t kSoakDataWords = 8u << 20 >> 2;  // 8 MiB: the largest soak image

}  // namespace

void TPrintLane::CardPrintStep()
{
    if (data_.cardHead != 0)
        CardPrintAllHeads();
    else
        CardPrintOneHead();
}

// One chunk of at most 14200 columns for one head per step; heads 1 to 8,
// then the next chunk. A document spans every chunk and head.
void TPrintLane::CardPrintAllHeads()
{
    RequestData& d = data_;
    const bool preload = jobType.load(std::memory_order_relaxed) == JT_PRELOAD;
    // A preload document is made by the engine as often as asked: it goes as
    // one whole document, every chunk and head in this step.
    do {
        const uint32_t chunk = std::min(d.cardXRemaining, kMaxCardPrintChunk);
        d.cardPrint.setParam(1, d.cardHead);
        d.cardPrint.setParam(3, chunk);
        const uint32_t head = d.cardHead;
        d.cardHead = head + 1;
        if (head == kHeadsPerPcc) {
            d.cardHead = 1;
            d.cardXRemaining -= chunk;
        } else if (head == 1 && d.cardXRemaining == d.cardXLength) {
            d.startFdoc.setParam(0, nextDocumentId.fetch_add(1, std::memory_order_relaxed));
            // As in the single-head path, a preload document has at least one copy.
            d.startPdoc.setParam(0, preload ? std::max<uint32_t>(d.cardCopies, 1)
                                            : remaining.load(std::memory_order_relaxed));
            SendCommand(preload ? d.startPdoc.data() : d.startFdoc.data());
        }
        SendCommand(d.cardPrint.data());
        if (d.cardXRemaining == 0) {
            SendCommand(d.endDoc.data());
            d.cardXRemaining = d.cardXLength;
            if (preload)
                break;
        }
    } while (preload && !IsStopRequested());
    if (preload)
        remaining.store(1, std::memory_order_relaxed);
    CountDown();
}

// One document per step: start, the card print, end document; in a FIFO
// job wrapped in a repeat when the image is to be repeated.
void TPrintLane::CardPrintOneHead()
{
    RequestData& d = data_;
    const uint32_t type = jobType.load(std::memory_order_relaxed);
    d.startFdoc.setParam(0, nextDocumentId.fetch_add(1, std::memory_order_relaxed));
    d.startPdoc.setParam(0, remaining.load(std::memory_order_relaxed));
    const bool wrap = d.repeatImage > 1 && type == JT_FIFO;
    if (wrap) {
        d.repeatStart.setParam(0, d.repeatImage);
        SendCommand(d.repeatStart.data());
    }
    SendCommand(type == JT_PRELOAD ? d.startPdoc.data() : d.startFdoc.data());
    SendCommand(d.cardPrint.data());
    SendCommand(d.endDoc.data());
    if (wrap)
        SendCommand(d.repeatEnd.data());
    // The engine makes a preload document's copies: nothing remains to send.
    if (type == JT_PRELOAD)
        remaining.store(1, std::memory_order_relaxed);
    CountDown();
}

JixResult TPrintLane::SendCardBlock(const uint32_t* buffer)
{
    for (;;) {
        const JixResult r = JixSendCommand(buffer);
        if (r != RVAL_BUSY)
            return r;
        if (!Pause(kCardBusyPauseMs))
            return RVAL_CLOSING;
    }
}

// The whole transfer in one step, straight to the engine: these blocks are
// not lane commands and do not count as command words.
void TPrintLane::CardWriteStep()
{
    const RequestData::CardWrite w = data_.cardWrite;
    const uint64_t blockBytes = uint64_t{w.blockMb} * kMiB;
    uint64_t left = w.totalBytes;
    uint64_t address = w.address;
    bool first = true;
    while (left != 0 && blockBytes != 0) {
        const uint64_t size = std::min(blockBytes, left);
        if (address >= kFirstBlockMark) {
            LOG("*** Card write: block address 0x%llX is beyond the card's address range",
                static_cast<unsigned long long>(address));
            break;
        }
        uint32_t word = static_cast<uint32_t>(address);
        if (w.marks) {
            if (first)
                word |= kFirstBlockMark;
            if (size == left)
                word |= kLastBlockMark;
        }
        std::optional<CommandBuffer> block = CommandBuffer::CardWrite(1, word, static_cast<uint32_t>(size / 4));
        if (!block) {
            LOG("*** Card write: no memory for a block of %llu bytes", static_cast<unsigned long long>(size));
            break;
        }
        std::memset(block->payload(), w.fill, block->payloadWords() * 4);
        const JixResult r = SendCardBlock(block->data());
        if (r == RVAL_CLOSING) {
            LOG("*** Card write stopped, %llu bytes not written", static_cast<unsigned long long>(left));
            break;
        }
        if (r != RVAL_OK && r != RVAL_BADPARAM) {
            LOG("*** PCMD_CARD_WRITE failed error %s [0x%x]", ResultName(r), r);
            break;
        }
        left -= size;
        cardBytesWritten.fetch_add(size, std::memory_order_relaxed);
        address += w.step;
        first = false;
    }
    Finish();
}

bool TPrintLane::StartSdSoak(TSdSoakPlan plan, uint32_t docWidth)
{
    {
        std::lock_guard guard(lock_);
        if (request_.load(std::memory_order_acquire) != PREQ_IDLE || soakActive.load(std::memory_order_acquire))
            return false;
        // While idle the request data is this side's: the start job buffer
        // too. The job type stays as the last start-job request set it.
        data_.startJob.setParam(1, JT_FIFO);
        data_.startJob.setParam(3, docWidth);
    }
    LOG("Sending start job command, JT_FIFO, Doc width is %d", static_cast<int>(docWidth));
    SendCommand(data_.startJob.data());
    JixSetSignal(0x1000F, 0);
    JixSetSignal(0x1000A, docWidth + 1000);
    // The test is active only once the worker has it: a hand-over that
    // fails leaves nothing behind. Every test counts its batch from 0.
    return HandOver(PREQ_SD_SOAK, [&](RequestData& d) {
        d.soakPlan = std::move(plan);
        soakCount_ = 0;
        soakStop.store(false, std::memory_order_release);
        soakActive.store(true, std::memory_order_release);
    });
}

void TPrintLane::SdSoakStep()
{
    RequestData& d = data_;
    TSdSoakPlan& plan = d.soakPlan;
    // The thread is stopping (an abort, Halt Lane): its worker ends the test
    // with a line of its own.
    if (IsStopRequested())
        return;
    const CardStatus* cards = JixGetCardStatus();
    if (cards == nullptr || soakStop.load(std::memory_order_acquire)) {
        EndSdSoak();
        return;
    }
    const uint32_t pccs = static_cast<uint32_t>(std::clamp<int32_t>(cards->count, 0, 255));
    bool busy = false;
    for (uint32_t i = 0; i < pccs; ++i)
        busy = busy || (cards->cardWords[i] & CARD_IN_PROGRESS) != 0;

    bool waiting = false;
    bool read = soakReading_;
    if (!soakReading_) {
        TSoakImage* image = plan.NextToWrite();
        if (soakCount_ < kSoakBatch && image != nullptr) {
            if (soakData_.empty()) {
                std::optional<CommandBuffer> buffer = CommandBuffer::CardWrite(1, 0, kSoakDataWords);
                if (!buffer) {
                    LOG("*** SdSoakTest, no memory for the image data");
                    EndSdSoak();
                    return;
                }
                soakData_ = std::move(*buffer);
            }
            uint32_t* words = soakData_.data();
            words[1] = image->dataWords + 2;
            words[3] = image->blockAddress;
            for (uint32_t pcc = 1; pcc <= pccs; ++pcc) {
                words[2] = pcc;
                SendCommand(words);
            }
            image->written = true;
            image->readyToRead = false;
            plan.AdvanceWrite();
            if (soakCount_ == 0)
                soakBatches.fetch_add(1, std::memory_order_relaxed);
            ++soakCount_;
            soakBytesWritten.fetch_add(uint64_t{image->dataWords} * 4, std::memory_order_relaxed);
        } else if (!busy) {
            LOG("%d Images have been written, starting read sequence", static_cast<int>(soakCount_));
            soakReading_ = true;
            plan.MarkWrittenReady();
            read = true;
        } else {
            waiting = true;
        }
    }
    if (read) {
        TSoakImage* image = plan.NextToRead();
        if (image != nullptr && image->readyToRead) {
            SendCommand(d.startFdoc.data());
            for (uint32_t pcc = 1; pcc <= pccs; ++pcc) {
                for (uint32_t head = 1; head <= kHeadsPerPcc; ++head) {
                    const HeadStatus* status = JixGetHeadStatus(pcc, head);
                    if (status == nullptr || (status->statusBits & HEAD_ACTIVE) == 0)
                        continue;
                    d.cardPrint.setParam(0, pcc);
                    d.cardPrint.setParam(1, head);
                    d.cardPrint.setParam(2, 1);
                    d.cardPrint.setParam(3, image->columns);
                    d.cardPrint.setParam(4, image->blockAddress);
                    SendCommand(d.cardPrint.data());
                }
            }
            SendCommand(d.endDoc.data());
            plan.AdvanceRead();
        } else {
            LOG("%d read commands have been sent, resetting queue count", static_cast<int>(soakCount_));
            soakCount_ = 0;
            soakReading_ = false;
        }
    }
    if (plan.NextToWrite() == nullptr && plan.NextToRead() == nullptr) {
        LOG("%d read commands have been sent, read/write queues empty", static_cast<int>(soakCount_));
        soakCount_ = 0;
        soakReading_ = false;
        EndSdSoak();
        return;
    }
    if (waiting)
        Pause(kSoakPollPauseMs);
}

void TPrintLane::EndSdSoak()
{
    data_.soakPlan = TSdSoakPlan{};
    SendCommand(data_.endJob.data());
    LOG("Ending SdSoakTest");
    // Flags first: once the request reads idle, a new test may start.
    soakActive.store(false, std::memory_order_release);
    soakStop.store(false, std::memory_order_release);
    Finish();
}
