// A command run as a child process, for benchmarks that measure a whole
// program: its wall and processor time and its peak resident memory.
#pragma once

#include <string>
#include <vector>

struct ChildRun {
    bool ok = false;
    double seconds = 0;       // wall time
    double cpuSeconds = 0;    // user + system time of the child
    double peakMegabytes = 0;
};

// Runs `args` (the program first, looked up on PATH) with its standard
// output thrown away; ok when it exits 0.
ChildRun RunChild(const std::vector<std::string>& args);
