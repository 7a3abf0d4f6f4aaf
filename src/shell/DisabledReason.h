// Tooltips that say why a control is disabled and what enables it.
//
// A grey button without a hint leaves a new user guessing: a control that
// the engine's state disables carries the reason in its tooltip for as long
// as it stays disabled, and gets its own tooltip back once enabled.
#pragma once

#include <initializer_list>

#include <QString>

class QWidget;

// Enables or disables `control`; disabled, its tooltip and its accessible
// description are `whyNot` (empty: its own). Setting the same state again
// changes nothing.
void EnableWithReason(QWidget* control, bool enable, const QString& whyNot);

// The first reason whose condition holds, in the order given; empty when
// none does.
struct Reason {
    bool holds;
    const char* text;
};
QString FirstReason(std::initializer_list<Reason> reasons);

// The reason of every control that waits for a connection made elsewhere
// than on its own page.
QString NotConnectedReason();
