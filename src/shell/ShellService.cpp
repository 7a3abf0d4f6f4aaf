#include "shell/ShellService.h"

#include <algorithm>

#include <QTimer>

#include "shell/ProbixPage.h"

void CShellService::UpdateControlStates(bool jobEnded)
{
    // A page's update may build or close a dialog, never a page: the list
    // stays as it is while we walk it, but copy it to be sure.
    const std::vector<CProbixPage*> pages = pages_;
    for (CProbixPage* page : pages)
        page->UpdateControls(jobEnded);
}

void CShellService::StopMainTimer()
{
    if (mainTimer_ != nullptr)
        mainTimer_->stop();
}

void CShellService::RestartMainTimer()
{
    if (mainTimer_ == nullptr)
        return;
    mainTimer_->stop();
    mainTimer_->start(kMainTimerPeriodMs);
}

bool CShellService::MainTimerRunning() const { return mainTimer_ != nullptr && mainTimer_->isActive(); }

std::vector<PlaneRow> CShellService::PlaneRows() const
{
    return planeRows_ ? planeRows_() : std::vector<PlaneRow>{};
}

void CShellService::RegisterPage(CProbixPage* page)
{
    if (std::find(pages_.begin(), pages_.end(), page) == pages_.end())
        pages_.push_back(page);
}

void CShellService::UnregisterPage(CProbixPage* page)
{
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
}

void CShellService::SetPageOrder(const std::vector<CProbixPage*>& pages)
{
    // Pages the tab control does not hold (built on their own) keep their
    // place after the ordered ones.
    std::vector<CProbixPage*> ordered;
    for (CProbixPage* page : pages) {
        if (page != nullptr && std::find(pages_.begin(), pages_.end(), page) != pages_.end())
            ordered.push_back(page);
    }
    for (CProbixPage* page : pages_) {
        if (std::find(ordered.begin(), ordered.end(), page) == ordered.end())
            ordered.push_back(page);
    }
    pages_ = std::move(ordered);
}

void CShellService::ReportProgress(const WorkProgress& progress)
{
    for (WorkProgress& known : progress_) {
        if (known.work == progress.work) {
            known = progress;
            return;
        }
    }
    progress_.push_back(progress);
}

const WorkProgress* CShellService::FindProgress(const QString& work) const
{
    for (const WorkProgress& known : progress_) {
        if (known.work == work)
            return &known;
    }
    return nullptr;
}

void CShellService::EndProgress(const QString& work)
{
    progress_.erase(std::remove_if(progress_.begin(), progress_.end(),
                                   [&work](const WorkProgress& p) { return p.work == work; }),
                    progress_.end());
}
