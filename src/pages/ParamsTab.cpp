#include "pages/ParamsTab.h"

ParamsTab::ParamsTab(CShellService& shell, QWidget* parent) : CProbixPage(shell, parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("ParamsTab");
}
