#include "sim/SimLane.h"

#include <algorithm>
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
#include "sim/SimSignals.h"

// A command as it waits in the queue: its own copy of the words.
struct SimLane::Entry {
    SimCommand command;
    std::unique_ptr<uint32_t[]> words;
    SimLaneExtra extra;
    uint64_t bytes = 0;
    uint64_t epoch = 0;
};

// One content command of a document.
struct SimLane::Part {
    SimCommand command;
    std::unique_ptr<uint32_t[]> words;
    QString path;                 // PCMD_FILEIMAGE
    std::shared_ptr<SimPdf> pdf;  // a page of a PDF document
    int page = -1;
};

struct SimLane::Document {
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
    std::vector<Document> group;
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

// Documents a PCMD_FILEDOC makes of each page: FIFO pages print its repeat
// count (word 14) times; preload pages are one document each, with copies.
bool FileDocPreload(const uint32_t* words) { return words[12] == 16; }
uint32_t FileDocCount(const uint32_t* words) { return std::max<uint32_t>(words[14], 1); }

// Counters of the status record saturate rather than wrap.
void AddClamped(int32_t& counter, int64_t n)
{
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
          std::lock_guard guard(lock_);
          workCv_.notify_all();
      }))
{
    worker_ = std::thread([this] { Run(); });
}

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
    return queue_.empty() ||
           (queue_.size() < ctx_.config.queueCommands && queuedBytes_ + bytes <= ctx_.config.queueBytes);
}

std::optional<std::string> SimLane::CheckOrder(const SimCommand& c) const
{
    const uint32_t id = c.id;
    if (id == PCMD_STARTJOB)
        return order_.job ? std::optional<std::string>("a job is already started") : std::nullopt;
    if (IsDocumentStart(id) || id == PCMD_FILEDOC || id == PCMD_REPEAT_START || id == PCMD_ENDJOB) {
        if (!order_.job)
            return "no job is started";
        if (order_.document)
            return "a document is still open";
        if (id == PCMD_REPEAT_START && order_.repeat)
            return "a repeat is already open";
        if (id == PCMD_ENDJOB && order_.repeat)
            return "a repeat is still open";
        return std::nullopt;
    }
    if (IsContent(id) && !order_.document)
        return "no document is open";
    if (id == PCMD_ENDDOC && !order_.document)
        return "no document is open";
    if (id == PCMD_REPEAT_END) {
        if (!order_.repeat)
            return "no repeat is open";
        if (order_.document)
            return "a document is still open";
    }
    return std::nullopt;
}

// With the lock held: the order and the counters follow an accepted command.
void SimLane::AcceptOrder(const SimCommand& c, const uint32_t* words, const SimLaneExtra& extra)
{
    // Documents inside a repeat count once the repeat count is known.
    const auto addDocuments = [this](int64_t n) {
        AddClamped(order_.repeat ? order_.repeatDocuments : status_.documentsToGo, n);
    };
    switch (c.id) {
    case PCMD_STARTJOB:
        order_.job = true;
        break;
    case PCMD_STARTFDOC:
    case PCMD_STARTSCAN:
    case PCMD_STARTPDOC:
        order_.document = true;
        AddClamped(c.id == PCMD_STARTPDOC ? status_.preloadDocsSent : status_.fifoDocsSent, 1);
        break;
    case PCMD_ENDDOC:
        order_.document = false;
        addDocuments(1);
        break;
    case PCMD_FILEDOC: {
        const int64_t pages = extra.pdf ? extra.pdf->Pages() : 0;
        const int64_t n = FileDocPreload(words) ? pages : pages * FileDocCount(words);
        AddClamped(FileDocPreload(words) ? status_.preloadDocsSent : status_.fifoDocsSent, n);
        addDocuments(n);
        break;
    }
    case PCMD_REPEAT_START:
        order_.repeat = true;
        order_.repeatCount = words[2];
        order_.repeatDocuments = 0;
        break;
    case PCMD_REPEAT_END:
        order_.repeat = false;
        AddClamped(status_.documentsToGo, int64_t{order_.repeatDocuments} * order_.repeatCount);
        break;
    case PCMD_ENDJOB:
        order_.job = false;
        break;
    default:
        break;
    }
}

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

JixResult SimLane::Accept(const SimCommand& command, const uint32_t* words, SimLaneExtra extra, std::string& why)
{
    const uint64_t bytes = command.Bytes() + extra.bytes;
    if (!WaitForRoom(bytes))
        return RVAL_FULL;

    // The copy is made outside the lock, so the worker and status readers
    // never wait for it.
    std::unique_ptr<uint32_t[]> copy(new uint32_t[command.totalWords]);
    std::memcpy(copy.get(), words, command.totalWords * sizeof(uint32_t));

    std::unique_lock lock(lock_);
    if (auto reason = CheckOrder(command)) {
        why = *reason;
        return RVAL_BADSEQ;
    }
    if (!HasRoom(bytes))
        return RVAL_FULL;
    AcceptOrder(command, copy.get(), extra);
    queue_.push_back(Entry{command, std::move(copy), std::move(extra), bytes, epoch_.load()});
    queuedBytes_ += bytes;
    queuedCountHint_.store(queue_.size(), std::memory_order_relaxed);
    queuedBytesHint_.store(queuedBytes_, std::memory_order_relaxed);
    lock.unlock();
    workCv_.notify_one();
    return RVAL_OK;
}

void SimLane::Halt()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard guard(lock_);
        epoch_.fetch_add(1);
        dropped.swap(queue_);
        queuedBytes_ = 0;
        queuedCountHint_.store(0);
        queuedBytesHint_.store(0);
        order_ = Order{};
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

SimLaneStatus SimLane::Status() const
{
    std::lock_guard guard(lock_);
    SimLaneStatus s = status_;
    s.queuedCommands = static_cast<uint32_t>(queue_.size());
    s.queuedBytes = queuedBytes_;
    return s;
}

bool SimLane::Busy() const
{
    std::lock_guard guard(lock_);
    return order_.job || status_.jobActive || !queue_.empty() || working_;
}

bool SimLane::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(lock_);
    return idleCv_.wait_for(lock, timeout, [this] { return queue_.empty() && !working_; });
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
        entry = Entry{};
        if (Halted() && !stop_)
            ResetWork(work, epoch_.load());  // let go of a halted document at once

        lock.lock();
        working_ = false;
        if (queue_.empty())
            idleCv_.notify_all();
    }
}

void SimLane::ResetWork(Work& work, uint64_t epoch)
{
    work = Work();
    work.epoch = epoch;
}

bool SimLane::WaitFor(SimClock::Micros deadline)
{
    std::unique_lock lock(lock_);
    return ctx_.clock.WaitUntil(lock, workCv_, deadline, [this] { return Halted(); });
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
        work.repeat = false;
        for (uint32_t r = 0; r < work.repeatCount; ++r)
            for (auto& d : work.group)
                if (!Print(d, work, r == 0))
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
        if (work.document && c.id == PCMD_HEADIMAGE)
            work.document->headData.Add(w[2], w[3], c.Bytes());
        if (work.document)
            work.document->parts.push_back(Part{c, std::move(entry.words), entry.extra.path, nullptr, -1});
        return;
    }
    if (IsCardCommand(c.id)) {
        JixResult r;
        while ((r = ctx_.submitCard(c, w)) == RVAL_BUSY)
            if (!WaitFor(ctx_.cards.RoomAt(ctx_.clock.Now(), ctx_.config.pccsAttached)))
                return;
        if (r != RVAL_OK)
            ctx_.messages.Postf("*** %s on lane %u refused (%u)", c.Name(), number_, r);
        return;
    }
    ctx_.applySetting(c, w);
}

void SimLane::Finish(Document document, Work& work)
{
    if (work.repeat) {
        work.group.push_back(std::move(document));
        return;
    }
    for (uint32_t r = 0; r < document.repeats; ++r)
        if (!Print(document, work, r == 0))
            return;
}

double SimLane::PrintMs(const Work& work) const
{
    if (ctx_.config.documentPrintMs)
        return *ctx_.config.documentPrintMs;
    const uint32_t width = work.docWidth != 0 ? work.docWidth : ctx_.config.defaultDocWidth;
    return width * 1000.0 / ctx_.config.printSpeed;
}

bool SimLane::Print(Document& d, const Work& work, bool firstTime)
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
        // Nothing prints before the heads are ready.
        for (auto ready = ctx_.heads.ReadyAt(); ready && *ready > ctx_.clock.Now(); ready = ctx_.heads.ReadyAt())
            if (!WaitFor(*ready))
                return false;
        // A printer in fault prints nothing more until it is aborted.
        if (ctx_.printerFault.load()) {
            std::unique_lock lock(lock_);
            workCv_.wait(lock, [this] { return Halted(); });
            return false;
        }
        // The print time runs from here; whoever sees "printing" may count on it.
        const SimClock::Micros printed = ctx_.clock.After(PrintMs(work));
        {
            std::lock_guard guard(lock_);
            if (Halted())
                return false;
            status_.printing = true;
            status_.currentDocument = shownId;
        }
        if (!WaitFor(printed))
            return false;

        if (ctx_.faults.Check(SimOp::Document)) {
            ctx_.printerFault.store(true);
            ctx_.messages.Postf("*** document %d failed to print on lane %u: printer fault", shownId, number_);
            std::unique_lock lock(lock_);
            status_.printing = false;
            workCv_.wait(lock, [this] { return Halted(); });
            return false;
        }
        for (const auto& part : d.parts) {
            if (part.command.id != PCMD_CARD_PRINT)
                continue;
            const uint32_t* p = part.words.get() + 2;  // PCC, head, x start, x length, block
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
            if (Halted())
                return false;
            status_.printing = false;
            AddClamped(status_.printCount, 1);
            if (ctx_.signalStore.ProductDetect())
                AddClamped(status_.pdCount, 1);
            if (preload)
                AddClamped(status_.copiesToGo, -1);
            if (!preload || copy + 1 == copies)
                AddClamped(status_.documentsToGo, -1);
        }
        if (d.hasId) {
            const uint32_t laneIndex = number_ - 1;
            ctx_.completed.Push(laneIndex << 24 | (d.id & 0xFFFFFF));
        }
        if (copy == 0 && firstTime && d.kind == Document::Kind::Scan && !d.headData.Empty())
            ctx_.messages.Postf("scan document %d (%s) printed on lane %u by %s", shownId,
                                d.direction == SD_REV ? "reverse" : "forward", number_, d.headData.Heads().c_str());
        else if (copy == 0 && firstTime)
            ctx_.messages.Postf("document %d printed on lane %u", shownId, number_);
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
            out.image = SimOutput::DecodePixels(part.words.get() + c.PayloadOffset(), c.width, c.height, c.bpp);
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
