/*
 * Finds widgets by the number held in a dynamic property, and builds the enable and show helpers
 * on that lookup. The search tests the starting widget first, then its descendants, without
 * entering child windows.
 */
#include "shell/ControlIds.h"

#include <QVariant>

namespace {

bool HasId(const QWidget* control, int id)
{
    // An absent property converts to 0, so without the validity test id 0 would match untagged
    // widgets.
    const QVariant value = control->property(kControlIdProperty);
    return value.isValid() && value.toInt() == id;
}

// Ids repeat from one window to the next (a page's dialogs use the page's
// numbers again): the search stays inside the window it started in.
QWidget* FindInWindow(QWidget* parent, int id)
{
    const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // All direct children are tested before any branch is entered, so a direct child wins over a
    // deeper control with the same id.
    for (QWidget* child : children) {
        if (child->isWindow())
            continue;
        if (HasId(child, id))
            return child;
    }
    for (QWidget* child : children) {
        if (child->isWindow())
            continue;
        if (QWidget* found = FindInWindow(child, id))
            return found;
    }
    return nullptr;
}

}  // namespace

QWidget* ControlById(QWidget* page, int id)
{
    if (page == nullptr)
        return nullptr;
    if (HasId(page, id))
        return page;
    return FindInWindow(page, id);
}

void SetControlId(QWidget* control, int id, const QString& accessibleName)
{
    control->setProperty(kControlIdProperty, id);
    // An empty name leaves the present accessible name alone.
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
