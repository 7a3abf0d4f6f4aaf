#include "pages/JobTab.h"

#include <QPushButton>

#include "app/ui/ControlIds.h"

JobTab::JobTab(int laneIndex, QWidget* parent) : QWidget(parent), laneIndex_(laneIndex)
{
    setProperty("templateId", kTemplateId);
    setObjectName(laneIndex_ == 0 ? "JobTab" : "JobTabLane2");
    auto* haltLane = new QPushButton(tr("Halt Lane"), this);
    SetControlId(haltLane, kHaltLaneId);
    haltLane->setGeometry(10, 10, 90, 26);
    haltLane->hide();
}

int JobTab::PollLane() { return jobType_; }

// The job controls and their rules come with the page's form.
void JobTab::UpdateControls(bool) {}

void JobTab::StopFolderPrinting() {}
