// Controls by their numeric id.
//
// Every control of a page or dialog carries its resource id as the dynamic
// property "controlId" (set in the .ui form, or with SetControlId for
// controls built in code), so code, tests and UI automation reach a control
// the same way whatever form it lives in.
#pragma once

#include <QWidget>

inline constexpr char kControlIdProperty[] = "controlId";

// The control with `id` among `page` and its descendants in the same window
// (child windows such as the page's dialogs are not searched); null when
// there is none.
QWidget* ControlById(QWidget* page, int id);

// Typed form: null when absent or of another type.
template <typename T>
T* ControlById(QWidget* page, int id)
{
    return qobject_cast<T*>(ControlById(page, id));
}

// Tags a control built in code with its id and its accessible name (its
// text or the text of its label).
void SetControlId(QWidget* control, int id, const QString& accessibleName = {});

// Enables or shows a control if it exists; true when it did.
bool EnableControl(QWidget* page, int id, bool enable);
bool ShowControl(QWidget* page, int id, bool show);
