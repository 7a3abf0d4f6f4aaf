#include "pages/StatusTab.h"

StatusTab::StatusTab(CShellService& shell, QWidget* parent) : CProbixPage(shell, parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("StatusTab");
}

void StatusTab::ConnectedTick(const PrinterStatus* status)
{
    if (status != nullptr)
        RefreshStatus(*status);
    GpioTestStep();
}

void StatusTab::RefreshStatus(const PrinterStatus&) {}

void StatusTab::GpioTestStep() {}
