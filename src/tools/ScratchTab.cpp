#include "tools/ScratchTab.h"

ScratchTab::ScratchTab(QWidget* parent) : QWidget(parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("ScratchTab");
}

void ScratchTab::UpdateControls() {}

void ScratchTab::PeriodicStep() {}
