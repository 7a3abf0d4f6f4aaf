// The known-good feedback of the SD print test's example: the image
// examples/sd-print-test.bmp stored with "Write SD" at block 0 under
// examples/sim-sd-print-test.json and printed by "Print Test" with the SD
// dialog's initial fields. The simulated engine ships it so that the test
// works out of the box.
#pragma once

#include <QString>

extern const char kKnownGoodFeedback[];

// Writes the known-good file at `path` (making its folder) unless a file is
// there already. False, with an engine-side log line, when it cannot.
bool InstallKnownGoodFeedback(const QString& path);
