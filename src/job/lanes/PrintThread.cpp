#include "job/lanes/PrintThread.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/LogBase.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/lanes/PrintLane.h"

namespace {

// Puts the words of a freshly built command into the fixed buffer of the
// same command, which stays where it is (the builders own the layouts).
void Refill(CommandBuffer& fixed, CommandBuffer fresh)
{
    // An empty buffer, or one with another word count, cannot be overwritten in place: the fresh
    // one replaces it, and an address taken from data() earlier may no longer hold.
    if (fixed.empty() || fixed.totalWords() != fresh.totalWords()) {
        fixed = std::move(fresh);
        return;
    }
    std::copy(fresh.words().begin(), fresh.words().end(), fixed.data());
}

std::u16string ToUtf16(const std::string& path)
{
    // fromStdString reads the bytes as UTF-8, so callers must pass paths in that encoding whatever
    // the system's code page is.
    return QString::fromStdString(path).toStdU16String();
}

// A FIFO or scan request always sends at least one document: a count of 0
// would otherwise wrap the remaining count round.
uint32_t DocumentsToSend(uint32_t count)
{
    return std::max<uint32_t>(count, 1);
}

}  // namespace

// The nozzle buffer is built here with plane 0 only so that it exists; SendNozzleComp refills it
// before sending. The worker's lambda captures a copy of the shared pointer, which is what keeps
// the lane alive beyond this object.
TPrintThread::TPrintThread(uint32_t lane) : lane_(std::make_shared<TPrintLane>(lane)), worker_(kThreadName)
{
    CommandBuffer::NozzleComp cleared;
    cleared.plane = 0;
    nozzleComp_ = CommandBuffer::NozzleCompensation(cleared);
    // The worker holds the lane itself, not this object: it may outlive it.
    worker_.Start([lane = lane_] { return lane->RunWorker(); });
}

TPrintThread::~TPrintThread()
{
    // The stop must be asked before Close waits, or the worker would have no reason to leave its
    // loop while the wait runs.
    lane_->RequestStop();
    worker_.Close();  // waits up to 5 s; a worker still running keeps the lane alive
}

bool TPrintThread::IsStarted() const { return worker_.IsStarted(); }
bool TPrintThread::IsWorkerRunning() const { return worker_.IsRunning(); }
bool TPrintThread::WorkerFaulted() const { return worker_.Crashed(); }
const char* TPrintThread::WorkerFaultedIn() const { return worker_.CrashedIn(); }

JixResult TPrintThread::SendCommand(const uint32_t* buffer) { return lane_->SendCommand(buffer); }
bool TPrintThread::IsBusy() { return lane_->IsBusy(); }
bool TPrintThread::IsAbortRequested() { return lane_->IsAbortRequested(); }
bool TPrintThread::IsStopRequested() { return lane_->IsStopRequested(); }
bool TPrintThread::Pause(uint32_t ms) { return lane_->Pause(ms); }
void TPrintThread::AwaitingPrinterState(std::optional<uint32_t> state) { lane_->AwaitingPrinterState(state); }

uint32_t TPrintThread::Lane() const { return lane_->Lane(); }
uint32_t TPrintThread::Request() const { return lane_->Request(); }
uint32_t TPrintThread::Remaining() const { return lane_->remaining.load(std::memory_order_acquire); }
uint32_t TPrintThread::Total() const { return lane_->total.load(std::memory_order_acquire); }
uint32_t TPrintThread::NextDocumentId() const { return lane_->nextDocumentId.load(std::memory_order_acquire); }
uint32_t TPrintThread::CommandWords() const { return lane_->commandWords.load(std::memory_order_acquire); }
uint32_t TPrintThread::JobType() const { return lane_->jobType.load(std::memory_order_acquire); }
uint64_t TPrintThread::ScriptRunCount() const { return lane_->scriptRuns.load(std::memory_order_acquire); }
bool TPrintThread::LastScriptResult() const { return lane_->lastScriptResult.load(std::memory_order_acquire); }
uint32_t TPrintThread::LastScriptErrors() const { return lane_->lastScriptErrors.load(std::memory_order_acquire); }
std::optional<ScriptLineRef> TPrintThread::LastScriptEnd() const { return lane_->LastScriptEnd(); }

std::optional<TPrintThread::StateWait> TPrintThread::AwaitedPrinterState() const
{
    const uint64_t number = lane_->stateWaits.load(std::memory_order_acquire);
    const uint32_t state = lane_->awaitedState.load(std::memory_order_acquire);
    if (state == TPrintLane::kNoAwaitedState)
        return std::nullopt;
    return StateWait{number, state};
}
uint64_t TPrintThread::RefusedCommands() const { return lane_->refusedCommands.load(std::memory_order_acquire); }

bool TPrintThread::JobEnded() const { return lane_->jobEnded.load(std::memory_order_acquire); }
bool TPrintThread::JobOpen() const { return lane_->jobOpen.load(std::memory_order_acquire); }
uint64_t TPrintThread::JobsEnded() const { return lane_->jobsEnded.load(std::memory_order_acquire); }
void TPrintThread::NoteEngineAbort() { lane_->NoteEngineAbort(); }

uint64_t TPrintThread::AcceptedCommands() const { return lane_->acceptedCommands.load(std::memory_order_acquire); }

bool TPrintThread::OfferingToFullLane() const { return lane_->offeringToFullLane.load(std::memory_order_acquire); }

std::vector<uint32_t> TPrintThread::SentFifoIds() const { return lane_->SentFifoIds(); }

TPrintThread::Refusal TPrintThread::LastRefusal() const
{
    // Until something has been refused this gives command 0 with RVAL_OK, so check RefusedCommands
    // before reading a meaning into it.
    return Refusal{lane_->lastRefusedCommand.load(std::memory_order_relaxed),
                   lane_->lastRefusal.load(std::memory_order_relaxed)};
}

bool TPrintThread::WaitUntilIdle(std::chrono::milliseconds timeout) { return lane_->WaitIdle(timeout); }

// Reaches only the request already handed over: HandOver clears the flag before it fills in the
// next one, so an abort asked while idle has no effect on later work.
void TPrintThread::RequestAbort() { lane_->SetAbortRequested(true); }
void TPrintThread::RequestStop() { lane_->RequestStop(); }

bool TPrintThread::QueueStartJob(uint32_t jobType, uint32_t resolution, uint32_t docWidth)
{
    // The callback runs with the lane's lock held and must not call HandOver again. Relaxed stores
    // are enough inside it, because the request number is written last with release and the worker
    // reads it with acquire. When a request is pending the callback does not run, so the counters
    // of the current job stay untouched.
    return lane_->HandOver(PREQ_START_JOB, [&](TPrintLane::RequestData& d) {
        lane_->commandWords.store(0, std::memory_order_relaxed);
        Refill(d.startJob, CommandBuffer::StartJob(PRINT_THREAD_JOB_ID, jobType, resolution, docWidth));
        lane_->nextDocumentId.store(FIRST_DOCUMENT_ID, std::memory_order_relaxed);
        lane_->jobType.store(jobType, std::memory_order_relaxed);
    });
}

bool TPrintThread::QueueSort(uint32_t pcc, uint32_t output)
{
    return lane_->HandOver(PREQ_SORT, [&](TPrintLane::RequestData& d) {
        Refill(d.sort, CommandBuffer::Sort(pcc, output));
    });
}

bool TPrintThread::QueueEndJob()
{
    return lane_->HandOver(PREQ_END_JOB, [](TPrintLane::RequestData&) {});
}

// The document is passed by value, so it is gone for the caller even when the lane is busy and the
// result is false; a retry needs a new one.
bool TPrintThread::QueueImageDocument(std::unique_ptr<TTestDocument> document, uint32_t count, DocumentKind kind)
{
    if (!document)
        return false;
    ePrintRequest request = PREQ_FIFO_DOC;
    switch (kind) {
    case DocumentKind::Fifo: request = PREQ_FIFO_DOC; break;
    case DocumentKind::Preload: request = PREQ_PRELOAD_DOC; break;
    case DocumentKind::ScanForward: request = PREQ_SCAN_FORWARD; break;
    case DocumentKind::ScanReverse: request = PREQ_SCAN_REVERSE; break;
    }
    return lane_->HandOver(request, [&](TPrintLane::RequestData& d) {
        d.document = std::move(document);
        // Clears what an earlier SendFileDoc left, so that the content is taken from the planes
        // and not from the file image buffer.
        d.byPath = false;
        // A preload document is sent once and its copy count travels in the start buffer. The
        // other kinds are sent again for each document, with remaining as the countdown.
        if (request == PREQ_PRELOAD_DOC) {
            d.startPdoc.setParam(0, count);
        } else {
            lane_->remaining.store(DocumentsToSend(count), std::memory_order_relaxed);
            lane_->total.store(DocumentsToSend(count), std::memory_order_relaxed);
        }
    });
}

bool TPrintThread::SendFileDoc(const std::string& path, int32_t x, int32_t y, uint32_t count, uint32_t flags)
{
    const bool preload = (flags & kDocPreload) != 0;
    // Preload outranks the scan flags, and the direction matters only together with kDocScan:
    // kDocScan alone gives a reverse scan, while kDocForward alone still gives a FIFO document.
    ePrintRequest request = PREQ_PRELOAD_DOC;
    if (!preload) {
        if ((flags & kDocScan) == 0)
            request = PREQ_FIFO_DOC;
        else
            request = (flags & kDocForward) != 0 ? PREQ_SCAN_FORWARD : PREQ_SCAN_REVERSE;
    }
    // Converted before HandOver takes the lane's lock, which keeps the locked part short.
    std::u16string wide = ToUtf16(path);
    return lane_->HandOver(request, [&](TPrintLane::RequestData& d) {
        d.document.reset();
        d.byPath = true;
        // The engine reads the path through its address while the request
        // runs: the thread's own copy stays put until the next request.
        d.filePath = std::move(wide);
        // The path must already be in filePath when its address is taken, since a later assignment
        // could move the characters and leave the buffer pointing at the old place. Negative
        // offsets keep their bit pattern in the cast: -1 goes out as 0xFFFFFFFF.
        Refill(d.fileImage, CommandBuffer::FileImage(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                                     d.filePath.c_str()));
        if (preload) {
            d.startPdoc.setParam(0, count);
        } else {
            lane_->remaining.store(DocumentsToSend(count), std::memory_order_relaxed);
            lane_->total.store(DocumentsToSend(count), std::memory_order_relaxed);
        }
    });
}

bool TPrintThread::SendPdfDoc(const std::string& path, int32_t x, int32_t y, uint32_t count, uint32_t flags)
{
    const std::u16string wide = ToUtf16(path);
    // The limit counts UTF-16 units, not the bytes of the UTF-8 path: a character outside the
    // basic plane takes two. The copy below has no bounds check of its own and relies on this
    // test.
    if (wide.size() > kMaxPdfPathLength) {
        LOG("*** PDF path too long (%zu characters): %s", wide.size(), path.c_str());
        return false;
    }
    const bool preload = (flags & kDocPreload) != 0;
    return lane_->HandOver(PREQ_PDF_DOC, [&](TPrintLane::RequestData& d) {
        // One send: the engine makes a preload document's copies and repeats
        // a FIFO document as word 14 says.
        lane_->remaining.store(1, std::memory_order_relaxed);
        lane_->total.store(1, std::memory_order_relaxed);
        // Zeroing the whole field first removes the tail of a longer earlier path and leaves the
        // NUL after the new one.
        d.pdfPath.fill(u'\0');
        std::copy(wide.begin(), wide.end(), d.pdfPath.begin());
        Refill(d.fileDoc, CommandBuffer::FileDoc(static_cast<uint32_t>(x), static_cast<uint32_t>(y), preload,
                                                 preload ? count : DocumentsToSend(count)));
        d.document.reset();
    });
}

bool TPrintThread::QueueRawPlanes(std::unique_ptr<TTestDocument> document)
{
    if (!document)
        return false;
    return lane_->HandOver(PREQ_RAW_PLANES, [&](TPrintLane::RequestData& d) { d.document = std::move(document); });
}

bool TPrintThread::QueueStaticImage(std::unique_ptr<TTestDocument> document)
{
    if (!document)
        return false;
    return lane_->HandOver(PREQ_STATIC_IMAGE, [&](TPrintLane::RequestData& d) { d.document = std::move(document); });
}

bool TPrintThread::QueueMixedDocument(std::unique_ptr<TTestDocument> document, uint32_t repeat,
                                      uint32_t firstDocumentId, uint32_t staticRef, uint32_t staticX,
                                      uint32_t staticWidth)
{
    if (!document)
        return false;
    return lane_->HandOver(PREQ_MIXED_DOC, [&](TPrintLane::RequestData& d) {
        d.document = std::move(document);
        lane_->remaining.store(repeat, std::memory_order_relaxed);
        lane_->total.store(repeat, std::memory_order_relaxed);
        // This overwrites the lane's running number, so card prints that follow take their ids
        // from here on until a new start job resets it.
        lane_->nextDocumentId.store(firstDocumentId, std::memory_order_relaxed);
        Refill(d.dmmStatic, CommandBuffer::DmmStatic(staticRef, staticX, staticWidth));
    });
}

bool TPrintThread::QueueScript(const std::string& path, uint32_t bitsPerPixel)
{
    return lane_->HandOverScript(path, bitsPerPixel);
}

bool TPrintThread::RotateImage(double angle, uint32_t xAdjust, uint32_t yAdjust, uint32_t tileWidth,
                               uint32_t tileHeight)
{
    return lane_->HandOver(PREQ_ROTATE, [&](TPrintLane::RequestData& d) {
        Refill(d.rotate, CommandBuffer::Rotate(angle, xAdjust, yAdjust, tileWidth, tileHeight));
    });
}

bool TPrintThread::PrintCardImage(uint32_t pcc, uint32_t head, uint32_t xStart, uint32_t xLength,
                                  uint32_t blockAddress, uint32_t copies, uint32_t repeat)
{
    return lane_->HandOver(PREQ_CARD_PRINT, [&](TPrintLane::RequestData& d) {
        // Head 0 asks for all heads: cardHead then starts at 1 and steps through the heads. A 0
        // here selects the single-head path, which uses the head stored in the command buffer.
        d.cardHead = head == 0 ? 1 : 0;
        Refill(d.cardPrint, CommandBuffer::CardPrint(pcc, head, xStart, xLength, blockAddress));
        d.cardXLength = d.cardXRemaining = xLength;
        d.cardCopies = copies;
        d.repeatImage = repeat;
        // Built once with whatever repeat comes first; CardPrintOneHead writes the current repeat
        // into the buffer before each send.
        if (d.repeatStart.empty())
            d.repeatStart = CommandBuffer::RepeatStart(repeat);
        if (d.repeatEnd.empty())
            d.repeatEnd = CommandBuffer::RepeatEnd();
        // Counts worker steps, not documents: with all heads, each step of a FIFO job sends one
        // chunk to one head. For 30000 columns and 2 copies there are 3 chunks (14200, 14200 and
        // 1600), so 2 * 3 * 8 = 48 steps. The product is formed in 64 bits because it can exceed
        // 32.
        uint64_t count = copies;
        if (head == 0)
            count = count * ((uint64_t{xLength} + kMaxCardPrintChunk - 1) / kMaxCardPrintChunk) * 8;
        // A length or copy count of 0 gives 0 steps, which would wrap at the first countdown, so
        // at least 1 is kept; larger products are capped at what the 32-bit counters hold.
        count = std::clamp<uint64_t>(count, 1, UINT32_MAX);
        lane_->remaining.store(static_cast<uint32_t>(count), std::memory_order_relaxed);
        lane_->total.store(static_cast<uint32_t>(count), std::memory_order_relaxed);
    });
}

bool TPrintThread::QueueCardWrite(const CardWriteRequest& request)
{
    return lane_->HandOver(PREQ_CARD_WRITE, [&](TPrintLane::RequestData& d) {
        // An abort meant for an earlier request must not end this one.
        lane_->SetAbortFlagLocked(false);
        // The worker cuts the total into blocks of this size, with a shorter last one: 10 MiB in 4
        // MiB blocks goes as 4, 4 and 2, the address rising by step each time. A block size or
        // total of 0 writes nothing and the request ends at once.
        d.cardWrite.blockMb = request.blockMb;
        d.cardWrite.step = request.step;
        d.cardWrite.totalBytes = request.totalBytes;
        d.cardWrite.address = request.address;
        d.cardWrite.marks = request.marks;
        d.cardWrite.fill = request.fill;
        lane_->cardBytesWritten.store(0, std::memory_order_relaxed);
        lane_->cardBytesTotal.store(request.totalBytes, std::memory_order_relaxed);
    });
}

TPrintThread::SoakProgress TPrintThread::SoakDone() const
{
    SoakProgress progress;
    progress.running = lane_->soakActive.load(std::memory_order_acquire);
    progress.written = lane_->soakBytesWritten.load(std::memory_order_relaxed);
    progress.planned = lane_->soakBytesPlanned.load(std::memory_order_relaxed);
    progress.batch = lane_->soakBatches.load(std::memory_order_relaxed);
    return progress;
}

TPrintThread::CardWriteProgress TPrintThread::CardWriteDone() const
{
    CardWriteProgress progress;
    // When this is false after a write was queued, written below total means that the transfer
    // ended early.
    progress.running = lane_->Request() == PREQ_CARD_WRITE;
    progress.written = lane_->cardBytesWritten.load(std::memory_order_relaxed);
    progress.total = lane_->cardBytesTotal.load(std::memory_order_relaxed);
    return progress;
}

bool TPrintThread::SdSoakTest(int32_t sizeMb, const TSdSoakPlan::Random& random)
{
    if (lane_->Request() != PREQ_IDLE || lane_->soakActive.load(std::memory_order_acquire)) {
        LOG("*** SdSoakTest, the print thread is busy");
        return false;
    }
    // Its start job would be refused and its end job would end the job
    // that is open.
    if (lane_->jobOpen.load(std::memory_order_acquire)) {
        LOG("*** SdSoakTest, lane %u has a job: end it (End Job) before the soak test starts one of its own",
            lane_->Lane());
        return false;
    }
    const CardStatus* cards = JixGetCardStatus();
    if (cards == nullptr) {
        LOG("*** SdSoakTest, no card status from the engine");
        return false;
    }
    const uint32_t smallest = cards->smallestCardSize;
    if (smallest == 0) {
        LOG("*** SdSoakTest, no SD card detected");
        return false;
    }
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (status == nullptr) {
        LOG("*** SdSoakTest, no printer status from the engine");
        return false;
    }
    const int32_t wordsPerColumn = status->wordsPerColumn;
    if (wordsPerColumn <= 0) {
        LOG("*** SdSoakTest, the printer reports %d words per column: no image can be sized", wordsPerColumn);
        return false;
    }
    const int32_t cardMb = static_cast<int32_t>(smallest / TSdSoakPlan::kBlocksPerMb);
    if (sizeMb > cardMb) {
        LOG("*** SdSoakTest, %dMB is greater than the smallest SD card in the system, setting to %dMB", sizeMb,
            cardMb);
        sizeMb = cardMb;
    }
    if (sizeMb < TSdSoakPlan::kMinSizeMb) {
        LOG("*** SdSoakTest, %dMB is smaller than the maximum size of an individual image, setting to %dMB", sizeMb,
            TSdSoakPlan::kMinSizeMb);
        sizeMb = TSdSoakPlan::kMinSizeMb;
    }
    LOG("Starting SdSoakTest, minimum card size detected is %.2fGB, writing %dMB of images to all cards",
        static_cast<double>(smallest) * 512.0 / 1073741824.0, sizeMb);
    const TSdSoakPlan::Random source = random ? random : [] { return static_cast<uint32_t>(std::rand()); };
    TSdSoakPlan plan = TSdSoakPlan::Build(sizeMb, wordsPerColumn, source);
    if (plan.Empty())
        return false;
    const uint32_t docWidth = 2097152u / static_cast<uint32_t>(wordsPerColumn) + 1000u;
    // The figures restart before the test does, so no reader sees the last test's.
    lane_->soakBytesWritten.store(0, std::memory_order_relaxed);
    lane_->soakBatches.store(0, std::memory_order_relaxed);
    uint64_t planned = 0;
    for (const TSoakImage& image : plan.Images())
        planned += uint64_t{image.dataWords} * 4;
    lane_->soakBytesPlanned.store(planned, std::memory_order_relaxed);
    return lane_->StartSdSoak(std::move(plan), docWidth);
}

bool TPrintThread::SoakActive() const { return lane_->soakActive.load(std::memory_order_acquire); }

void TPrintThread::StopSoakTest()
{
    // Does nothing unless a test is under way. The worker looks at the flag at the start of a soak
    // step, so the image being written or read is completed first, and then the end job is sent.
    if (lane_->soakActive.load(std::memory_order_acquire) && lane_->Request() == PREQ_SD_SOAK)
        lane_->soakStop.store(true, std::memory_order_release);
}

JixResult TPrintThread::SendNozzleComp(const CommandBuffer::NozzleComp& values, const std::string& disabledNozzles,
                                       std::chrono::milliseconds retryLimit)
{
    // Held until the send is over, because a second caller refilling the same buffer would change
    // the words while the first is still offering them. This path does not go through HandOver, so
    // it works while a request is pending.
    std::lock_guard guard(nozzleLock_);
    Refill(nozzleComp_, CommandBuffer::NozzleCompensation(values));
    const JixResult sent = lane_->SendCommandWithin(nozzleComp_.data(), retryLimit);
    if (sent == RVAL_FULL)
        LOG("*** Nozzle compensation not sent: lane %u still full after %lld ms, JixSendLaneCommand() res:%u (%s)",
            lane_->Lane(), static_cast<long long>(retryLimit.count()), sent, ResultName(sent));
    // Planes count from 1 and the string index from 0, so plane 1 uses index 0. The text is set
    // even when the command was not taken, and its failure is only logged: the caller gets the
    // command's result alone.
    const JixResult text = JixSetStringEx(19, values.plane - 1, disabledNozzles.c_str(), 0);
    if (text != RVAL_OK)
        LOG("*** Failed to set disabled nozzles with JixSetStringEx() res:%d (%s)", static_cast<int>(text),
            ResultName(text));
    return sent;
}
