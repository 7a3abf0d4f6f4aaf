// One row per tab page: the program's page table (run/ProbixPages) is the
// only place that names page classes; the tab control builds and places the
// pages from it.
#pragma once

#include <functional>
#include <vector>

class CProbixPage;
class CShellService;
class QWidget;

struct PageRow {
    int slot = 0;                 // position among all pages; tabs follow it
    const char* tabText = "";     // the tab's text and the page's accessible name
    int templateId = 0;           // the page's dialog template number
    std::function<CProbixPage*(CShellService&, QWidget* parent)> create;
    // The page exists only when this settings section's value "Show" is
    // nonzero (showDefault when absent); null: always.
    const char* showSection = nullptr;
    int showDefault = 1;
    // Built only once the engine reports more than one job lane.
    bool needsSecondLane = false;
};

using PageTable = std::vector<PageRow>;
