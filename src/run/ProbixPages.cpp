#include "run/ProbixPages.h"

#include "pages/JobTab.h"
#include "pages/MpcTab.h"
#include "pages/ParamsTab.h"
#include "pages/PlanesTab.h"
#include "pages/StatusTab.h"
#include "tools/AdvancedTab.h"
#include "tools/ScratchTab.h"

namespace {

template <class Page>
PageSpec Row(PageSlot slot, const char* tabText, const char* showSection = nullptr, int showDefault = 1)
{
    PageSpec spec;
    spec.slot = slot;
    spec.tabText = tabText;
    spec.templateId = Page::kTemplateId;
    spec.create = [](CShellService& shell, QWidget* parent) -> CProbixPage* { return new Page(shell, parent); };
    spec.showSection = showSection;
    spec.showDefault = showDefault;
    return spec;
}

PageSpec JobRow(PageSlot slot, const char* tabText, int laneIndex)
{
    PageSpec spec;
    spec.slot = slot;
    spec.tabText = tabText;
    spec.templateId = JobTab::kTemplateId;
    spec.create = [laneIndex](CShellService& shell, QWidget* parent) -> CProbixPage* {
        return new JobTab(shell, laneIndex, parent);
    };
    spec.needsSecondLane = laneIndex > 0;
    return spec;
}

}  // namespace

const PageTable& ProbixPages()
{
    static const PageTable table = {
        JobRow(kLane1Job, "Job", 0),
        JobRow(kLane2Job, "Job Lane 2", 1),
        Row<StatusTab>(kStatus, "Status"),
        Row<AdvancedTab>(kAdvanced, "Advanced"),
        Row<PlanesTab>(kPlanes, "Planes"),
        Row<ScratchTab>(kScratch, "Scratch", "ScratchTab", 1),
        Row<ParamsTab>(kParams, "Parameters", "ScratchTab", 1),
        Row<MpcTab>(kMpc, "MPC-Z", "MpcTab", 0),
    };
    return table;
}
