// The SD print-and-compare test of the "Print Test" button: prints the
// image stored on the SD cards, checks that the head loaded it, ends the
// engine's feedback record and compares the feedback file byte for byte
// with a known-good reference; up to 1000 passes, ending at the first
// failure.
//
// It runs as a state machine driven by the dialog's timer, so the window
// stays responsive through its waits; time comes in with each tick.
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

    // Starts the first pass at `now` on the given lane thread.
    void Start(TPrintThread& thread, const Params& params, Clock::time_point now);
    // One step; does nothing before the current wait is over.
    void Tick(Clock::time_point now);
    // Ends the test where it is (files closed, nothing deleted).
    void Stop();

    bool Running() const { return phase_ != Phase::Idle; }
    Phase CurrentPhase() const { return phase_; }
    int PassesDone() const { return passes_; }

private:
    void Print(Clock::time_point now);
    void CheckLoaded(Clock::time_point now);
    void OpenFiles();
    void Compare(Clock::time_point now);
    void End();

    TPrintThread* thread_ = nullptr;
    Params params_;
    Phase phase_ = Phase::Idle;
    Clock::time_point due_{};
    int passes_ = 0;
    QFile reference_;
    QFile feedback_;
};
