// The data loading soak test: keeps the engine busy with scan documents,
// forward and back, one head data command per head, for as long as the
// Scratch page's "Scanning Doc" box is checked.
//
// The page calls Step once per tick of the main timer. The test aborts the
// engine, starts a scan job, then streams documents as fast as the engine
// takes them; whenever the printer reports Ready (its job has run dry) it
// aborts and starts over. Each step keeps sending while the engine accepts,
// and returns within a bounded time, so the window stays live: the send loop
// ends when the lane is full, after more than ten busy answers, on a fault,
// or when its short time slice is spent, and the next step goes on from
// where this one stopped.
//
// User-interface thread only; the engine is reached through the Jix*
// operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/ResultCode.h"
#include "engine/CommandBuffer.h"

struct PrinterStatus;

class TDataLoadingSoak {
public:
    // Words of a head data command's payload: 2 932 888, all 0 (11.7 MB).
    static constexpr uint32_t kHeadDataWords = 2932888;

    enum class State {
        Off,       // the box is clear
        Aborting,  // the next step aborts the engine
        Starting,  // the next step sends the start job
        Running,   // documents are streamed every step
    };

    // What is sent next within a pair of documents.
    enum class Kind { ScanForward = 1, HeadDataForward, EndForward, ScanReverse, HeadDataReverse, EndReverse };

    struct Limits {
        int busyTries = 10;                                // busy answers tolerated in one step
        std::chrono::milliseconds busyPause{10};           // before offering a busy command again
        std::chrono::milliseconds idlePoll{20};            // between JixIsBusy polls
        std::chrono::milliseconds idleWait{250};           // longest wait for a busy engine per step
        std::chrono::milliseconds sendSlice{100};          // longest send loop per step
        uint64_t headDataWords = kHeadDataWords;           // payload words of the head data command
    };

    TDataLoadingSoak() = default;
    explicit TDataLoadingSoak(Limits limits) : limits_(limits) {}

    // One step. scanning: "Scanning Doc" is checked; connected: the program
    // holds the connection; status: this tick's printer status record, null
    // when there is none.
    void Step(bool scanning, bool connected, const PrinterStatus* status);

    State CurrentState() const;
    // Documents streamed (ended) since "Scanning Doc" was checked.
    uint64_t DocumentsStreamed() const { return documents_; }
    // Engine aborts the test has made, for the life of the object: each one
    // ends any job that is open, which every page must then show ended.
    uint64_t Aborts() const { return aborts_; }
    Kind NextKind() const { return kind_; }
    uint32_t CurrentPcc() const { return pcc_; }
    uint32_t CurrentHead() const { return head_; }
    // The head data command's words, null until the soak first ran.
    const uint32_t* HeadDataWords() const { return headData_ ? headData_->data() : nullptr; }

private:
    // Builds the five commands the first time they are needed; false when
    // the head data's memory cannot be had, logged once per check of the box
    // (every step tries again).
    bool PrepareBuffers();
    void SendDocuments(int32_t pccsAttached);
    const uint32_t* Buffer(Kind kind);
    // Moves to what follows a sent command.
    void Advance(int32_t pccsAttached);
    bool DocumentOpen() const;
    // Aborts the engine, tells the lanes and waits for the engine to settle.
    void Abort();
    void WaitWhileBusy() const;

    Limits limits_;
    bool checked_ = false;
    bool restart_ = true;
    bool running_ = false;
    Kind kind_ = Kind::ScanForward;
    uint32_t pcc_ = 1;
    uint32_t head_ = 1;
    uint64_t documents_ = 0;
    uint64_t aborts_ = 0;

    bool prepared_ = false;
    bool memoryReported_ = false;  // the missing memory was logged since the box was checked
    bool powerReported_ = false;   // head power off was logged since the box was checked
    CommandBuffer startJob_;
    CommandBuffer scanForward_;
    CommandBuffer scanReverse_;
    CommandBuffer endDoc_;
    std::optional<CommandBuffer> headData_;
};
