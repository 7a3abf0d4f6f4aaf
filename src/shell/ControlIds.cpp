#include "shell/ControlIds.h"

#include <QVariant>

QWidget* ControlById(QWidget* page, int id)
{
    if (page == nullptr)
        return nullptr;
    const QVariant own = page->property(kControlIdProperty);
    if (own.isValid() && own.toInt() == id)
        return page;
    const auto children = page->findChildren<QWidget*>();
    for (QWidget* child : children) {
        const QVariant value = child->property(kControlIdProperty);
        if (value.isValid() && value.toInt() == id)
            return child;
    }
    return nullptr;
}

void SetControlId(QWidget* control, int id, const QString& accessibleName)
{
    control->setProperty(kControlIdProperty, id);
    if (!accessibleName.isEmpty())
        control->setAccessibleName(accessibleName);
}

bool EnableControl(QWidget* page, int id, bool enable)
{
    QWidget* control = ControlById(page, id);
    if (control != nullptr)
        control->setEnabled(enable);
    return control != nullptr;
}

bool ShowControl(QWidget* page, int id, bool show)
{
    QWidget* control = ControlById(page, id);
    if (control != nullptr)
        control->setVisible(show);
    return control != nullptr;
}
