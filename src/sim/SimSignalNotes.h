// Engine messages for the signals an engineer sets by hand and otherwise
// sees only in a status record: tickle on or off and its frequency per PCC,
// and the start and end of card print feedback.
#pragma once

#include <cstdint>

class SimMessageQueue;

// Posts the message of an accepted JixSetSignal, if that signal has one.
void PostSignalNote(SimMessageQueue& messages, uint32_t id, uint32_t value);
