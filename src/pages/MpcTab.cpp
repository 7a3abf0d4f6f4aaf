#include "pages/MpcTab.h"

MpcTab::MpcTab(CShellService& shell, QWidget* parent) : CProbixPage(shell, parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("MpcTab");
}
