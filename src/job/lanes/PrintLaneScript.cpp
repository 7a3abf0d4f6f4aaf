// The script step of the print thread: the whole command script runs on the
// lane's worker thread and talks to the lane only through IScriptCtrl.
#include "job/scripts/CommandScript.h"
#include "job/lanes/PrintLane.h"

TPrintLane::ScriptOutcome TPrintLane::RunScript(const std::string& path, uint32_t bitsPerPixel, IScriptCtrl& ctrl)
{
    CommandScript script(path, bitsPerPixel, ctrl);
    ScriptOutcome outcome;
    outcome.result = script.Run();
    outcome.errors = script.ErrorCount();
    outcome.endedAt = script.EndedAt();
    return outcome;
}
