// A run as a JUnit XML test report (--junit FILE, docs/run-summary.md), the
// form GitLab, Jenkins and most CI servers read as test results: one test
// suite with one test case per run, failed with the run's reason and its
// "***" lines when the run did not exit 0.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct JUnitCase {
    std::string className;      // "probix.script", "probix.replay", "probix.headless"
    std::string name;           // the script or the recording as given, or "headless start"
    std::string timestamp;      // local start time, "2026-12-14T17:40:02" (no zone, as the readers take it)
    double seconds = 0;
    std::string hostname;
    bool failed = false;
    std::string message;        // the run's reason
    std::string type;           // "exit 1", or "running"
    std::vector<std::string> lines;  // the failure's text, one line each
    std::vector<std::pair<std::string, std::string>> properties;  // of the suite
};

// The report's XML text, UTF-8. Characters XML cannot carry (control
// characters from an engine's message) become U+FFFD.
std::string JUnitXml(const JUnitCase& testCase);
