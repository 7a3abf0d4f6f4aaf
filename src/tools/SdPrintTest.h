// The SD print-and-compare test of the "Print Test" button: prints the
// image stored on the SD cards, checks that the head loaded it, ends the
// engine's feedback record and compares the feedback file byte for byte
// with a known-good reference; up to 1000 passes, ending at the first
// failure.
//
// It runs as a state machine driven by the dialog's timer, so the window
// stays responsive through its waits; time comes in with each tick. Each
// pass logs its result.
//
// The lane-1 print thread may be deleted between two ticks (the Job page's
// Abort or Halt Lane, the mixed-mode dialog's Abort): the test keeps no
// pointer to it, only the lane's generation, and ends with a line at the
// first tick after the thread is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QFile>
#include <QString>

class TPrintThread;

class TSdPrintTest {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxPasses = 1000;
    static constexpr std::chrono::milliseconds kSettleTime{5000};  // after the print, after feedback off
    static constexpr qint64 kReadSize = 1000;
    static constexpr int kReadsPerTick = 1000;  // a long file is compared over several ticks
    static constexpr uint32_t kFeedbackSignal = 0x00010112;

    struct Params {
        uint32_t pcc = 1, head = 1, xStart = 0, xLength = 1000, blockAddress = 0, copies = 1;
        QString referenceFile;
        QString feedbackFile;
    };

    enum class Phase { Idle, WaitLoaded, WaitFeedback, Compare };

    // Starts the first pass at `now` on the lane-1 print thread (created
    // if missing). False, doing nothing, when there is no such thread.
    bool Start(const Params& params, Clock::time_point now);
    // One step; does nothing before the current wait is over. Ends the test
    // when the print thread it started on is gone.
    void Tick(Clock::time_point now);
    // Ends the test where it is (files closed, nothing deleted).
    void Stop();

    bool Running() const { return phase_ != Phase::Idle; }
    Phase CurrentPhase() const { return phase_; }
    int PassesDone() const { return passes_; }

private:
    static constexpr int kLaneIndex = 0;  // lane 1
    // The thread the test started on, or null (after a line) once it is gone.
    TPrintThread* Thread();
    void Print(Clock::time_point now);
    void CheckLoaded(Clock::time_point now);
    void OpenFiles();
    void Compare(Clock::time_point now);
    void End();

    uint64_t generation_ = 0;  // the lane's, when the test started
    Params params_;
    Phase phase_ = Phase::Idle;
    Clock::time_point due_{};
    int passes_ = 0;
    QFile reference_;
    QFile feedback_;
};
