#include "pages/MpcTab.h"

MpcTab::MpcTab(QWidget* parent) : QWidget(parent)
{
    setProperty("templateId", kTemplateId);
    setObjectName("MpcTab");
}

void MpcTab::UpdateControls() {}
