// Card printing (PREQ_CARD_PRINT), the card write test (PREQ_CARD_WRITE)
// and the SD soak test (PREQ_SD_SOAK) run on the lane-1 print thread. They
// arrive with the card dialogs, which queue them; until then nothing sets
// these requests, and a step reached anyway ends its request.
#include "base/LogBase.h"
#include "job/lanes/PrintLane.h"

namespace {

void ReportMissingStep(uint32_t request)
{
    LOG("*** Print thread: request %u (card printing) is not available", request);
}

}  // namespace

void TPrintLane::CardPrintStep()
{
    ReportMissingStep(PREQ_CARD_PRINT);
    Finish();
}

void TPrintLane::CardWriteStep()
{
    ReportMissingStep(PREQ_CARD_WRITE);
    Finish();
}

void TPrintLane::SdSoakStep()
{
    ReportMissingStep(PREQ_SD_SOAK);
    Finish();
}
