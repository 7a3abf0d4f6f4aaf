// One print lane of the simulated engine: a bounded command queue and the
// worker that drains it.
//
// Accepting a command (any thread) checks it against the order of commands
// the lane has accepted so far (RVAL_BADSEQ for a document outside a job and
// the like) and against what the open job takes (its job type and the data
// path mask), checks room in the queue (RVAL_FULL when the command count or
// byte capacity is reached; an empty queue takes any one command), copies
// the buffer into the queue, gives the prints it completes their times on
// the lane's timeline (SimLanePlan) and returns. The worker takes the
// commands in order, assembles documents and prints them at the times the
// timeline gives: it waits for head power, counts the prints, reports
// completed document ids and writes the output.
//
// Memory is bounded by the queue capacity plus the document the worker is
// printing (and the documents of an open repeat).
#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Jix.h"
#include "sim/SimClock.h"
#include "sim/SimCommand.h"
#include "sim/SimLanePlan.h"

class SimCards;
class SimCompletedIds;
class SimFaults;
class SimHeads;
class SimMessageQueue;
class SimOutput;
class SimPdf;
class SimPrinterFault;
class SimSignals;
class SimStaticImages;
struct SimConfig;

// What a lane reaches of the rest of the engine.
struct SimLaneContext {
    const SimConfig& config;
    SimClock& clock;
    SimFaults& faults;
    SimMessageQueue& messages;  // the engine's messages
    SimOutput& output;
    SimHeads& heads;
    SimCards& cards;
    SimSignals& signalStore;
    SimCompletedIds& completed;
    SimPrinterFault& printerFault;
    SimStaticImages& staticImages;  // mixed-mode static images by reference
    // Commands that change settings rather than print (sort, resolution,
    // rotation, nozzle compensation, static images).
    std::function<void(const SimCommand&, const uint32_t*)> applySetting;
    // Card commands; RVAL_BUSY while the card queue is full.
    std::function<JixResult(const SimCommand&, const uint32_t*)> submitCard;
};

// Extra data an accepted command carries beyond its words.
struct SimLaneExtra {
    QString path;                  // PCMD_FILEIMAGE: the image file
    std::shared_ptr<SimPdf> pdf;   // PCMD_FILEDOC: the opened PDF
    uint64_t bytes = 0;            // memory it holds, counted against the queue's bytes
};

// Counters and state of one lane, as the status records show them.
struct SimLaneStatus {
    uint32_t printerState = 2;     // the lane's own state: PS_IDLE, PS_STARTUP, PS_PRINTING or PS_READY
    bool startingUp = false;       // the start-up after a start job runs (JixIsBusy)
    bool inJob = false;            // a job is open or its end is not yet reached
    bool printingNow = false;      // a print is under way by the lane's timeline
    bool jobActive = false;        // the worker has started a job and not ended it
    bool printing = false;         // the worker is printing a document
    uint32_t jobId = 0;
    uint32_t jobType = 0;
    uint32_t resolution = 0;
    int32_t fifoDocsSent = 0;
    int32_t preloadDocsSent = 0;
    int32_t totalCopies = 0;
    int32_t copiesToGo = 0;
    int32_t documentsToGo = 0;
    int32_t currentDocument = 0;
    int32_t pdCount = 0;
    int32_t printCount = 0;
    uint32_t queuedCommands = 0;
    uint64_t queuedBytes = 0;
};

class SimLane {
public:
    SimLane(uint32_t number, SimLaneContext& context);
    ~SimLane();
    SimLane(const SimLane&) = delete;
    SimLane& operator=(const SimLane&) = delete;

    uint32_t Number() const { return number_; }

    // Whether a command of `bytes` bytes fits the queue now, after waiting a
    // moment for room when it does not (a sender offers the command again at
    // once, so this spares it a busy loop).
    bool WaitForRoom(uint64_t bytes);

    // Why a command was refused; `engine`: the engine reports it (a command
    // the open job does not take) rather than the library.
    struct Refusal {
        std::string why;
        bool engine = false;
    };

    // RVAL_OK, RVAL_BADSEQ (with `refusal`), RVAL_FULL, or RVAL_BUSY while an
    // abort is in progress. `words` is read only during the call.
    JixResult Accept(const SimCommand& command, const uint32_t* words, SimLaneExtra extra, Refusal& refusal);

    // Drops the queue, the document in progress and the job (abort, halt);
    // commands offered before `refuseUntil` (clock time) are answered
    // RVAL_BUSY. Both happen under one lock, so no command can slip in
    // after the queue was dropped and survive the abort.
    void Halt(SimClock::Micros refuseUntil = 0);

    // Head power came on or went off: prints waiting for it get their times,
    // or prints not yet started lose them.
    void PowerChanged();

    SimLaneStatus Status() const;
    // A card command for `pcc`'s card waits in this lane or is being handed
    // to the cards (translate and store count for every PCC).
    bool CardCommandWaiting(uint32_t pcc) const;
    // A job is open or not yet ended, or commands wait or run.
    bool Busy() const;
    // No job is open and the last one has ended by the engine's time; the
    // worker may still be putting its last pages out.
    bool JobOver() const;
    // Waits until the queue is empty and the worker has finished its last
    // command; false on time-out.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // Waits until the worker has caught up with the clock: it is idle, or
    // waits for a time still to come, for head power or for an abort;
    // false on time-out.
    bool WaitUntilSettled(std::chrono::milliseconds timeout);

private:
    struct Entry;
    struct Part;
    struct Document;
    struct Work;

    bool HasRoom(uint64_t bytes) const;  // with the lock held
    std::optional<Refusal> CheckOrder(const SimCommand& command, const uint32_t* words) const;
    std::optional<Refusal> CheckJobTakes(const SimCommand& command, const uint32_t* words) const;
    void AcceptOrder(const SimCommand& command, const uint32_t* words, const SimLaneExtra& extra);
    void AddPrints(uint64_t prints, SimClock::Micros now);  // with the lock held: a document is complete

    void Run();
    static void ResetWork(Work& work, uint64_t epoch);
    void Execute(Entry& entry, Work& work);
    QImage StaticPicture(const uint32_t* words);
    void Finish(Document document, Work& work);
    bool PrintDocument(Document& document, Work& work, bool firstTime);
    bool Print(Document& document, Work& work, bool firstTime);
    enum class Outcome { Printed, Failed, Stopped };
    Outcome AwaitPrint(uint64_t print, int32_t shownId);
    void AwaitHalt();
    void PublishFault();  // with the lock held, after the timeline changed
    bool WaitFor(SimClock::Micros deadline);           // false when halted or stopping
    // With the lock held: waits until `deadline` (none: no time limit), a
    // halt or stop, or, when `planChanges`, a change of the timeline.
    void Wait(std::unique_lock<std::mutex>& lock, std::optional<SimClock::Micros> deadline, bool planChanges);
    bool WaitOver() const;  // with the lock held: what the worker waits for has come
    bool Settled() const;   // with the lock held
    bool Halted() const { return epoch_.load(std::memory_order_acquire) != workerEpoch_ || stop_; }
    double PrintMs(uint32_t docWidth) const;
    void WriteOutput(const Document& document, const Work& work);

    const uint32_t number_;
    SimLaneContext& ctx_;
    const size_t wakerToken_;

    mutable std::mutex lock_;             // guards everything below but the atomics
    std::condition_variable workCv_;      // the worker: commands arrived, halt, stop, clock moved
    std::condition_variable spaceCv_;     // senders: room in the queue
    std::condition_variable idleCv_;      // WaitIdle, WaitUntilSettled
    std::deque<Entry> queue_;
    uint64_t queuedBytes_ = 0;
    bool working_ = false;                // the worker is executing a command
    SimClock::Micros refuseUntil_ = 0;    // an abort in progress
    SimLanePlan plan_;
    // What the worker waits for while it waits (see Wait).
    bool waiting_ = false;
    std::optional<SimClock::Micros> waitDeadline_;
    std::optional<uint64_t> waitVersion_;
    std::atomic<bool> stop_{false};
    // The PCC of the card command the worker is handing to the cards (0:
    // none; kAllPccs: translate or store).
    static constexpr uint32_t kAllPccs = UINT32_MAX;
    std::atomic<uint32_t> cardInFlight_{0};
    std::atomic<uint64_t> epoch_{0};      // bumped by Halt
    uint64_t workerEpoch_ = 0;            // the epoch the worker's command belongs to
    std::atomic<size_t> queuedCountHint_{0};
    std::atomic<uint64_t> queuedBytesHint_{0};

    // The order of commands as accepted.
    struct Order {
        bool job = false;
        uint32_t jobType = 0;
        uint32_t docWidth = 0;
        bool document = false;
        uint64_t documentPrints = 0;  // prints of the open document (preload copies)
        bool repeat = false;
        uint32_t repeatCount = 0;
        int32_t repeatDocuments = 0;
        uint64_t repeatPrints = 0;    // prints of one pass of the open repeat
    } order_;
    SimLaneStatus status_;

    std::thread worker_;
};
