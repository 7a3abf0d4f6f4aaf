#include "run/RunFiles.h"

#include <vector>

#include "base/OutputFile.h"

namespace {

struct NamedFile {
    const char* option;
    const std::string& path;
};

bool IsNullDevice(const std::string& path) { return path != kStandardOutputPath && SameFile(path, "/dev/null"); }

// Outputs that may be "-": they have standard output to themselves only
// while the window shows the log.
bool TakesStandardOutput(const std::string& option) { return option == "--trace" || option == "--record"; }

}  // namespace

std::string CheckRunFiles(const AppOptions& options, bool withoutWindow)
{
    const std::vector<NamedFile> outputs = {
        {"--summary", options.summaryFile}, {"--junit", options.junitFile},   {"--trace", options.traceFile},
        {"--monitor", options.monitorFile}, {"--record", options.recordFile}, {"--screenshot", options.screenshot},
    };
    const std::string engineLibrary = options.engine == "sim" ? std::string() : options.engine;
    const std::vector<NamedFile> inputs = {
        {"--script", options.script},        {"--replay", options.replayFile}, {"--sim-config", options.simConfig},
        {"--settings", options.settingsFile}, {"--engine", engineLibrary},    {"--layout", options.layoutFile},
    };

    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& out = outputs[i];
        if (out.path.empty())
            continue;
        if (out.path == kStandardOutputPath) {
            if (!TakesStandardOutput(out.option))
                return std::string("option ") + out.option + ": '-' (standard output) is not taken; name a file";
            if (withoutWindow)
                return std::string("option ") + out.option +
                       " -: standard output carries the run's log without a window; name a file";
        }
        if (IsNullDevice(out.path))
            continue;
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (!outputs[j].path.empty() && SameFile(out.path, outputs[j].path))
                return std::string("options ") + out.option + " and " + outputs[j].option + " name the same file, " +
                       outputs[j].path;
        }
        for (const NamedFile& in : inputs) {
            if (!in.path.empty() && SameFile(out.path, in.path))
                return std::string("option ") + out.option + ": " + out.path + " is the " + in.option +
                       " file, an input of the run; an output never replaces it";
        }
    }
    return {};
}
