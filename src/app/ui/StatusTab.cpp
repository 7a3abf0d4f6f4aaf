/*
 * Sets the page's template id and object name; its update and tick steps change no state.
 */
#include "app/ui/StatusTab.h"

#include "engine/StatusRecords.h"

StatusTab::StatusTab(QWidget* parent) : QWidget(parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("StatusTab");
}

void StatusTab::UpdateControls() {}

void StatusTab::RefreshStatus(const PrinterStatus&) {}

void StatusTab::GpioTestStep() {}
