/*
 * Switches controls on and off with a tooltip that explains the disabled state, and picks that
 * explanation from an ordered list of conditions.
 */
#include "shell/DisabledReason.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace {

// The control's own tooltip, kept the first time a reason replaces it.
constexpr char kOwnToolTip[] = "probixOwnToolTip";

}  // namespace

void EnableWithReason(QWidget* control, bool enable, const QString& whyNot)
{
    if (control == nullptr)
        return;
    // Saved once, even when empty; saving on each call would take an earlier reason for the
    // control's own tooltip.
    if (!control->property(kOwnToolTip).isValid())
        control->setProperty(kOwnToolTip, control->toolTip());
    const QString own = control->property(kOwnToolTip).toString();
    const QString tip = enable || whyNot.isEmpty() ? own : whyNot;
    if (control->toolTip() != tip)
        control->setToolTip(tip);
    if (control->isEnabled() != enable)
        control->setEnabled(enable);
}

QString NotConnectedReason()
{
    return QCoreApplication::translate("DisabledReason", "Not connected: press Connect on the Job page.");
}

QString FirstReason(std::initializer_list<Reason> reasons)
{
    // List order is priority: the first condition that holds supplies the text.
    for (const Reason& reason : reasons) {
        if (reason.holds)
            return QCoreApplication::translate("DisabledReason", reason.text);
    }
    return {};
}
