// What a lane's print thread works with: the request and its data, the
// fixed command buffers, the counters the pages poll, and the steps that
// turn a request into commands on the lane.
//
// The TPrintThread that owns the lane and its worker thread share it (the
// worker holds it by shared ownership), so a worker that did not stop in
// time and was left running still finds everything it uses.
//
// Hand-over: the request data belongs to whoever holds the request. While
// the request is PREQ_IDLE the queueing side may fill it (only inside
// HandOver, which writes the request number last, with release ordering);
// once the worker has read a non-zero request (acquire) it owns the data
// until it writes PREQ_IDLE again (release).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/CommandBuffer.h"
#include "engine/SteadyBuffers.h"
#include "job/scripts/ScriptLine.h"
#include "job/scripts/IScriptCtrl.h"
#include "job/lanes/PrintRequest.h"
#include "job/images/TestDocument.h"
#include "job/cards/SdSoakPlan.h"

class TPrintLane final : public IScriptCtrl {
public:
    // The PDF path field: 260 UTF-16 units including the terminating NUL.
    static constexpr size_t kPdfPathSize = 260;
    static constexpr uint32_t kFirstDocumentId = 1001;  // until the first start job

    // Everything a request carries besides its number.
    struct RequestData {
        std::unique_ptr<TTestDocument> document;  // planes of a document request
        bool byPath = false;                      // the content is the file image buffer
        std::u16string filePath;                  // the file image buffer holds its address
        std::array<char16_t, kPdfPathSize> pdfPath{};
        std::string scriptPath;
        uint32_t scriptBpp = 0;

        // Fixed command buffers: built once, their parameters changed in
        // place and the same buffer sent again.
        CommandBuffer startJob;
        CommandBuffer dmmStatic;
        CommandBuffer sort;
        CommandBuffer startFdoc;
        CommandBuffer startPdoc;
        CommandBuffer scanForward;
        CommandBuffer scanReverse;
        CommandBuffer fileImage;
        CommandBuffer endDoc;
        CommandBuffer endJob;
        CommandBuffer cardPrint;
        CommandBuffer fileDoc;
        CommandBuffer rotate;

        // Card printing (request 12): the card print buffer holds PCC, head,
        // x start, x length and block address as queued.
        uint32_t cardHead = 0;        // all heads: the head of the next chunk; 0 = one head
        uint32_t cardXLength = 0;
        uint32_t cardXRemaining = 0;
        uint32_t cardCopies = 0;      // as asked: a preload document's copies
        uint32_t repeatImage = 1;
        CommandBuffer repeatStart;
        CommandBuffer repeatEnd;

        // Card write test (request 13).
        struct CardWrite {
            uint32_t blockMb = 0;     // bytes per command, in MiB
            uint32_t step = 0;        // block address increment per command
            uint64_t totalBytes = 0;
            uint32_t address = 0;     // first block address
            bool marks = false;       // bit 28 on the first block, bit 29 on the last
            uint8_t fill = 0;
        } cardWrite;

        // SD soak test (request 18): its images, handed over with the request.
        TSdSoakPlan soakPlan;
    };

    explicit TPrintLane(uint32_t lane);
    ~TPrintLane() override = default;

    TPrintLane(const TPrintLane&) = delete;
    TPrintLane& operator=(const TPrintLane&) = delete;

    // --- IScriptCtrl -------------------------------------------------------
    // Adds word 1 to the command words, then offers the buffer to the lane
    // until it is not refused with RVAL_FULL. Returns RVAL_CLOSING without
    // sending once a stop is asked, RVAL_ABORTED when an abort is asked while
    // the lane is full, RVAL_BADPARAM for a missing buffer. Any other answer
    // but RVAL_OK counts as refused.
    JixResult SendCommand(const uint32_t* buffer) override;
    // The same, but offering the buffer no longer than `limit`: RVAL_FULL
    // when the lane stayed full that long.
    JixResult SendCommandWithin(const uint32_t* buffer, std::chrono::milliseconds limit);
    bool IsBusy() override;
    bool IsAbortRequested() override;
    bool IsStopRequested() override;
    bool Pause(uint32_t ms) override;
    void AwaitingPrinterState(std::optional<uint32_t> state) override;

    // --- Queueing side -----------------------------------------------------
    // Only while the request is PREQ_IDLE: runs fill(data) and then sets the
    // request. Returns false, and does nothing, when a request is pending.
    // An abort asked for earlier requests does not reach this one.
    template <typename Fill>
    bool HandOver(ePrintRequest request, Fill&& fill)
    {
        {
            std::lock_guard guard(lock_);
            if (request_.load(std::memory_order_acquire) != PREQ_IDLE)
                return false;
            abort_.store(false, std::memory_order_release);
            fill(data_);
            request_.store(request, std::memory_order_release);
        }
        changed_.notify_all();
        return true;
    }

    // The script request (HandOver clears an abort meant for an earlier
    // script).
    bool HandOverScript(std::string path, uint32_t bitsPerPixel);

    // Waits until the lane is not busy; false on time-out.
    bool WaitIdle(std::chrono::milliseconds timeout);

    void RequestStop();
    void SetAbortRequested(bool requested);
    // Inside HandOver (the lock held): clears or sets the abort flag.
    void SetAbortFlagLocked(bool requested) { abort_.store(requested, std::memory_order_release); }

    // --- The worker thread's body ------------------------------------------
    unsigned RunWorker();

    // --- What the pages read (and, inside HandOver, write) -----------------
    uint32_t Lane() const { return lane_; }
    uint32_t Request() const { return request_.load(std::memory_order_acquire); }

    std::atomic<uint32_t> remaining{0};      // documents still to send for the request
    std::atomic<uint32_t> total{0};          // remaining when the request was queued
    std::atomic<uint32_t> nextDocumentId{kFirstDocumentId};
    std::atomic<uint32_t> commandWords{0};   // word 1 of every buffer given to SendCommand
    // The card write in progress: bytes the engine took of the request's total.
    std::atomic<uint64_t> cardBytesWritten{0};
    std::atomic<uint64_t> cardBytesTotal{0};
    // The SD soak test in progress: image bytes written to each card of the
    // size asked, and the batches begun.
    std::atomic<uint64_t> soakBytesWritten{0};
    std::atomic<uint64_t> soakBytesPlanned{0};
    std::atomic<uint32_t> soakBatches{0};
    std::atomic<uint32_t> jobType{0};        // JT_ value of the last start-job request
    std::atomic<uint64_t> scriptRuns{0};     // script runs finished on this lane
    std::atomic<bool> lastScriptResult{false};  // what the last script run returned
    std::atomic<uint32_t> lastScriptErrors{0};  // "*** SCRIPT ERROR" lines of the last run
    // The line that ended the last script run, when one did.
    std::optional<ScriptLineRef> LastScriptEnd() const;
    // The printer state a running script waits for (kNoAwaitedState: none),
    // and the number of such waits begun on this lane, so that a watcher
    // tells one wait from the next.
    static constexpr uint32_t kNoAwaitedState = UINT32_MAX;
    std::atomic<uint32_t> awaitedState{kNoAwaitedState};
    std::atomic<uint64_t> stateWaits{0};
    // Commands (and files) the engine refused on this lane: answered with
    // neither RVAL_OK nor RVAL_FULL. The last one's identifier and answer.
    std::atomic<uint64_t> refusedCommands{0};
    std::atomic<uint32_t> lastRefusedCommand{0};
    std::atomic<uint32_t> lastRefusal{RVAL_OK};
    // Commands (and files) the engine took on this lane.
    std::atomic<uint64_t> acceptedCommands{0};
    // A command is being offered again because the lane answers full.
    std::atomic<bool> offeringToFullLane{false};
    // Ids of the FIFO documents the engine took whole (their end document
    // taken) on this lane, oldest first (the last kSentIdsKept).
    static constexpr size_t kSentIdsKept = 1024;
    std::vector<uint32_t> SentFifoIds() const;
    // The last start or end of a job the engine took on this lane was an
    // end: the engine goes idle once it has printed, rather than waiting
    // ready in an open job.
    std::atomic<bool> jobEnded{false};
    // A start job the engine took on this lane has not been ended since; and
    // the jobs ended on this lane (by an end job the engine took, or an
    // engine abort noted here), so that whoever started one can tell that
    // other work ended it.
    std::atomic<bool> jobOpen{false};
    std::atomic<uint64_t> jobsEnded{0};
    // The engine was aborted from elsewhere: the lane's job is gone.
    void NoteEngineAbort();

    // The SD soak test runs (set by the queueing side, cleared by the test's
    // end before the request goes idle) and is asked to end early.
    std::atomic<bool> soakActive{false};
    std::atomic<bool> soakStop{false};

    // The soak test's start, on the queueing side: the start job goes out at
    // once, then the plan is handed over as request 18. Only while idle and
    // no soak test runs.
    bool StartSdSoak(TSdSoakPlan plan, uint32_t docWidth);

private:
    // "***" line naming the operation, the command and the result, for any
    // result but RVAL_OK.
    void LogRefusal(const char* operation, const uint32_t* buffer, JixResult result) const;
    void Step(uint32_t request);
    void Finish();  // the request is done: back to PREQ_IDLE

    void SendDocument(CommandBuffer& start);  // start, content, end document
    void SendContent();
    void SendPlanes();
    void CountDown();  // remaining -= 1; at 0 the document goes and the request ends

    void MixedDocumentStep();
    void PdfDocumentStep();
    void ScriptStep();

    // Card printing, card write and SD soak test (PrintLaneCard.cpp).
    void CardPrintStep();
    void CardWriteStep();
    void SdSoakStep();
    void CardPrintAllHeads();
    void CardPrintOneHead();
    void EndSdSoak();
    JixResult SendCardBlock(const uint32_t* buffer);  // JixSendCommand, offered again while busy

    // Notes an answer of the engine to a command of this lane.
    void NoteAnswer(uint32_t command, JixResult result);
    // The same for a whole buffer: also keeps the id of a FIFO document.
    void NoteAnswer(const uint32_t* buffer, JixResult result);

    struct ScriptOutcome {
        bool result = false;  // what the run returned
        uint32_t errors = 0;  // "*** SCRIPT ERROR" lines it logged
        std::optional<ScriptLineRef> endedAt;  // the line that ended it
    };
    // Runs a command script to its end on this thread (PrintLaneScript.cpp).
    static ScriptOutcome RunScript(const std::string& path, uint32_t bitsPerPixel, IScriptCtrl& ctrl);

    const uint32_t lane_;
    const LaneOptions laneOptions_;

    std::mutex lock_;                    // hand-over, and the waits on changed_
    std::condition_variable changed_;    // request, stop or abort changed
    std::atomic<uint32_t> request_{PREQ_IDLE};
    std::atomic<bool> stop_{false};
    std::atomic<bool> abort_{false};

    RequestData data_;
    // Held by the worker from the first step of a document request to its
    // end: the document's pages stay as they are while their copies go
    // out, so a session recorder reads each page once per request.
    std::optional<SteadyBuffers> steadyPages_;

    mutable std::mutex sentIdsLock_;     // guards the two below
    std::vector<uint32_t> sentFifoIds_;
    std::optional<uint32_t> openFifoId_;  // the FIFO document begun and not yet ended

    mutable std::mutex scriptEndLock_;
    std::optional<ScriptLineRef> lastScriptEnd_;

    // Kept from one soak test to the next: a test stopped while reading
    // leaves the next one to reset the queue count first.
    bool soakReading_ = false;
    uint32_t soakCount_ = 0;
    CommandBuffer soakData_;  // made once, on the first soak write, and reused
};
