#include "shell/DisabledReason.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace {

// The control's own tooltip and accessible description, kept the first
// time a reason replaces them.
constexpr char kOwnToolTip[] = "probixOwnToolTip";
constexpr char kOwnDescription[] = "probixOwnDescription";

}  // namespace

void EnableWithReason(QWidget* control, bool enable, const QString& whyNot)
{
    if (control == nullptr)
        return;
    if (!control->property(kOwnToolTip).isValid()) {
        control->setProperty(kOwnToolTip, control->toolTip());
        control->setProperty(kOwnDescription, control->accessibleDescription());
    }
    const bool own = enable || whyNot.isEmpty();
    const QString tip = own ? control->property(kOwnToolTip).toString() : whyNot;
    if (control->toolTip() != tip)
        control->setToolTip(tip);
    // A description of its own would hide the reason from a screen reader,
    // which reads the description where a sighted user sees the tooltip.
    const QString description = own ? control->property(kOwnDescription).toString() : whyNot;
    if (control->accessibleDescription() != description)
        control->setAccessibleDescription(description);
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
