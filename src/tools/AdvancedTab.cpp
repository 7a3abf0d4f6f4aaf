#include "tools/AdvancedTab.h"

AdvancedTab::AdvancedTab(QWidget* parent) : QWidget(parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("AdvancedTab");
}

void AdvancedTab::UpdateControls(bool) {}

void AdvancedTab::PeriodicStep(int) {}
