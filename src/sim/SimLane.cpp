#include "sim/SimLane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/EngineCodes.h"
#include "sim/SimCards.h"
#include "sim/SimCompletedIds.h"
#include "sim/SimConfig.h"
#include "sim/SimFaults.h"
#include "sim/SimHeadData.h"
#include "sim/SimHeads.h"
#include "sim/SimMessages.h"
#include "sim/SimOutput.h"
#include "sim/SimPdf.h"
#include "sim/SimPrinterFault.h"
#include "sim/SimSignals.h"
#include "sim/SimStaticImages.h"

// A command as it waits in the queue: its own copy of the words.
struct SimLane::Entry {
    SimCommand command;
    std::unique_ptr<uint32_t[]> words;
    SimLaneExtra extra;
    uint64_t bytes = 0;
    // Value of epoch_ at acceptance. Run compares it with the epoch of its Work to notice that a
    // halt came between two commands.
    uint64_t epoch = 0;
};

// One content command of a document.
struct SimLane::Part {
    SimCommand command;
    // Taken over from the queue entry. Null for a page of a PCMD_FILEDOC, which is drawn from pdf
    // and page instead, so look at the command id before reading it.
    std::unique_ptr<uint32_t[]> words;
    QString path;                 // PCMD_FILEIMAGE
    std::shared_ptr<SimPdf> pdf;  // a page of a PDF document
    int page = -1;
    QImage staticPicture;         // PCMD_DMM_STATIC: the static image as it was when the document came
};

struct SimLane::Document {
    // WriteOutput uses these values as indexes into its name tags, so the order here and there
    // must match.
    enum class Kind { Fifo, Preload, Scan, File } kind = Kind::Fifo;
    uint32_t id = 0;        // PCMD_STARTFDOC's id
    bool hasId = false;
    uint32_t number = 0;    // the lane's own count, names documents without an id
    uint32_t copies = 1;    // preload copies: one document, printed this often
    uint32_t repeats = 1;   // separate documents printed from one (PDF pages)
    uint32_t direction = 0; // scan documents: PCMD_STARTSCAN's direction
    SimHeadData headData;   // what its PCMD_HEADIMAGE commands carry
    std::vector<Part> parts;
};

// The worker's view of the job: what it has executed so far.
struct SimLane::Work {
    // Lives on the worker's stack in Run, so it is read and written without lock_.
    uint64_t epoch = 0;
    bool job = false;
    uint32_t jobId = 0;
    uint32_t jobType = 0;
    uint32_t docWidth = 0;
    uint32_t jobNumber = 0;
    uint32_t documentNumber = 0;
    std::optional<Document> document;
    bool repeat = false;
    uint32_t repeatCount = 0;
    // Documents inside an open repeat, held back until PCMD_REPEAT_END prints them.
    std::vector<Document> group;
    // AwaitPrint hands this to plan_ as the index of the next print, so it goes up by one for
    // every completed print.
    uint64_t prints = 0;    // prints done since the lane was last halted
};

namespace {

bool IsDocumentStart(uint32_t id) { return id == PCMD_STARTFDOC || id == PCMD_STARTPDOC || id == PCMD_STARTSCAN; }

bool IsContent(uint32_t id)
{
    return id == PCMD_IMAGE || id == PCMD_BIGIMAGE || id == PCMD_FILEIMAGE || id == PCMD_CARD_PRINT ||
           id == PCMD_HEADIMAGE || id == PCMD_DMM_STATIC;
}

bool IsCardCommand(uint32_t id)
{
    return id == PCMD_CARD_WRITE || id == PCMD_CF_TRANSLATEIMAGE || id == PCMD_CF_STOREIMAGE;
}

bool IsMixedMode(uint32_t id) { return id == PCMD_DMM_STATIC || id == PCMD_DMM_STATICIMAGE; }

// Tests by division before multiplying, as the product itself would already have wrapped: 2^33
// times 2^33 gives UINT64_MAX. A zero b skips the division.
uint64_t SaturatedProduct(uint64_t a, uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Documents a PCMD_FILEDOC makes of each page: FIFO pages print its repeat
// count (word 14) times; preload pages are one document each, with copies.
bool FileDocPreload(const uint32_t* words) { return words[12] == 16; }
// A count of 0 is taken as 1.
uint32_t FileDocCount(const uint32_t* words) { return std::max<uint32_t>(words[14], 1); }

// What each job type takes.
bool TakesFifo(uint32_t jobType) { return jobType == JT_FIFO || jobType == JT_MIXED; }
bool TakesPreload(uint32_t jobType) { return jobType == JT_PRELOAD || jobType == JT_MIXED; }
bool TakesScan(uint32_t jobType) { return jobType == JT_SCAN; }

// Bits of the configured data path mask: 0x1 alone lets FIFO documents through, 0x3 both kinds.
constexpr uint32_t kFifoPath = 0x1;
constexpr uint32_t kPreloadPath = 0x2;

// Counters of the status record saturate rather than wrap.
void AddClamped(int32_t& counter, int64_t n)
{
    // Summed in 64 bits and also held at 0 from below, so a decrement after a halt has zeroed a
    // counter cannot make it negative.
    counter = static_cast<int32_t>(std::clamp<int64_t>(int64_t{counter} + n, 0, INT32_MAX));
}

const char* JobTypeText(uint32_t type)
{
    switch (type) {
    case JT_PRELOAD: return "preload";
    case JT_FIFO: return "FIFO";
    case JT_MIXED: return "mixed";
    case JT_SCAN: return "scan";
    default: return "unknown";
    }
}

}  // namespace

SimLane::SimLane(uint32_t number, SimLaneContext& context)
    : number_(number),
      ctx_(context),
      wakerToken_(context.clock.AddWaker([this] {
          // Taking the lock before notifying keeps the wake-up from falling between the worker's
          // check of the clock and its going to sleep, where it would be lost.
          std::lock_guard guard(lock_);
          workCv_.notify_all();
      })),
      plan_(context.clock.Duration(context.config.startupMs),
            static_cast<SimClock::Micros>(std::llround(context.config.readyGraceMs * 1000.0)))
{
    // Started last, when the members the worker uses have been built.
    worker_ = std::thread([this] { Run(); });
}

// The waker goes first, so the clock no longer calls into a lane being torn down. stop_ is set
// under the lock so a worker about to sleep cannot miss it, and the join comes before the members
// the worker uses are destroyed. Commands still queued are not executed.
SimLane::~SimLane()
{
    ctx_.clock.RemoveWaker(wakerToken_);
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    workCv_.notify_all();
    spaceCv_.notify_all();
    worker_.join();
}

// ---------------------------------------------------------------------------
// Accepting commands

bool SimLane::HasRoom(uint64_t bytes) const
{
    // An empty queue takes a command of whatever size; otherwise one larger than queueBytes could
    // never get in. Needs lock_ held.
    return queue_.empty() ||
           (queue_.size() < ctx_.config.queueCommands && queuedBytes_ + bytes <= ctx_.config.queueBytes);
}

// Checks a command against what has been accepted so far, not against what the worker has
// executed. An empty result means it may go in; nothing is changed here, so a refused command
// leaves no trace in order_.
std::optional<SimLane::Refusal> SimLane::CheckOrder(const SimCommand& c, const uint32_t* words) const
{
    // The false marks a breach of command order; CheckJobTakes passes true for what the job type
    // or data path does not take.
    const auto refuse = [](const char* why) { return std::optional<Refusal>(Refusal{why, false}); };
    const uint32_t id = c.id;
    if (id == PCMD_STARTJOB)
        return order_.job ? refuse("a job is already started") : std::nullopt;
    // These commands stand between documents, so they need an open job and no open document. A
    // repeat cannot be nested, and a job cannot end inside one.
    if (IsDocumentStart(id) || id == PCMD_FILEDOC || id == PCMD_REPEAT_START || id == PCMD_ENDJOB) {
        if (!order_.job)
            return refuse("no job is started");
        if (order_.document)
            return refuse("a document is still open");
        if (id == PCMD_REPEAT_START && order_.repeat)
            return refuse("a repeat is already open");
        if (id == PCMD_ENDJOB && order_.repeat)
            return refuse("a repeat is still open");
        return CheckJobTakes(c, words);
    }
    if (IsContent(id) && !order_.document)
        return refuse("no document is open");
    if (id == PCMD_ENDDOC && !order_.document)
        return refuse("no document is open");
    if (id == PCMD_REPEAT_END) {
        if (!order_.repeat)
            return refuse("no repeat is open");
        if (order_.document)
            return refuse("a document is still open");
    }
    // Settings and card commands arrive here without having needed a job or a document.
    return CheckJobTakes(c, words);
}

// What the open job takes: the documents of its job type, as far as the
// data path lets them through; mixed-mode commands only in a mixed job.
std::optional<SimLane::Refusal> SimLane::CheckJobTakes(const SimCommand& c, const uint32_t* words) const
{
    const uint32_t type = order_.jobType;
    const uint32_t paths = ctx_.config.dataPathMask;
    const auto refuse = [&](const std::string& why) { return std::optional<Refusal>(Refusal{why, true}); };
    const auto jobTakesNo = [&](const char* what) {
        return refuse(std::string("a ") + JobTypeText(type) + " job takes no " + what);
    };
    const auto pathTakesNo = [&](const char* what) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%X", paths);
        return refuse(std::string("the data path takes no ") + what + " (data path mask " + mask + ")");
    };
    bool fifo = c.id == PCMD_STARTFDOC;
    bool preload = c.id == PCMD_STARTPDOC;
    if (c.id == PCMD_FILEDOC) {
        // A PDF counts as preload or FIFO documents by its own words, so it must pass the same job
        // type and path checks as PCMD_STARTPDOC or PCMD_STARTFDOC.
        preload = FileDocPreload(words);
        fifo = !preload;
    }
    if (fifo) {
        if (!TakesFifo(type))
            return jobTakesNo("FIFO documents");
        if ((paths & kFifoPath) == 0)
            return pathTakesNo("FIFO documents");
    }
    if (preload) {
        if (!TakesPreload(type))
            return jobTakesNo("preload documents");
        if ((paths & kPreloadPath) == 0)
            return pathTakesNo("preload documents");
    }
    if (c.id == PCMD_STARTSCAN && !TakesScan(type))
        return jobTakesNo("scan documents");
    if (c.id == PCMD_REPEAT_START && !TakesFifo(type))
        return jobTakesNo("repeats (they repeat FIFO documents)");
    if (IsMixedMode(c.id) && type != JT_MIXED) {
        // PCMD_DMM_STATIC without a document was already refused by CheckOrder, so this is reached
        // by PCMD_DMM_STATICIMAGE. Without a job the stored job type says nothing, hence the
        // separate message.
        if (!order_.job)
            return refuse(std::string(c.Name()) + " belongs to a mixed job; no job is started");
        return jobTakesNo("mixed-mode commands");
    }
    return std::nullopt;
}

// With the lock held: the order, the counters and the timeline follow an
// accepted command.
void SimLane::AcceptOrder(const SimCommand& c, const uint32_t* words, const SimLaneExtra& extra)
{
    // One reading of the clock serves the whole command, so its entries on the timeline share the
    // same moment.
    const SimClock::Micros now = ctx_.clock.Now();
    plan_.Accepted(now);
    // Documents inside a repeat count once the repeat count is known.
    const auto addDocuments = [this](int64_t n) {
        AddClamped(order_.repeat ? order_.repeatDocuments : status_.documentsToGo, n);
    };
    switch (c.id) {
    case PCMD_STARTJOB:
        // Clears what the previous job left, including its repeat counts.
        order_ = Order{};
        order_.job = true;
        order_.jobType = words[3];
        order_.docWidth = words[5];
        plan_.StartJob(now, ctx_.heads.ReadyAt());
        break;
    case PCMD_STARTFDOC:
    case PCMD_STARTSCAN:
    case PCMD_STARTPDOC:
        order_.document = true;
        // A preload document's word 2 is its number of copies, each a print of its own. The figure
        // is kept until PCMD_ENDDOC, when the prints are booked.
        order_.documentPrints = c.id == PCMD_STARTPDOC ? words[2] : 1;
        AddClamped(c.id == PCMD_STARTPDOC ? status_.preloadDocsSent : status_.fifoDocsSent, 1);
        break;
    case PCMD_ENDDOC:
        order_.document = false;
        addDocuments(1);
        AddPrints(order_.documentPrints, now);
        break;
    case PCMD_FILEDOC: {
        const int64_t pages = extra.pdf ? extra.pdf->Pages() : 0;
        // A PDF of 3 pages with repeat count 4 counts as 12 FIFO documents, but as 3 preload
        // documents. Without a PDF the page count is 0 and nothing is added.
        const int64_t n = FileDocPreload(words) ? pages : pages * FileDocCount(words);
        AddClamped(FileDocPreload(words) ? status_.preloadDocsSent : status_.fifoDocsSent, n);
        addDocuments(n);
        AddPrints(SaturatedProduct(static_cast<uint64_t>(pages), FileDocCount(words)), now);
        break;
    }
    case PCMD_REPEAT_START:
        order_.repeat = true;
        order_.repeatCount = words[2];
        order_.repeatDocuments = 0;
        order_.repeatPrints = 0;
        break;
    case PCMD_REPEAT_END:
        order_.repeat = false;
        // Multiplied in 64 bits: at most 2^31 - 1 documents times a 32-bit count stays below 2^63,
        // and AddClamped then limits the sum. Two documents repeated 5 times add 10.
        AddClamped(status_.documentsToGo, int64_t{order_.repeatDocuments} * order_.repeatCount);
        AddPrints(SaturatedProduct(order_.repeatPrints, order_.repeatCount), now);
        break;
    case PCMD_ENDJOB:
        order_.job = false;
        plan_.EndJob(now, ctx_.heads.ReadyAt());
        break;
    default:
        break;
    }
    // While a document or repeat is open its prints are not booked yet, so the timeline has to be
    // told that more is coming.
    plan_.SetAssembling(order_.document || order_.repeat);
    PublishFault();
}

void SimLane::PublishFault()
{
    // Must follow every change to plan_, since AwaitPrint takes the fault time from printerFault
    // and not from the lane's plan.
    ctx_.printerFault.SetLane(number_, plan_.FaultTime().value_or(SimPrinterFault::kNone));
}

void SimLane::AddPrints(uint64_t prints, SimClock::Micros now)
{
    if (order_.repeat) {
        // A sum smaller than one of its addends has wrapped, so it is held at UINT64_MAX.
        order_.repeatPrints = order_.repeatPrints + prints < prints ? UINT64_MAX : order_.repeatPrints + prints;
        return;
    }
    // Which print fails is settled now, in the lane's own order of prints.
    const auto fails = ctx_.faults.FirstFailure(SimOp::Document, number_, prints);
    plan_.AddPrints(prints, ctx_.clock.Duration(PrintMs(order_.docWidth)), now, ctx_.heads.ReadyAt(), fails);
}

// The first test reads the hints without the lock, so it is cheap but can be out of date; Accept
// tests again under the lock. On a full queue the caller waits 1 ms at most, and a halt or
// shutdown ends the wait early.
bool SimLane::WaitForRoom(uint64_t bytes)
{
    if (queuedCountHint_.load(std::memory_order_relaxed) < ctx_.config.queueCommands &&
        queuedBytesHint_.load(std::memory_order_relaxed) + bytes <= ctx_.config.queueBytes)
        return true;
    std::unique_lock lock(lock_);
    if (HasRoom(bytes))
        return true;
    const uint64_t epoch = epoch_.load();
    return spaceCv_.wait_for(lock, std::chrono::milliseconds(1),
                             [&] { return HasRoom(bytes) || stop_ || epoch_.load() != epoch; }) &&
           HasRoom(bytes);
}

// Waits for room, copies the words, then checks and books the command under the lock. The queue
// and the order can change while the copy is made, so both are judged afterwards.
// command.totalWords must not exceed what words holds.
JixResult SimLane::Accept(const SimCommand& command, const uint32_t* words, SimLaneExtra extra, Refusal& refusal)
{
    const uint64_t bytes = command.Bytes() + extra.bytes;
    if (!WaitForRoom(bytes))
        return RVAL_FULL;

    // The copy is made outside the lock, so the worker and status readers
    // never wait for it.
    std::unique_ptr<uint32_t[]> copy(new uint32_t[command.totalWords]);
    std::memcpy(copy.get(), words, command.totalWords * sizeof(uint32_t));

    std::unique_lock lock(lock_);
    // Set by Halt: until this moment passes the lane answers RVAL_BUSY, whatever the command.
    if (ctx_.clock.Now() < refuseUntil_)
        return RVAL_BUSY;
    if (auto reason = CheckOrder(command, copy.get())) {
        refusal = std::move(*reason);
        return RVAL_BADSEQ;
    }
    if (!HasRoom(bytes))
        return RVAL_FULL;
    // Comes after the last check that can refuse, because it changes the order, counters and
    // timeline and there is no step to take that back.
    AcceptOrder(command, copy.get(), extra);
    queue_.push_back(Entry{command, std::move(copy), std::move(extra), bytes, epoch_.load()});
    queuedBytes_ += bytes;
    queuedCountHint_.store(queue_.size(), std::memory_order_relaxed);
    queuedBytesHint_.store(queuedBytes_, std::memory_order_relaxed);
    lock.unlock();
    workCv_.notify_one();
    // The head's card data is that of the print to come.
    if (command.id == PCMD_CARD_PRINT)
        ctx_.heads.SetCardDataLoaded(words[2], words[3], false);
    return RVAL_OK;
}

// A card command being submitted has left the queue, so cardInFlight_ stands in for it.
// PCMD_CARD_WRITE concerns the PCC in its word 2; the other card commands count for every PCC.
bool SimLane::CardCommandWaiting(uint32_t pcc) const
{
    const uint32_t inFlight = cardInFlight_.load();
    if (inFlight == pcc || inFlight == kAllPccs)
        return true;
    std::lock_guard guard(lock_);
    for (const Entry& entry : queue_) {
        if (!IsCardCommand(entry.command.id))
            continue;
        if (entry.command.id != PCMD_CARD_WRITE || entry.words[2] == pcc)
            return true;
    }
    return false;
}

void SimLane::Halt(SimClock::Micros refuseUntil)
{
    std::deque<Entry> dropped;
    {
        std::lock_guard guard(lock_);
        // Raised in the same hold of the lock that empties the queue and resets the order, so
        // commands accepted afterwards carry the new epoch and belong to a fresh start.
        epoch_.fetch_add(1);
        refuseUntil_ = refuseUntil;
        dropped.swap(queue_);
        queuedBytes_ = 0;
        queuedCountHint_.store(0);
        queuedBytesHint_.store(0);
        order_ = Order{};
        plan_.Reset(ctx_.clock.Now());
        PublishFault();
        // The counts of documents sent, prints and product detects are left as they are.
        status_.jobActive = false;
        status_.printing = false;
        status_.documentsToGo = 0;
        status_.copiesToGo = 0;
        status_.totalCopies = 0;
    }
    workCv_.notify_all();
    spaceCv_.notify_all();
    idleCv_.notify_all();
    // `dropped` frees its buffers here, outside the lock.
}

// Reads the new ready time from the heads, so their power has to be switched before this is
// called. The worker is woken to look up its print's slot again.
void SimLane::PowerChanged()
{
    {
        std::lock_guard guard(lock_);
        plan_.PowerChanged(ctx_.clock.Now(), ctx_.heads.ReadyAt());
        PublishFault();
    }
    workCv_.notify_all();
}

SimLaneStatus SimLane::Status() const
{
    std::lock_guard guard(lock_);
    const SimClock::Micros now = ctx_.clock.Now();
    SimLaneStatus s = status_;
    // State and printing flags are worked out from the timeline at this moment, so they are right
    // even if the worker has not yet caught up with the clock.
    switch (plan_.StateAt(now)) {
    case SimLanePlan::State::Idle: s.printerState = PS_IDLE; break;
    case SimLanePlan::State::Startup: s.printerState = PS_STARTUP; break;
    case SimLanePlan::State::Printing: s.printerState = PS_PRINTING; break;
    case SimLanePlan::State::Ready: s.printerState = PS_READY; break;
    }
    s.startingUp = plan_.StartingUp(now);
    s.inJob = plan_.InJob(now);
    s.printingNow = plan_.PrintingAt(now);
    s.queuedCommands = static_cast<uint32_t>(queue_.size());
    s.queuedBytes = queuedBytes_;
    return s;
}

// Wider than JobOver, which leaves out the queue and the worker: a job can be over on the timeline
// while commands still wait.
bool SimLane::Busy() const
{
    std::lock_guard guard(lock_);
    return order_.job || plan_.InJob(ctx_.clock.Now()) || !queue_.empty() || working_;
}

bool SimLane::JobOver() const
{
    std::lock_guard guard(lock_);
    return !order_.job && !plan_.InJob(ctx_.clock.Now());
}

bool SimLane::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(lock_);
    return idleCv_.wait_for(lock, timeout, [this] { return queue_.empty() && !working_; });
}

// A wait ends on a halt, on its deadline, or on a changed plan version if the waiter asked for
// that. Needs lock_ held.
bool SimLane::WaitOver() const
{
    return Halted() || (waitVersion_ && *waitVersion_ != plan_.Version()) ||
           (waitDeadline_ && ctx_.clock.Now() >= *waitDeadline_);
}

// The worker is settled when it has nothing to do or sleeps for good reason. waiting_ alone is not
// enough: after the clock passes the deadline it stays true until the thread wakes, and WaitOver
// rules out that gap.
bool SimLane::Settled() const
{
    return (queue_.empty() && !working_) || (waiting_ && !WaitOver());
}

bool SimLane::WaitUntilSettled(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(lock_);
    return idleCv_.wait_for(lock, timeout, [this] { return Settled(); });
}

// ---------------------------------------------------------------------------
// The worker

void SimLane::Run()
{
    Work work;
    std::unique_lock lock(lock_);
    for (;;) {
        workCv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_)
            return;
        // Taking the entry, noting its epoch and setting working_ happen in one hold of the lock,
        // so nobody sees an empty queue and an idle worker while a command is in hand.
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= entry.bytes;
        queuedCountHint_.store(queue_.size(), std::memory_order_relaxed);
        queuedBytesHint_.store(queuedBytes_, std::memory_order_relaxed);
        workerEpoch_ = entry.epoch;
        working_ = true;
        lock.unlock();
        spaceCv_.notify_all();

        if (work.epoch != entry.epoch)
            ResetWork(work, entry.epoch);  // a halt dropped the job the worker knew
        Execute(entry, work);
        // Frees the command's buffers now, while the lock is not held; at the end of the loop body
        // it is held again.
        entry = Entry{};
        if (Halted() && !stop_)
            ResetWork(work, epoch_.load());  // let go of a halted document at once

        lock.lock();
        working_ = false;
        if (queue_.empty())
            idleCv_.notify_all();
    }
}

// Drops the open document, the repeat group and the count of prints, which starts again at 0 as
// Halt has reset the timeline.
void SimLane::ResetWork(Work& work, uint64_t epoch)
{
    work = Work();
    work.epoch = epoch;
}

// Publishes what the worker is waiting for before notifying idleCv_, so that Settled can judge the
// wait. The version is read under the lock, and a plan change from then on ends the wait. Callers
// look at the state again afterwards, as more than one cause can end it.
void SimLane::Wait(std::unique_lock<std::mutex>& lock, std::optional<SimClock::Micros> deadline, bool planChanges)
{
    waiting_ = true;
    waitDeadline_ = deadline;
    waitVersion_ = planChanges ? std::optional<uint64_t>(plan_.Version()) : std::nullopt;
    idleCv_.notify_all();  // the worker has caught up with the clock
    if (deadline)
        ctx_.clock.WaitUntil(lock, workCv_, *deadline, [this] { return WaitOver(); });
    else
        workCv_.wait(lock, [this] { return WaitOver(); });
    waiting_ = false;
    waitDeadline_.reset();
    waitVersion_.reset();
}

// Plan changes do not end this wait. Returns false when a halt did, and the caller then has to
// give up its command.
bool SimLane::WaitFor(SimClock::Micros deadline)
{
    std::unique_lock lock(lock_);
    while (!Halted() && ctx_.clock.Now() < deadline)
        Wait(lock, deadline, false);
    return !Halted();
}

void SimLane::Execute(Entry& entry, Work& work)
{
    const SimCommand& c = entry.command;
    const uint32_t* w = entry.words.get();
    switch (c.id) {
    case PCMD_STARTJOB: {
        work.job = true;
        work.jobId = w[2];
        work.jobType = w[3];
        work.docWidth = w[5];
        ++work.jobNumber;
        {
            std::lock_guard guard(lock_);
            // Halt clears jobActive under the same lock. Without this check a job dropped just
            // before would be shown as active again.
            if (Halted())
                return;
            status_.jobActive = true;
            status_.jobId = work.jobId;
            status_.jobType = work.jobType;
            status_.resolution = w[4];
        }
        ctx_.messages.Postf("job %u started on lane %u (%s, document width %u)", work.jobId, number_,
                            JobTypeText(work.jobType), work.docWidth);
        return;
    }
    case PCMD_STARTFDOC:
    case PCMD_STARTPDOC:
    case PCMD_STARTSCAN: {
        Document d;
        d.kind = c.id == PCMD_STARTFDOC ? Document::Kind::Fifo
                 : c.id == PCMD_STARTPDOC ? Document::Kind::Preload
                                          : Document::Kind::Scan;
        // Word 2 means something different for each kind: the id of a FIFO document, the copies of
        // a preload document, the direction of a scan.
        d.hasId = c.id == PCMD_STARTFDOC;
        d.id = d.hasId ? w[2] : 0;
        d.copies = c.id == PCMD_STARTPDOC ? w[2] : 1;
        d.direction = c.id == PCMD_STARTSCAN ? w[2] : 0;
        d.number = ++work.documentNumber;
        work.document = std::move(d);
        return;
    }
    case PCMD_ENDDOC:
        if (work.document) {
            // Moved out first, so no document is open in Work while Finish waits for the print.
            Document d = std::move(*work.document);
            work.document.reset();
            if (d.kind == Document::Kind::Scan && !d.headData.Empty())
                ctx_.messages.Postf("scan document %u (%s) streamed on lane %u: %.1f MB head data for %s", d.number,
                                    d.direction == SD_REV ? "reverse" : "forward", number_, d.headData.Bytes() / 1e6,
                                    d.headData.Heads().c_str());
            Finish(std::move(d), work);
        }
        return;
    case PCMD_REPEAT_START:
        work.repeat = true;
        work.repeatCount = w[2];
        work.group.clear();
        return;
    case PCMD_REPEAT_END:
        // The group is printed as a whole each round: documents A and B repeated twice come out as
        // A B A B. Only the first round is announced and written as output. On a halt the group is
        // left for ResetWork to drop.
        work.repeat = false;
        for (uint32_t r = 0; r < work.repeatCount; ++r)
            for (auto& d : work.group)
                if (!PrintDocument(d, work, r == 0))
                    return;
        work.group.clear();
        return;
    case PCMD_ENDJOB:
        work.job = false;
        {
            std::lock_guard guard(lock_);
            if (Halted())
                return;
            status_.jobActive = false;
        }
        ctx_.messages.Postf("job %u ended on lane %u", work.jobId, number_);
        return;
    case PCMD_FILEDOC: {
        if (!entry.extra.pdf)
            return;
        // Each page becomes a document with its own number; inside a repeat, Finish puts the pages
        // into the group like other documents.
        for (int page = 0; page < entry.extra.pdf->Pages() && !Halted(); ++page) {
            Document d;
            d.kind = Document::Kind::File;
            d.number = ++work.documentNumber;
            if (FileDocPreload(w))
                d.copies = FileDocCount(w);
            else
                d.repeats = FileDocCount(w);
            Part part;
            part.command = c;
            part.pdf = entry.extra.pdf;
            part.page = page;
            part.command.x = w[7];
            part.command.y = w[8];
            d.parts.push_back(std::move(part));
            Finish(std::move(d), work);
        }
        return;
    }
    default:
        break;
    }

    if (IsContent(c.id)) {
        // A card print reads what the card operations before it wrote.
        if (c.id == PCMD_CARD_PRINT && !WaitFor(ctx_.cards.DoneAt(w[2], ctx_.clock.Now())))
            return;
        if (work.document && c.id == PCMD_HEADIMAGE)
            work.document->headData.Add(w[2], w[3], c.Bytes());
        // Looked up here and not at print time, before the words are moved into the part below.
        QImage staticPicture = c.id == PCMD_DMM_STATIC ? StaticPicture(w) : QImage();
        if (work.document)
            work.document->parts.push_back(
                Part{c, std::move(entry.words), entry.extra.path, nullptr, -1, std::move(staticPicture)});
        return;
    }
    if (IsCardCommand(c.id)) {
        JixResult r;
        // Stays set while the submission is retried, and has to be cleared on every way out, or
        // CardCommandWaiting would go on reporting the command.
        cardInFlight_.store(c.id == PCMD_CARD_WRITE ? w[2] : kAllPccs);
        // RVAL_BUSY is retried each time the cards are due to have room; another result ends the
        // loop, and a halt during the wait drops the command.
        while ((r = ctx_.submitCard(c, w)) == RVAL_BUSY)
            if (!WaitFor(ctx_.cards.RoomAt(ctx_.clock.Now(), ctx_.config.pccsAttached))) {
                cardInFlight_.store(0);
                return;
            }
        cardInFlight_.store(0);
        if (r != RVAL_OK)
            ctx_.messages.Postf("*** %s on lane %u refused (%u)", c.Name(), number_, r);
        return;
    }
    // Settings are applied in queue order, so one sent after a document outside a repeat takes
    // effect when that document has printed.
    ctx_.applySetting(c, w);
}

// The static image a document's PCMD_DMM_STATIC (reference, x, width)
// names; an unknown reference or another width is told, and the document
// prints without it or with the image as it is.
QImage SimLane::StaticPicture(const uint32_t* w)
{
    const uint32_t reference = w[2];
    const uint32_t width = w[4];
    const std::optional<SimStaticImages::Image> image = ctx_.staticImages.Find(reference);
    if (!image) {
        ctx_.messages.Postf("*** PCMD_DMM_STATIC on lane %u: no static image under reference %u", number_, reference);
        return {};
    }
    if (image->width != width)
        ctx_.messages.Postf("*** PCMD_DMM_STATIC on lane %u: static image %u is %u pixels wide, the document says %u",
                            number_, reference, image->width, width);
    return image->picture;
}

void SimLane::Finish(Document document, Work& work)
{
    // Inside a repeat nothing prints yet; PCMD_REPEAT_END goes through the group.
    if (work.repeat) {
        work.group.push_back(std::move(document));
        return;
    }
    PrintDocument(document, work, true);
}

// All prints of one document: its repeats, each with its copies.
bool SimLane::PrintDocument(Document& document, Work& work, bool firstTime)
{
    for (uint32_t r = 0; r < document.repeats; ++r)
        if (!Print(document, work, firstTime && r == 0))
            return false;
    return true;
}

// A configured print time wins over the width. Otherwise a width of 600 at a print speed of 300
// takes 600 * 1000 / 300 = 2000 ms; a width of 0 uses the default width.
double SimLane::PrintMs(uint32_t docWidth) const
{
    if (ctx_.config.documentPrintMs)
        return *ctx_.config.documentPrintMs;
    const uint32_t width = docWidth != 0 ? docWidth : ctx_.config.defaultDocWidth;
    return width * 1000.0 / ctx_.config.printSpeed;
}

// Waits until print number `print` of the lane is due and then until it
// has printed, as the lane's timeline has it. A print without head power
// waits for the power; the document stays where it is meanwhile. A print
// that has not ended when the printer goes into fault does not complete.
SimLane::Outcome SimLane::AwaitPrint(uint64_t print, int32_t shownId)
{
    bool told = false;
    std::unique_lock lock(lock_);
    for (;;) {
        if (Halted())
            return Outcome::Stopped;
        const SimClock::Micros now = ctx_.clock.Now();
        const SimClock::Micros faultAt = ctx_.printerFault.At();
        // Looked up anew on each pass, because power changes and newly accepted commands can alter
        // the timeline while the worker sleeps.
        SimLanePlan::Slot slot;
        const SimLanePlan::Find found = plan_.PrintSlot(print, slot);
        if (found == SimLanePlan::Find::WaitingForPower) {
            if (faultAt <= now)
                return Outcome::Stopped;
            if (!told) {
                told = true;
                // The message is posted without the lock. Things may have changed meanwhile, so
                // the loop starts over before it sleeps.
                lock.unlock();
                ctx_.messages.Postf("document %d on lane %u waits for head power; %s", shownId, number_,
                                    SimHeadPowerHint());
                lock.lock();
            } else {
                Wait(lock, std::nullopt, true);
            }
            continue;
        }
        if (found == SimLanePlan::Find::Unknown)
            slot = SimLanePlan::Slot{now, now, false};  // not on the timeline: printed at once rather than never
        // With a slot from 1000 to 3000 and a fault at 2000, the worker waits until 1000, shows
        // printing until 2000 and then returns Stopped.
        const SimClock::Micros stopAt = std::min(slot.end, faultAt);
        if (now < std::min(slot.start, stopAt)) {
            Wait(lock, std::min(slot.start, stopAt), true);
            continue;
        }
        if (now < stopAt) {
            status_.printing = true;
            status_.currentDocument = shownId;
            Wait(lock, stopAt, true);
            continue;
        }
        // Strictly less: a print that ends at the very moment of the fault has not completed. It
        // is the failed one if its slot is marked so, and merely stopped otherwise.
        if (slot.end < faultAt)
            return Outcome::Printed;
        status_.printing = false;
        return slot.fails && slot.end == faultAt ? Outcome::Failed : Outcome::Stopped;
    }
}

// A printer in fault prints nothing more until it is aborted.
void SimLane::AwaitHalt()
{
    std::unique_lock lock(lock_);
    while (!Halted())
        Wait(lock, std::nullopt, false);
}

bool SimLane::Print(Document& d, Work& work, bool firstTime)
{
    const bool preload = d.kind == Document::Kind::Preload;
    const uint32_t copies = preload ? d.copies : 1;
    const int32_t shownId = static_cast<int32_t>(d.hasId ? d.id : d.number);
    if (preload) {
        std::lock_guard guard(lock_);
        if (Halted())
            return false;
        status_.totalCopies = static_cast<int32_t>(std::min<uint32_t>(copies, INT32_MAX));
        status_.copiesToGo = status_.totalCopies;
    }
    for (uint32_t copy = 0; copy < copies; ++copy) {
        const Outcome outcome = AwaitPrint(work.prints, shownId);
        if (outcome == Outcome::Failed)
            ctx_.messages.Postf("*** document %d failed to print on lane %u: printer fault", shownId, number_);
        // The worker parks here until the halt, so later commands stay queued. If the halt has
        // already come, AwaitHalt returns at once; false then unwinds to Run, which resets Work.
        if (outcome != Outcome::Printed) {
            AwaitHalt();
            return false;
        }
        ++work.prints;

        for (const auto& part : d.parts) {
            if (part.command.id != PCMD_CARD_PRINT)
                continue;
            const uint32_t* p = part.words.get() + 2;  // PCC, head, x start, x length, block
            // Looked up for each copy at the time it prints, so the result reflects what the card
            // holds by then. Accept cleared the head's flag, and this sets it again if an image is
            // found.
            const auto stored = ctx_.cards.Find(p[0], p[4], ctx_.clock.Now());
            ctx_.heads.SetCardDataLoaded(p[0], p[1], stored.has_value());
            char line[160];
            std::snprintf(line, sizeof line, "CARD_PRINT pcc=%u head=%u x=%u length=%u block=%u image=%016llx",
                          p[0], p[1], p[2], p[3], p[4],
                          static_cast<unsigned long long>(stored ? stored->checksum : 0));
            ctx_.output.FeedbackAdd(line);
            if (!stored)
                ctx_.messages.Postf("*** no image stored at block %u of PCC %u's card", p[4], p[0]);
        }
        {
            std::lock_guard guard(lock_);
            // Halt has zeroed the counters for what is still to go, so a print dropped just now
            // must not be counted.
            if (Halted())
                return false;
            plan_.Forget(work.prints, ctx_.clock.Now());
            status_.printing = false;
            AddClamped(status_.printCount, 1);
            if (ctx_.signalStore.ProductDetect())
                AddClamped(status_.pdCount, 1);
            if (preload)
                AddClamped(status_.copiesToGo, -1);
            // A preload document of 3 copies takes copiesToGo from 3 to 0, but lowers
            // documentsToGo by one, with the last copy.
            if (!preload || copy + 1 == copies)
                AddClamped(status_.documentsToGo, -1);
        }
        if (d.hasId) {
            const uint32_t laneIndex = number_ - 1;
            // The lane index fills the top 8 bits and the id the lower 24, so id 5 on lane 2 is
            // pushed as 0x01000005. Larger ids lose their upper bits.
            ctx_.completed.Push(laneIndex << 24 | (d.id & 0xFFFFFF));
        }
        if (copy == 0 && firstTime && d.kind == Document::Kind::Scan && !d.headData.Empty())
            ctx_.messages.Postf("scan document %d (%s) printed on lane %u by %s", shownId,
                                d.direction == SD_REV ? "reverse" : "forward", number_, d.headData.Heads().c_str());
        else if (copy == 0 && firstTime)
            ctx_.messages.Postf("document %d printed on lane %u", shownId, number_);
        // Repeats and copies look the same, so the output is written for the first print alone.
        if (copy == 0 && firstTime && ctx_.output.Enabled())
            WriteOutput(d, work);
    }
    return true;
}

void SimLane::WriteOutput(const Document& d, const Work& work)
{
    std::vector<SimOutput::Part> parts;
    for (const auto& part : d.parts) {
        const SimCommand& c = part.command;
        SimOutput::Part out;
        out.plane = c.plane;
        out.x = c.x;
        out.y = c.y;
        switch (c.id) {
        case PCMD_IMAGE:
        case PCMD_BIGIMAGE:
            if (c.width == 0 || c.height == 0)
                continue;  // no pixels
            out.image = SimOutput::DecodePixels(part.words.get() + c.PayloadOffset(), c.width, c.height, c.bpp);
            out.width = c.width;
            out.height = c.height;
            break;
        case PCMD_DMM_STATIC:
            // The static image goes into plane 1 at the document's static x.
            out.plane = 1;
            out.x = part.words[3];
            out.y = 0;
            out.image = part.staticPicture;
            if (out.image.isNull())
                continue;
            break;
        case PCMD_FILEIMAGE:
            out.image = QImage(part.path);
            if (out.image.isNull())
                ctx_.messages.Postf("*** cannot read the image file %s", part.path.toLocal8Bit().constData());
            break;
        case PCMD_FILEDOC:
            out.plane = number_;
            out.image = part.pdf->Render(part.page, ctx_.config.pdfDpi);
            if (out.image.isNull())
                ctx_.messages.Postf("*** cannot render page %d of %s", part.page + 1,
                                    part.pdf->Path().toLocal8Bit().constData());
            break;
        default:
            continue;  // head data and card prints carry no picture
        }
        parts.push_back(std::move(out));
    }
    if (parts.empty())
        return;
    static constexpr const char* kTags[] = {"doc", "pdoc", "scan", "page"};
    const uint32_t shown = d.hasId ? d.id : d.number;
    char name[96];
    std::snprintf(name, sizeof name, "lane%u_job%u-%u_%s%u", number_, work.jobId, work.jobNumber,
                  kTags[static_cast<int>(d.kind)], shown);
    ctx_.output.WriteDocument(name, parts);
}
