// The time stamp "Show Time Stamps" puts in front of a log line.
//
// The program's own lines carry "dd-mm-yyyy hh:mm:ss.mmm"; the engine
// library's messages carry only the time and their source ("11:23:36.784
// Engine:"), and a few lines carry none. Shown with their stamps, every line
// has the same form, so the columns line up: a message's time gets the date
// it was received on (the day before when its time lies more than twelve
// hours after the time of receipt, a message from before midnight), its
// source follows the stamp, and a line without a stamp gets the time it
// was received.
#pragma once

#include <QDateTime>
#include <QString>

// `dropped`: what the shown-text rule took off the front of the line
// (ShownLogText); `received`: when the window took it.
QString ShownLogStamp(const QString& dropped, const QDateTime& received);
