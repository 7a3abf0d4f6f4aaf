// What the pages share, handed to each page and its dialogs when they are
// built: the bits per pixel of the job in progress, the control states of
// every page, the main timer, the Planes page's rows, the job type the Job
// pages last polled and the GPIO test switches. Pages reach each other only
// through this object, never through the main window.
//
// User-interface thread only.
#pragma once

#include <functional>
#include <vector>

#include <QString>

class CProbixPage;
class QTimer;

// How far one piece of long work has come: shown by the main window in one
// place, visible on every page, while the work runs.
struct WorkProgress {
    QString work;        // its name, which also tells one work from another
    qint64 done = 0;
    qint64 total = 0;    // 0: no known end (the bar just says it is busy)
    QString text;        // the figures as the user reads them; empty: "work: done of total"
};

// One row of the Planes page.
struct PlaneRow {
    int planeIndex = 0;  // the engine's plane number
    QString file;        // the image file's path as typed or chosen; may be empty
};

// The GPIO test sequence's switches: the Advanced page sets them, the
// Status page's tick runs the sequence while they are on.
struct GpioTestSwitches {
    bool testIo = false;     // "Test I/O" checked
    bool grayCodes = false;  // "Gray codes" checked
    bool confirmed = false;  // the user answered the GPIO warning with Yes
};

class CShellService {
public:
    static constexpr int kMainTimerPeriodMs = 200;

    CShellService() = default;
    CShellService(const CShellService&) = delete;
    CShellService& operator=(const CShellService&) = delete;

    // Bits per pixel of the job in progress; set by the page that starts a
    // job, read by the pages that build images.
    int CurrentBitsPerPixel() const { return currentBitsPerPixel_; }
    void SetCurrentBitsPerPixel(int bpp) { currentBitsPerPixel_ = bpp; }

    // Every page re-evaluates which of its controls are enabled, in slot
    // order; called after connecting, disconnecting, starting or ending a
    // job, sending a document or aborting (jobEnded: an abort ended the job).
    void UpdateControlStates(bool jobEnded);

    // The main timer: abort sequences stop it at their start and restart it
    // at their end. Without a main window (a page on its own) these do
    // nothing.
    void StopMainTimer();
    void RestartMainTimer();
    bool MainTimerRunning() const;
    void SetMainTimer(QTimer* timer) { mainTimer_ = timer; }

    // The Planes page's rows in use (up to its plane count), in row order;
    // empty without a Planes page.
    std::vector<PlaneRow> PlaneRows() const;
    void SetPlaneRowSource(std::function<std::vector<PlaneRow>()> source) { planeRows_ = std::move(source); }

    // Job type (JT_) of the last Start Job of the Job page polled last in a
    // tick; 0 before any.
    int LastJobType() const { return lastJobType_; }
    void SetLastJobType(int jobType) { lastJobType_ = jobType; }

    // Progress of long work, reported from the tick by what runs it and ended
    // when the work ends; the main window shows every work in progress, a
    // line each, in the order they began, and nothing once all have ended.
    void ReportProgress(const WorkProgress& progress);
    void EndProgress(const QString& work);
    const std::vector<WorkProgress>& Progress() const { return progress_; }
    // The latest report of `work`; null while it is not in progress.
    const WorkProgress* FindProgress(const QString& work) const;
    size_t WorksInProgress() const { return progress_.size(); }

    // A nozzle compensation proposed by the Nozzles page goes to the page
    // that owns the Nozzle Compensation dialog, which fills the dialog's
    // plane and disabled nozzles and shows it (the user sends it). False
    // without such a page.
    bool ProposeNozzleCompensation(int plane, const QString& disabledNozzles) const
    {
        if (!nozzleCompensation_)
            return false;
        nozzleCompensation_(plane, disabledNozzles);
        return true;
    }
    void SetNozzleCompensationTarget(std::function<void(int, const QString&)> target)
    {
        nozzleCompensation_ = std::move(target);
    }

    GpioTestSwitches& GpioTest() { return gpioTest_; }
    const GpioTestSwitches& GpioTest() const { return gpioTest_; }

    // The pages, in slot order. A page registers itself when built and
    // leaves when destroyed; the tab control puts them in slot order.
    void RegisterPage(CProbixPage* page);
    void UnregisterPage(CProbixPage* page);
    void SetPageOrder(const std::vector<CProbixPage*>& pages);
    const std::vector<CProbixPage*>& Pages() const { return pages_; }

private:
    int currentBitsPerPixel_ = 1;
    int lastJobType_ = 0;
    GpioTestSwitches gpioTest_;
    QTimer* mainTimer_ = nullptr;
    std::function<std::vector<PlaneRow>()> planeRows_;
    std::function<void(int, const QString&)> nozzleCompensation_;
    std::vector<CProbixPage*> pages_;
    std::vector<WorkProgress> progress_;  // in the order the works began
};
