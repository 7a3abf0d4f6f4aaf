#include "run/NozzleAnalysisRun.h"

#include <cstdio>

#include <QString>

#include "base/AppSettings.h"
#include "base/OutputFile.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/nozzles/NozzleVerdict.h"
#include "job/nozzles/SaneScanner.h"
#include "job/patterns/StationLayout.h"
#include "run/EngineSetup.h"

namespace {

constexpr uint32_t kScannerDpi = 1200;

int Fail(const std::string& message, int code)
{
    std::fprintf(stderr, "probix: %s\n", message.c_str());
    return code;
}

// The layout file's, or the engine's: installed and connected for its records.
std::optional<PrintBarLayout> Layout(const AppOptions& options, std::string& error, int& code)
{
    if (!options.layoutFile.empty()) {
        code = EXIT_USAGE;
        return LoadPrintBarLayout(options.layoutFile, error);
    }
    if (!InstallEngine(options, error, code))
        return std::nullopt;
    code = EXIT_ENGINE;
    const JixResult connected = Printer::Instance().Connect();
    if (connected != RVAL_OK) {
        error = "cannot connect to the engine for the print bar's layout: JixConnect() res:" + std::to_string(connected);
        return std::nullopt;
    }
    std::optional<PrintBarLayout> layout = StationLayout(error);
    Printer::Instance().Disconnect();
    return layout;
}

}  // namespace

int RunNozzleAnalysis(const AppOptions& options)
{
    AppSettings::UseFile(QString::fromStdString(options.settingsFile));
    std::unique_ptr<OutputLock> lock;
    std::string error;
    if (!options.analyseJson.empty()) {
        if (!IsScannerName(options.analyseNozzles) && SameFile(options.analyseJson, options.analyseNozzles))
            return Fail("the JSON file " + options.analyseJson + " is the scan itself", EXIT_USAGE);
        lock = OutputLock::Take(options.analyseJson, error);
        if (!lock)
            return Fail(error, EXIT_USAGE);
    }
    int code = EXIT_USAGE;
    const std::optional<PrintBarLayout> layout = Layout(options, error, code);
    if (!layout)
        return Fail(error, code);

    QImage scan = IsScannerName(options.analyseNozzles)
                      ? AcquireScan(ScannerDevice(options.analyseNozzles), kScannerDpi, error)
                      : LoadScanImage(options.analyseNozzles, error);
    NozzleScanResult result;
    if (scan.isNull()) {
        result.problem = error;
    } else {
        NozzleScanOptions scanOptions;
        if (options.analysePlane > 0)
            scanOptions.plane = uint32_t(options.analysePlane);
        result = ReadNozzleScan(scan, *layout, scanOptions);
    }
    const NozzleVerdict verdict = JudgeNozzles(result, NozzleRules::FromSettings());
    std::fputs(NozzleResultText(result, verdict).c_str(), stdout);
    std::fflush(stdout);
    if (!options.analyseJson.empty() && !WriteWholeFile(options.analyseJson, NozzleResultJson(result, verdict), error))
        return Fail(error, EXIT_USAGE);
    if (!result.found)
        return EXIT_USAGE;
    return verdict.accepted ? EXIT_OK : EXIT_RUN_FAILED;
}
