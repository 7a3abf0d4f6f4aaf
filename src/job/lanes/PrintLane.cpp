#include "job/lanes/PrintLane.h"

#include <thread>

#include "base/LogBase.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "job/images/ImageLoadCancel.h"

TPrintLane::TPrintLane(uint32_t lane) : lane_(lane), laneOptions_(MakeLaneOptions(lane))
{
    RequestData& d = data_;
    d.startJob = CommandBuffer::StartJob(PRINT_THREAD_JOB_ID, JT_PRELOAD, RES_HIGH, 3507);
    d.dmmStatic = CommandBuffer::DmmStatic(0, 0, 0);
    d.sort = CommandBuffer::Sort(1, 1);
    d.startFdoc = CommandBuffer::StartFdoc(0xAAAA);
    d.startPdoc = CommandBuffer::StartPdoc(1);
    d.scanForward = CommandBuffer::StartScan(0);
    d.scanReverse = CommandBuffer::StartScan(1);
    d.fileImage = CommandBuffer::FileImage(100, 0, nullptr);
    d.endDoc = CommandBuffer::EndDoc();
    d.endJob = CommandBuffer::EndJob();
    d.cardPrint = CommandBuffer::CardPrint(0, 0, 0, 0, 0);
    d.fileDoc = CommandBuffer::FileDoc(0, 0, false, 0);
    d.rotate = CommandBuffer::Rotate(0, 0, 0, 0, 0);
}

JixResult TPrintLane::SendCommand(const uint32_t* buffer)
{
    if (buffer == nullptr)
        return RVAL_BADPARAM;
    commandWords.fetch_add(buffer[1], std::memory_order_relaxed);
    // A full lane queue frees up as the engine prints: offer the buffer again
    // at once, only giving other threads the processor in between. The
    // user's abort ends the offers too, so that a lane that stays full
    // cannot hold a script that is being aborted.
    // While the lane stays full a watcher can tell a waiting script from a
    // working one.
    struct FullWhileOffered {
        std::atomic<bool>& flag;
        ~FullWhileOffered() { flag.store(false, std::memory_order_release); }
    } full{offeringToFullLane};
    while (!stop_.load(std::memory_order_acquire)) {
        const JixResult result = JixSendLaneCommand(buffer, &laneOptions_);
        if (result != RVAL_FULL) {
            NoteAnswer(buffer, result);
            LogRefusal("JixSendLaneCommand", buffer, result);
            return result;
        }
        offeringToFullLane.store(true, std::memory_order_release);
        if (abort_.load(std::memory_order_acquire))
            return RVAL_ABORTED;
        std::this_thread::yield();
    }
    return RVAL_CLOSING;
}

void TPrintLane::LogRefusal(const char* operation, const uint32_t* buffer, JixResult result) const
{
    // The step goes on regardless; the line is the only trace of a command
    // the engine did not take.
    if (result != RVAL_OK)
        LOG("*** Lane %u: %s() 0x%08X res:%u (%s)", lane_, operation, static_cast<unsigned>(buffer[0]),
            static_cast<unsigned>(result), ResultName(result));
}

JixResult TPrintLane::SendCommandWithin(const uint32_t* buffer, std::chrono::milliseconds limit)
{
    if (buffer == nullptr)
        return RVAL_BADPARAM;
    commandWords.fetch_add(buffer[1], std::memory_order_relaxed);
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!stop_.load(std::memory_order_acquire)) {
        const JixResult result = JixSendLaneCommand(buffer, &laneOptions_);
        if (result != RVAL_FULL) {
            NoteAnswer(buffer, result);
            return result;
        }
        if (std::chrono::steady_clock::now() >= giveUp)
            return result;
        std::this_thread::yield();
    }
    return RVAL_CLOSING;
}

void TPrintLane::NoteAnswer(const uint32_t* buffer, JixResult result)
{
    // A FIFO document is the engine's once its end is taken: one whose end
    // a full lane held back is not among the documents it has to print.
    if (result == RVAL_OK) {
        const uint32_t command = buffer[0];
        std::lock_guard guard(sentIdsLock_);
        if (command == PCMD_STARTFDOC && buffer[1] >= 1) {
            openFifoId_ = buffer[2];
        } else if (command == PCMD_STARTPDOC || command == PCMD_STARTSCAN) {
            openFifoId_.reset();
        } else if (command == PCMD_ENDDOC && openFifoId_) {
            if (sentFifoIds_.size() >= kSentIdsKept)
                sentFifoIds_.erase(sentFifoIds_.begin());
            sentFifoIds_.push_back(*openFifoId_);
            openFifoId_.reset();
        }
    }
    NoteAnswer(buffer[0], result);
}

void TPrintLane::NoteEngineAbort()
{
    jobEnded.store(true, std::memory_order_release);
    if (jobOpen.exchange(false, std::memory_order_acq_rel))
        jobsEnded.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<uint32_t> TPrintLane::SentFifoIds() const
{
    std::lock_guard guard(sentIdsLock_);
    return sentFifoIds_;
}

void TPrintLane::NoteAnswer(uint32_t command, JixResult result)
{
    if (result == RVAL_OK)
        acceptedCommands.fetch_add(1, std::memory_order_release);
    if (result == RVAL_OK && (command == PCMD_STARTJOB || command == PCMD_ENDJOB)) {
        jobEnded.store(command == PCMD_ENDJOB, std::memory_order_release);
        jobOpen.store(command == PCMD_STARTJOB, std::memory_order_release);
        if (command == PCMD_ENDJOB)
            jobsEnded.fetch_add(1, std::memory_order_acq_rel);
    }
    if (result == RVAL_OK || result == RVAL_FULL)
        return;
    lastRefusedCommand.store(command, std::memory_order_relaxed);
    lastRefusal.store(result, std::memory_order_relaxed);
    refusedCommands.fetch_add(1, std::memory_order_release);
}

bool TPrintLane::IsBusy()
{
    // The request first: when it reads idle, the remaining count written
    // before it is visible too.
    return request_.load(std::memory_order_acquire) != PREQ_IDLE ||
           remaining.load(std::memory_order_acquire) > 0;
}

void TPrintLane::AwaitingPrinterState(std::optional<uint32_t> state)
{
    // The state before the count: a watcher that sees a new wait sees its state.
    awaitedState.store(state.value_or(kNoAwaitedState), std::memory_order_release);
    if (state)
        stateWaits.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<ScriptLineRef> TPrintLane::LastScriptEnd() const
{
    std::lock_guard guard(scriptEndLock_);
    return lastScriptEnd_;
}

bool TPrintLane::IsAbortRequested()
{
    return abort_.load(std::memory_order_acquire);
}

bool TPrintLane::IsStopRequested()
{
    return stop_.load(std::memory_order_acquire);
}

bool TPrintLane::Pause(uint32_t ms)
{
    std::unique_lock guard(lock_);
    const bool interrupted = changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] {
        return stop_.load(std::memory_order_relaxed) || abort_.load(std::memory_order_relaxed);
    });
    return !interrupted;
}

bool TPrintLane::HandOverScript(std::string path, uint32_t bitsPerPixel)
{
    return HandOver(PREQ_SCRIPT, [&](RequestData& d) {
        d.scriptPath = std::move(path);
        d.scriptBpp = bitsPerPixel;
    });
}

bool TPrintLane::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return !IsBusy(); });
}

void TPrintLane::RequestStop()
{
    {
        std::lock_guard guard(lock_);
        stop_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

void TPrintLane::SetAbortRequested(bool requested)
{
    {
        std::lock_guard guard(lock_);
        abort_.store(requested, std::memory_order_release);
    }
    changed_.notify_all();
}

unsigned TPrintLane::RunWorker()
{
    for (;;) {
        uint32_t request = PREQ_IDLE;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [this] {
                return stop_.load(std::memory_order_relaxed) ||
                       request_.load(std::memory_order_acquire) != PREQ_IDLE;
            });
            if (stop_.load(std::memory_order_relaxed))
                break;
            request = request_.load(std::memory_order_acquire);
        }
        Step(request);
    }
    // A stop (an abort, Halt Lane, the program's end) comes between two
    // steps of a soak test: the test ends here, and says so as its own end
    // does. The abort or halt has ended its job.
    if (soakActive.exchange(false, std::memory_order_acq_rel)) {
        soakStop.store(false, std::memory_order_release);
        LOG("SdSoakTest ended: the lane-%u print thread was aborted or halted, %llu of %llu MB written", lane_,
            static_cast<unsigned long long>(soakBytesWritten.load(std::memory_order_relaxed) >> 20),
            static_cast<unsigned long long>(soakBytesPlanned.load(std::memory_order_relaxed) >> 20));
    }
    steadyPages_.reset();
    return 0;
}

namespace {

// The requests that send the pages of the document handed over with them,
// which the lane owns until the request ends. Scripts, cards and the soak
// test build their commands as they go, in buffers they may refill.
bool SendsSteadyPages(uint32_t request)
{
    switch (request) {
    case PREQ_FIFO_DOC:
    case PREQ_SCAN_FORWARD:
    case PREQ_SCAN_REVERSE:
    case PREQ_PRELOAD_DOC:
    case PREQ_RAW_PLANES:
    case PREQ_STATIC_IMAGE:
    case PREQ_MIXED_DOC:
        return true;
    default:
        return false;
    }
}

}  // namespace

// One step of a request. A request of several documents sends one document
// per step, so that a stop takes effect between documents.
void TPrintLane::Step(uint32_t request)
{
    RequestData& d = data_;
    if (!steadyPages_ && SendsSteadyPages(request))
        steadyPages_.emplace();
    switch (request) {
    case PREQ_START_JOB:
        SendCommand(d.startJob.data());
        Finish();
        break;
    case PREQ_SORT:
        SendCommand(d.sort.data());
        Finish();
        break;
    case PREQ_END_JOB:
        SendCommand(d.endJob.data());
        Finish();
        break;
    case PREQ_ROTATE:
        SendCommand(d.rotate.data());
        Finish();
        break;
    case PREQ_FIFO_DOC:
        if (!d.startFdoc.empty())
            d.startFdoc.setParam(0, nextDocumentId.fetch_add(1, std::memory_order_relaxed));
        SendDocument(d.startFdoc);
        CountDown();
        break;
    case PREQ_SCAN_FORWARD:
        SendDocument(d.scanForward);
        CountDown();
        break;
    case PREQ_SCAN_REVERSE:
        SendDocument(d.scanReverse);
        CountDown();
        break;
    case PREQ_PRELOAD_DOC:
        SendDocument(d.startPdoc);  // the engine makes the copies; remaining stays
        d.document.reset();
        Finish();
        break;
    case PREQ_RAW_PLANES:
    case PREQ_STATIC_IMAGE:
        SendPlanes();
        d.document.reset();
        Finish();
        break;
    case PREQ_MIXED_DOC:
        MixedDocumentStep();
        break;
    case PREQ_PDF_DOC:
        PdfDocumentStep();
        break;
    case PREQ_SCRIPT:
        ScriptStep();
        break;
    case PREQ_CARD_PRINT:
        CardPrintStep();
        break;
    case PREQ_CARD_WRITE:
        CardWriteStep();
        break;
    case PREQ_SD_SOAK:
        SdSoakStep();
        break;
    default:
        LOG("*** Print thread: unknown request %u dropped", request);
        Finish();
        break;
    }
}

void TPrintLane::Finish()
{
    steadyPages_.reset();
    {
        std::lock_guard guard(lock_);
        request_.store(PREQ_IDLE, std::memory_order_release);
    }
    changed_.notify_all();
}

void TPrintLane::SendDocument(CommandBuffer& start)
{
    SendCommand(start.data());
    SendContent();
    SendCommand(data_.endDoc.data());
}

void TPrintLane::SendContent()
{
    if (data_.byPath)
        SendCommand(data_.fileImage.data());
    else
        SendPlanes();
}

// The planes' own buffers, slot by slot, as they are: never copied.
void TPrintLane::SendPlanes()
{
    const TTestDocument* document = data_.document.get();
    if (document == nullptr)
        return;
    for (uint32_t slot = 0; slot < document->count(); ++slot) {
        const ITestDataFile* file = document->file(slot);
        if (file != nullptr && file->data() != nullptr)
            SendCommand(file->data());
    }
}

void TPrintLane::CountDown()
{
    uint32_t left = remaining.load(std::memory_order_relaxed);
    left = left > 0 ? left - 1 : 0;
    remaining.store(left, std::memory_order_release);
    if (left == 0) {
        data_.document.reset();
        Finish();
    }
}

// All documents in one step: start FDOC, the variable planes, the static
// image reference, end document.
void TPrintLane::MixedDocumentStep()
{
    RequestData& d = data_;
    while (remaining.load(std::memory_order_relaxed) > 0 && !IsStopRequested()) {
        remaining.fetch_sub(1, std::memory_order_release);
        if (!d.startFdoc.empty())
            d.startFdoc.setParam(0, nextDocumentId.fetch_add(1, std::memory_order_relaxed));
        SendCommand(d.startFdoc.data());
        SendPlanes();
        SendCommand(d.dmmStatic.data());
        SendCommand(d.endDoc.data());
    }
    d.document.reset();
    remaining.store(0, std::memory_order_release);
    Finish();
}

// The engine renders the document from the PDF file itself.
void TPrintLane::PdfDocumentStep()
{
    RequestData& d = data_;
    if (!d.fileDoc.empty()) {
        JixResult result = RVAL_FULL;
        while ((result = JixSendLaneFile(d.fileDoc.data(), d.pdfPath.data(), 0, &laneOptions_)) == RVAL_FULL &&
               !IsStopRequested())
            std::this_thread::yield();
        NoteAnswer(d.fileDoc.id(), result);
        if (result != RVAL_FULL)
            LogRefusal("JixSendLaneFile", d.fileDoc.data(), result);
    }
    CountDown();
}

void TPrintLane::ScriptStep()
{
    ScriptOutcome outcome;
    {
        // A long image load of the script ends with an abort or a stop.
        ScopedImageLoadCancel cancel([this] { return IsAbortRequested() || IsStopRequested(); });
        outcome = RunScript(data_.scriptPath, data_.scriptBpp, *this);
    }
    lastScriptResult.store(outcome.result, std::memory_order_relaxed);
    lastScriptErrors.store(outcome.errors, std::memory_order_relaxed);
    {
        std::lock_guard guard(scriptEndLock_);
        lastScriptEnd_ = std::move(outcome.endedAt);
    }
    scriptRuns.fetch_add(1, std::memory_order_acq_rel);
    Finish();
}
