#include "pages/ParamsTab.h"

ParamsTab::ParamsTab(QWidget* parent) : QWidget(parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("ParamsTab");
}

void ParamsTab::UpdateControls() {}
