// Counts and durations as the program's own texts say them: "1 cycle",
// "3 cycles", "1 bit per pixel"; "8 s", "3 min 05 s", "2 h 07 min".
#pragma once

#include <QString>

// `count` followed by `one` when it is 1 (or -1), by `many` otherwise.
QString CountText(qint64 count, const QString& one, const QString& many);

// A duration of whole seconds, never negative, at most two units.
QString DurationText(qint64 seconds);
