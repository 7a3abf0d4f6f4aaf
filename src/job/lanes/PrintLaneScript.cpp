// The script step of the print thread: the whole command script runs on the
// lane's worker thread and talks to the lane only through IScriptCtrl.
#include "job/scripts/CommandScript.h"
#include "job/lanes/PrintLane.h"

bool TPrintLane::RunScript(const std::string& path, uint32_t bitsPerPixel, IScriptCtrl& ctrl)
{
    CommandScript script(path, bitsPerPixel, ctrl);
    return script.Run();
}
