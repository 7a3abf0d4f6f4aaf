// The program's pages: the one place that names the page classes.
#pragma once

#include "shell/PageTable.h"

// Page slots, in the order of their tabs and of their deletion.
enum PageSlot { kLane1Job, kLane2Job, kStatus, kAdvanced, kPlanes, kScratch, kParams, kMpc, kMonitorTab, kNozzle, kPageCount };

// Lane 1 Job, Status, Advanced and Planes always; lane 2 Job once the engine
// reports two lanes; Scratch and Parameters when section "ScratchTab" value
// "Show" is nonzero (default 1); MPC-Z when section "MpcTab" value "Show" is
// nonzero (default 0); Monitor when section "MonitorTab" value "Show" is
// nonzero (default 1).
const PageTable& ProbixPages();
