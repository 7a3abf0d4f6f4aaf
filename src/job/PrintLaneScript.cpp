// The script step of the print thread: the whole command script runs on the
// lane's worker thread and talks to the lane only through IScriptCtrl.
#include "app/LogBase.h"
#include "job/PrintLane.h"

void TPrintLane::RunScript(const std::string& path, uint32_t /*bitsPerPixel*/, IScriptCtrl& /*ctrl*/)
{
    // Command scripts are not part of this build yet.
    LOG("*** Cannot run script %s: command scripts are not available", path.c_str());
}
