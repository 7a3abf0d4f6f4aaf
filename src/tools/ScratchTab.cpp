#include "tools/ScratchTab.h"

#include "engine/Jix.h"
#include "engine/Printer.h"
#include "shell/ControlIds.h"

ScratchTab::ScratchTab(CShellService& shell, QWidget* parent) : CProbixPage(shell, parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("ScratchTab");
}

namespace {

// The controls that follow the connection.
constexpr int kConnectedControls[] = {1218, 1223, 1232, 1260};

}  // namespace

void ScratchTab::ConnectedTick(const PrinterStatus*) { PeriodicStep(); }

void ScratchTab::UpdateControls(bool)
{
    const bool connected = Printer::Instance().connected.load();
    for (int id : kConnectedControls)
        EnableControl(this, id, connected);
}

void ScratchTab::MainWindowClosing()
{
    if (engineStarted_)
        JixStopPrintEngine(1);
}

void ScratchTab::PeriodicStep() {}
