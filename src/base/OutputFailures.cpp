#include "base/OutputFailures.h"

#include <mutex>

#include "base/LogBase.h"

namespace {

struct Failures {
    std::mutex lock;
    std::vector<OutputFailure> list;
};

Failures& failures()
{
    // Kept for the process: a writer thread may report while the run ends.
    static Failures* const kept = new Failures();
    return *kept;
}

}  // namespace

void ReportOutputFailure(const std::string& path, const std::string& error)
{
    {
        Failures& all = failures();
        std::lock_guard guard(all.lock);
        for (const OutputFailure& failure : all.list)
            if (failure.path == path)
                return;
        all.list.push_back({path, error});
    }
    LOG("*** %s", error.c_str());
}

std::vector<OutputFailure> OutputFailures()
{
    Failures& all = failures();
    std::lock_guard guard(all.lock);
    return all.list;
}

void ClearOutputFailures()
{
    Failures& all = failures();
    std::lock_guard guard(all.lock);
    all.list.clear();
}
