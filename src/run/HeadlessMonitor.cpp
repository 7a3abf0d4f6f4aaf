#include "run/HeadlessMonitor.h"

#include <chrono>
#include <new>

#include "base/LogBase.h"
#include "base/OutputFailures.h"
#include "base/WorkerThread.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "engine/StatusRecords.h"
#include "shell/ShellService.h"

HeadlessMonitor::~HeadlessMonitor() { Stop(); }

bool HeadlessMonitor::Start(const std::string& path, std::string& error)
{
    fileLock_ = OutputLock::Take(path, error);
    if (!fileLock_ || !file_.Open(path, sampler_.CsvHeader(), error))
        return false;
    path_ = path;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

bool HeadlessMonitor::Stop()
{
    if (!thread_.joinable())
        return true;
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    const bool closed = file_.Close();
    fileLock_.reset();
    if (!closed && !writeFailed_.load())
        ReportOutputFailure(path_, file_.Error());
    return closed && !writeFailed_.load();
}

// A sample needs a connected engine; before the connection and after the
// run has let go, the ticks write no row.
void HeadlessMonitor::Run()
{
    SetThreadName("ProbixMonitorThread");
    try {
        Sample();
    } catch (const std::bad_alloc&) {
        writeFailed_.store(true);
        ReportOutputFailure(path_, "cannot write " + path_ + ": out of memory");
    }
}

void HeadlessMonitor::Sample()
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(CShellService::kMainTimerPeriodMs);
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    PrinterStatus status{};
    std::unique_lock guard(lock_);
    while (!stop_) {
        guard.unlock();
        if (Printer::Instance().connected.load() &&
            JixQueryStatus(0, STATUS_PRINTER, &status, STATUS_PRINTER_SIZE) == RVAL_OK) {
            MonitorSample sample;
            const double timeS = std::chrono::duration<double>(Clock::now() - start).count();
            if (sampler_.Take(&status, timeS, true, sample)) {
                if (file_.Write(sample)) {
                    rows_.fetch_add(1);
                } else {
                    writeFailed_.store(true);
                    ReportOutputFailure(path_, file_.Error());
                    return;
                }
            }
        }
        next += period;
        guard.lock();
        wake_.wait_until(guard, next, [this] { return stop_; });
    }
}
