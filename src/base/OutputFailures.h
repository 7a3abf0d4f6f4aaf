// Outputs that failed while a run went on.
//
// A writer that runs beside the run's own work (the recording's writer, the
// tracer, the monitor file, standard output) cannot end the run itself: it
// reports the failure here, once per file, and the run reads the list at its
// end, fails and names each file and its error. Reporting logs one "***"
// line per file.
#pragma once

#include <string>
#include <vector>

struct OutputFailure {
    std::string path;   // the file as the user gave it ("-" for standard output)
    std::string error;  // "cannot write FILE: No space left on device"
};

// Records the first failure of `path` and logs it; later reports of the
// same path are dropped. Safe from any thread.
void ReportOutputFailure(const std::string& path, const std::string& error);

// Every failure reported so far, in the order reported.
std::vector<OutputFailure> OutputFailures();

// Forgets them all (tests, between runs).
void ClearOutputFailures();
