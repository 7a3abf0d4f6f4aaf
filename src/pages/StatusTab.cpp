#include "pages/StatusTab.h"

#include "job/gpio/GpioTestSequence.h"
#include "shell/ControlIds.h"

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

void StatusTab::GpioTestStep()
{
    const GpioTestSwitches& gpio = Shell().GpioTest();
    // The PCC and HDC lists (1102, 1104) choose the card, counted from 1;
    // without a selection, the first.
    const auto selected = [this](int id) -> uint32_t {
        const QWidget* list = ControlById(this, id);
        const int index = list != nullptr ? list->property("currentIndex").toInt() : 0;
        return index > 0 ? static_cast<uint32_t>(index) + 1 : 1;
    };
    GpioTestSequence::Shared().Step(gpio.testIo && gpio.confirmed, gpio.grayCodes, selected(1102), selected(1104));
}
