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
    firstRow_.reset();
    start_ = Clock::now();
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

void HeadlessMonitor::Connected()
{
    if (!thread_.joinable())
        return;
    try {
        SampleOnce();
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
    {
        std::lock_guard guard(lock_);
        if (!firstRow_)
            firstRow_ = Clock::now();
    }
    wake_.notify_all();
}

// The ticks begin with the row the run took when it connected; after the
// run has let go of the engine they write no row.
void HeadlessMonitor::Run()
{
    SetThreadName("ProbixMonitorThread");
    try {
        Sample();
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

void HeadlessMonitor::OutOfMemory()
{
    if (!writeFailed_.exchange(true))
        ReportOutputFailure(path_, "cannot write " + path_ + ": out of memory");
}

bool HeadlessMonitor::SampleOnce()
{
    std::lock_guard sampling(sampleLock_);
    if (writeFailed_.load())
        return false;
    PrinterStatus status{};
    if (!Printer::Instance().connected.load() ||
        JixQueryStatus(0, STATUS_PRINTER, &status, STATUS_PRINTER_SIZE) != RVAL_OK)
        return true;
    MonitorSample sample;
    const double timeS = std::chrono::duration<double>(Clock::now() - start_).count();
    if (!sampler_.Take(&status, timeS, true, sample))
        return true;
    if (!file_.Write(sample)) {
        writeFailed_.store(true);
        ReportOutputFailure(path_, file_.Error());
        return false;
    }
    rows_.fetch_add(1);
    return true;
}

void HeadlessMonitor::Sample()
{
    const auto period = std::chrono::milliseconds(CShellService::kMainTimerPeriodMs);
    std::unique_lock guard(lock_);
    wake_.wait(guard, [this] { return stop_ || firstRow_; });
    if (stop_)
        return;
    Clock::time_point next = *firstRow_ + period;
    while (!wake_.wait_until(guard, next, [this] { return stop_; })) {
        guard.unlock();
        if (!SampleOnce())
            return;
        next += period;
        guard.lock();
    }
}
