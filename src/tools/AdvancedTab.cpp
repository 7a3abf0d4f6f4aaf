#include "tools/AdvancedTab.h"

AdvancedTab::AdvancedTab(CShellService& shell, QWidget* parent) : CProbixPage(shell, parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("AdvancedTab");
}

void AdvancedTab::ConnectedTick(const PrinterStatus*) { PeriodicStep(Shell().LastJobType()); }

void AdvancedTab::PeriodicStep(int) {}
