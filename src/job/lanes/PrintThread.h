// The print thread of one job lane.
//
// Pages, dialogs and scripts never send job commands themselves: they leave a
// request here, and the lane's worker thread ("CorvanePrintThread") sends its
// commands, retrying at once while the lane's queue is full, and goes idle.
//
// Handing over (user-interface thread): every queueing operation does its
// work only while the request is 0 (idle) and sets the request number last;
// otherwise it does nothing, returns false, and a document given to it is
// discarded. Pages poll IsBusy() to learn that the work is done.
//
// Queued documents belong to the thread; their image buffers are sent as
// they are, never copied.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/WorkerThread.h"
#include "engine/CommandBuffer.h"
#include "job/scripts/IScriptCtrl.h"
#include "job/scripts/ScriptLine.h"
#include "job/lanes/PrintRequest.h"
#include "job/images/TestDocument.h"
#include "job/cards/SdSoakPlan.h"

class TPrintLane;

class TPrintThread : public IScriptCtrl {
public:
    static constexpr const char* kThreadName = "CorvanePrintThread";
    // Longest PDF path, in UTF-16 units, that the PDF path field holds.
    static constexpr size_t kMaxPdfPathLength = 259;

    enum class DocumentKind { Fifo, Preload, ScanForward, ScanReverse };

    // Flags of SendFileDoc and SendPdfDoc.
    static constexpr uint32_t kDocScan = 1u << 0;     // a scan document ...
    static constexpr uint32_t kDocForward = 1u << 1;  // ... printed forward (else reverse)
    static constexpr uint32_t kDocPreload = 1u << 2;  // a preload document

    // Starts the worker. `lane` is 1 or 2; the first document id is 1001
    // until a start job is queued.
    explicit TPrintThread(uint32_t lane = 1);
    // Stops the worker (up to 5 s; one that does not stop in time is left
    // running with what it uses) and discards a pending document.
    ~TPrintThread() override;

    TPrintThread(const TPrintThread&) = delete;
    TPrintThread& operator=(const TPrintThread&) = delete;

    // False when the worker could not be started.
    bool IsStarted() const;
    // False once the worker has ended (a fault ends it; the request then
    // stays set until this thread is deleted).
    bool IsWorkerRunning() const;
    // How an ended worker ended: by a fault (reported by the crash guard),
    // and the engine operation it came inside (null: outside every engine
    // call).
    bool WorkerFaulted() const;
    const char* WorkerFaultedIn() const;

    // --- IScriptCtrl -------------------------------------------------------
    // Sends on this lane from the calling thread: adds word 1 to the command
    // words and offers the buffer again while the lane answers RVAL_FULL.
    // Gives up with RVAL_CLOSING, unsent, once the thread is asked to stop.
    JixResult SendCommand(const uint32_t* buffer) override;
    // True while a request is pending or documents remain to be sent.
    bool IsBusy() override;
    bool IsAbortRequested() override;
    bool IsStopRequested() override;
    bool Pause(uint32_t ms) override;
    void AwaitingPrinterState(std::optional<uint32_t> state) override;

    // --- Polling and display -----------------------------------------------
    uint32_t Lane() const;
    uint32_t Request() const;         // ePrintRequest; 0 = idle
    uint32_t Remaining() const;
    uint32_t Total() const;
    uint32_t NextDocumentId() const;
    uint32_t CommandWords() const;
    uint32_t JobType() const;
    // Script runs finished on this lane, what the last one returned and how
    // many "*** SCRIPT ERROR" lines it logged (also those it went on after).
    uint64_t ScriptRunCount() const;
    bool LastScriptResult() const;
    uint32_t LastScriptErrors() const;
    // The line that ended the last script run, when one did (a script error,
    // a call the engine refused, an abort during a wait for a printer state).
    std::optional<ScriptLineRef> LastScriptEnd() const;
    // The printer state the running script waits for, if it waits for one.
    struct StateWait {
        uint64_t number = 0;  // waits for a state begun on this lane, this one included
        uint32_t state = 0;   // PS_IDLE or PS_READY
    };
    std::optional<StateWait> AwaitedPrinterState() const;
    // Commands the engine refused on this lane since the thread was made
    // (any answer but RVAL_OK and RVAL_FULL), and the last refusal.
    struct Refusal {
        uint32_t command = 0;  // its identifier (PCMD_)
        JixResult result = RVAL_OK;
    };
    uint64_t RefusedCommands() const;
    Refusal LastRefusal() const;
    // The last job start or end the engine took on this lane was an end.
    bool JobEnded() const;
    // A job the engine took on this lane is open: started here and not
    // ended or aborted since.
    bool JobOpen() const;
    // Jobs ended on this lane since the thread was made: end jobs the engine
    // took, and open jobs an engine abort ended. A page that started a job
    // keeps the count and sees it move when other work ends the job.
    uint64_t JobsEnded() const;
    // The engine was aborted by work that is not this lane's (the data
    // loading soak test): the lane's job is gone.
    void NoteEngineAbort();
    // Commands the engine took on this lane since the thread was made.
    uint64_t AcceptedCommands() const;
    // The worker offers a command again and again because the lane is full.
    bool OfferingToFullLane() const;
    // Ids of the FIFO documents the engine took whole on this lane (their
    // end document taken), oldest first (the last 1024).
    std::vector<uint32_t> SentFifoIds() const;
    // Waits until IsBusy() is false; false on time-out.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

    // The Job page's Abort: a running script stops at its next line or wait,
    // a command offered to a full lane is given up, an image load ends. The
    // next request handed over is not aborted.
    void RequestAbort();
    // Asks the worker to stop without waiting for it (the destructor waits).
    void RequestStop();

    // --- Queueing operations (each false, doing nothing, while busy) ---------
    // Request 1: the start job buffer gets job type, resolution and document
    // width (job id 0x5555); document ids count from 1000 again; the command
    // words start from 0.
    bool QueueStartJob(uint32_t jobType, uint32_t resolution, uint32_t docWidth);
    bool QueueSort(uint32_t pcc, uint32_t output);  // request 3
    bool QueueEndJob();                             // request 9

    // FIFO (request 4) and scan (14, 15) documents are sent `count` times,
    // one per step; a count of 0 sends one. A preload document (request 5)
    // is sent once with `count` as its copies.
    bool QueueImageDocument(std::unique_ptr<TTestDocument> document, uint32_t count, DocumentKind kind);

    // A document the engine reads from an image file (PCMD_FILEIMAGE at x, y);
    // flags kDocScan, kDocForward, kDocPreload. The thread keeps its own copy
    // of the path while the request runs.
    bool SendFileDoc(const std::string& path, int32_t x, int32_t y, uint32_t count, uint32_t flags);
    // A document the engine renders from a PDF file (request 20), sent once:
    // a FIFO document that the engine repeats `count` times (a count of 0
    // prints it once), or a preload document with `count` copies; word 14 of
    // PCMD_FILEDOC carries the count. A path longer than kMaxPdfPathLength
    // is refused and logged.
    bool SendPdfDoc(const std::string& path, int32_t x, int32_t y, uint32_t count, uint32_t flags);

    // Every plane's buffer on its own: card write images (request 11) and
    // the mixed-mode static image (request 17).
    bool QueueRawPlanes(std::unique_ptr<TTestDocument> document);
    bool QueueStaticImage(std::unique_ptr<TTestDocument> document);
    // Request 16: `repeat` mixed-mode documents with ids from
    // `firstDocumentId`, each followed by PCMD_DMM_STATIC (staticRef,
    // staticX, staticWidth).
    bool QueueMixedDocument(std::unique_ptr<TTestDocument> document, uint32_t repeat, uint32_t firstDocumentId,
                            uint32_t staticRef, uint32_t staticX, uint32_t staticWidth);
    // Request 19: runs the command script on this thread; clears the abort
    // flag first.
    bool QueueScript(const std::string& path, uint32_t bitsPerPixel);
    // Request 21: PCMD_ROTATE.
    bool RotateImage(double angle, uint32_t xAdjust, uint32_t yAdjust, uint32_t tileWidth, uint32_t tileHeight);

    // Request 12: prints the image stored on the cards at `blockAddress`.
    // Head 0 prints every head (1 to 8) in chunks of at most 14200 columns,
    // one chunk per step; otherwise one document per copy on that head, in
    // a FIFO job wrapped in PCMD_REPEAT_START/END when repeat > 1. In a
    // preload job the engine makes the copies: one document is sent.
    bool PrintCardImage(uint32_t pcc, uint32_t head, uint32_t xStart, uint32_t xLength, uint32_t blockAddress,
                        uint32_t copies, uint32_t repeat);

    // Request 13: filled blocks written straight to the card of PCC 1, one
    // JixSendCommand per block of `blockMb` MiB, each `step` blocks after
    // the one before. With marks, bit 28 marks the first block's address
    // and bit 29 the last one's. A busy card is offered the block again
    // (until the thread is stopped or aborted); RVAL_BADPARAM skips the
    // block; any other failure is logged and ends the write.
    struct CardWriteRequest {
        uint32_t blockMb = 0;
        uint32_t step = 0;
        uint64_t totalBytes = 0;
        uint32_t address = 0;
        bool marks = false;
        uint8_t fill = 0;
    };
    bool QueueCardWrite(const CardWriteRequest& request);
    // How far the card write has come: bytes the engine took of the total.
    struct CardWriteProgress {
        bool running = false;
        uint64_t written = 0;
        uint64_t total = 0;
    };
    CardWriteProgress CardWriteDone() const;

    // Request 18, the SD soak test: images of random size written to every
    // PCC's SD card in batches of at most 100, each batch read back by card
    // prints on the active heads once no card is busy, until `sizeMb` MiB
    // have been written and read. Starts the FIFO job at once. False, with
    // a "***" line where the cause is the engine's, when it does not start.
    bool SdSoakTest(int32_t sizeMb, const TSdSoakPlan::Random& random = {});
    bool SoakActive() const;
    // How far the soak test has come: image bytes written to each card of
    // those its images hold (a little less than the size asked: the images
    // are of random size and none goes past it), and the batch it is in
    // (counted from 1).
    struct SoakProgress {
        bool running = false;
        uint64_t written = 0;
        uint64_t planned = 0;
        uint32_t batch = 0;
    };
    SoakProgress SoakDone() const;
    // Asks a running soak test to end at its next step.
    void StopSoakTest();

    // How long SendNozzleComp offers its command to a full lane: it runs on
    // the user-interface thread, which must not wait for good.
    static constexpr std::chrono::milliseconds kNozzleCompRetryLimit{3000};

    // Sends PCMD_NOZZLECOMP at once on the calling thread, busy or not, then
    // the disabled nozzles text of the plane (JixSetStringEx 19, plane - 1).
    // A lane still full after `retryLimit`, or a failure of either, is
    // logged. Returns the send's result.
    JixResult SendNozzleComp(const CommandBuffer::NozzleComp& values, const std::string& disabledNozzles,
                             std::chrono::milliseconds retryLimit = kNozzleCompRetryLimit);

private:
    std::shared_ptr<TPrintLane> lane_;  // shared with the worker
    WorkerThread worker_;
    std::mutex nozzleLock_;             // the nozzle compensation buffer
    CommandBuffer nozzleComp_;
};
