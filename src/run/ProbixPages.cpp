#include "run/ProbixPages.h"

#include "pages/JobTab.h"
#include "pages/MonitorTab.h"
#include "pages/MpcTab.h"
#include "pages/NozzleTab.h"
#include "pages/ParamsTab.h"
#include "pages/PlanesTab.h"
#include "pages/StatusTab.h"
#include "tools/AdvancedTab.h"
#include "tools/ScratchTab.h"

namespace {

// Works for a page class with a kTemplateId and a constructor taking shell and parent. Without a
// section name, showSection stays null.
template <class Page>
PageRow Row(PageSlot slot, const char* tabText, const char* showSection = nullptr, int showDefault = 1)
{
    PageRow row;
    row.slot = slot;
    row.tabText = tabText;
    row.templateId = Page::kTemplateId;
    row.create = [](CShellService& shell, QWidget* parent) -> CProbixPage* { return new Page(shell, parent); };
    row.showSection = showSection;
    row.showDefault = showDefault;
    return row;
}

// Separate from Row because JobTab also needs its lane; the lambda captures the index by value, as
// it outlives this call.
PageRow JobRow(PageSlot slot, const char* tabText, int laneIndex)
{
    PageRow row;
    row.slot = slot;
    row.tabText = tabText;
    row.templateId = JobTab::kTemplateId;
    row.create = [laneIndex](CShellService& shell, QWidget* parent) -> CProbixPage* {
        return new JobTab(shell, laneIndex, parent);
    };
    // Lane indexes start at 0: index 0 gives false, index 1 gives true.
    row.needsSecondLane = laneIndex > 0;
    return row;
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
        Row<MonitorTab>(kMonitorTab, "Monitor", "MonitorTab", 1),
        Row<NozzleTab>(kNozzle, "Nozzles", "NozzleTab", 1),
    };
    return table;
}
