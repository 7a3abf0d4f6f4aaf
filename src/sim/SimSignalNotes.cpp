/*
 * Turns a signal's id and value into a readable message: bits of the id select the PCC,
 * SimSignals::Number selects the wording, and a signal without a case posts nothing.
 */
#include "sim/SimSignalNotes.h"

#include "sim/SimMessages.h"
#include "sim/SimSignals.h"

namespace {

// "PCC 2" or "every PCC".
void PostForPccs(SimMessageQueue& messages, uint32_t pcc, const char* what, uint32_t value)
{
    // With value 200 and PCC 2 the line ends in "200 on PCC 2".
    if (pcc == 0)
        messages.Postf("%s %u on every PCC", what, value);
    else
        messages.Postf("%s %u on PCC %u", what, value, pcc);
}

}  // namespace

void PostSignalNote(SimMessageQueue& messages, uint32_t id, uint32_t value)
{
    // Takes bits 16-23, as the shift binds before the mask: 0x00020000 gives PCC 2, and 0
    // addresses every PCC.
    const uint32_t pcc = id >> 16 & 0xFF;
    switch (SimSignals::Number(id)) {
    // Worded here because PostForPccs prints the value as a number, while this one reads as
    // enabled or disabled.
    case SimSignals::kTickleEnable:
        if (pcc == 0)
            messages.Postf("tickle %s on every PCC", value != 0 ? "enabled" : "disabled");
        else
            messages.Postf("tickle %s on PCC %u", value != 0 ? "enabled" : "disabled", pcc);
        break;
    case SimSignals::kTickleFrequency:
        PostForPccs(messages, pcc, "tickle frequency (Hz)", value);
        break;
    case SimSignals::kFeedback:
        // The PCC number is left out of this message, and a nonzero value means started.
        messages.Post(value != 0 ? "card print feedback started" : "card print feedback finished");
        break;
    default:
        break;
    }
}
