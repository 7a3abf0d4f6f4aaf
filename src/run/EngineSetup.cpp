#include "run/EngineSetup.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "base/AppSettings.h"
#include "engine/DynamicBackend.h"
#include "engine/HostBackend.h"
#include "engine/Printer.h"
#include "engine/host/EngineHostServer.h"
#include "engine/JixBackend.h"
#include "engine/SessionRecorder.h"
#include "engine/TracingBackend.h"
#include "base/CardTestFiles.h"
#include "job/patterns/StationLayout.h"
#include "sim/SimCardTestFiles.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"
#include "base/WorkerThread.h"

#include <unistd.h>

namespace {

// The recording and the trace the engine calls go to, until they are closed.
std::weak_ptr<SessionRecorder> g_recorder;
std::weak_ptr<TracingBackend> g_tracer;

std::shared_ptr<JixBackend> MakeSimulatedEngine(const AppOptions& options, std::string& error)
{
    SimConfig config;
    if (!options.simConfig.empty()) {
        std::optional<SimConfig> loaded = LoadSimConfig(options.simConfig, error);
        if (!loaded)
            return nullptr;
        config = std::move(*loaded);
    }
    return MakeSimulatedEngine(std::move(config));
}

// A call's bound from the settings, in seconds (fractions allowed).
std::chrono::milliseconds LimitSetting(const char* name, double fallbackSeconds)
{
    const QString text = AppSettings::ProfileString("Engine", name);
    bool ok = false;
    double seconds = text.toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 7 * 86400.0)
        seconds = fallbackSeconds;
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
}

// The engine in a host of its own, on this machine or another.
std::shared_ptr<JixBackend> MakeHostedEngine(const AppOptions& options, const HostTarget& target, std::string& error,
                                             int& exitCode)
{
    HostBackend::Settings settings;
    settings.link.target = target;
    if (target.engine == "sim" && !options.simConfig.empty()) {
        // Checked here (the usage error of a bad file), sent as its text.
        const std::optional<SimConfig> checked = LoadSimConfig(options.simConfig, error);
        if (!checked) {
            exitCode = EXIT_USAGE;
            return nullptr;
        }
        // The program lays its patterns out as the simulated bar is laid out.
        SetEngineLayout(checked->layout);
        std::ifstream file(options.simConfig, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        settings.link.simConfig = text.str();
    }
    settings.link.program = options.hostProgram.empty() ? "/proc/self/exe" : options.hostProgram;
    settings.callLimit = LimitSetting("CallTimeLimit", 30);
    settings.longCallLimit = LimitSetting("LongCallTimeLimit", 600);
    settings.link.interruptGrace = LimitSetting("InterruptGrace", 2);
    bool pushKnown = false;
    const double pushFrom = AppSettings::ProfileString("Engine", "PushFromRoundTrip").toDouble(&pushKnown);
    settings.link.pushFrom = std::chrono::microseconds(pushKnown ? static_cast<int64_t>(pushFrom * 1000) : 5000);
    settings.link.startLimit = std::max(settings.callLimit, std::chrono::milliseconds(10000));
    settings.link.onEnded = [] { Printer::WithExisting([](Printer& printer) { printer.EngineLost(); }); };
    std::shared_ptr<HostBackend> backend = HostBackend::Start(std::move(settings), error);
    if (!backend)
        exitCode = EXIT_ENGINE;
    return backend;
}

}  // namespace

std::shared_ptr<JixBackend> MakeSimulatedEngine(SimConfig config)
{
    // Out of the box the SD print test finds its files where its settings
    // point by default.
    if (config.feedbackFile.empty()) {
        config.feedbackFile = DefaultFeedbackFile().toStdString();
        InstallKnownGoodFeedback(DefaultReferenceFile());
    }
    // The program lays its patterns out as the simulated bar is laid out.
    SetEngineLayout(config.layout);
    return std::make_shared<SimEngine>(std::move(config));
}

bool InstallEngine(const AppOptions& options, std::string& error, int& exitCode)
{
    HostTarget target;
    if (!ParseEngineAddress(options.engine, target, error)) {
        exitCode = EXIT_USAGE;
        return false;
    }
    const bool simulated = target.engine == "sim";
    if (!simulated && !options.simConfig.empty()) {
        error = "--sim-config applies only to the simulated engine (--engine sim)";
        exitCode = EXIT_USAGE;
        return false;
    }
    const bool hosted = target.remote || options.engineHost || (!simulated && !options.engineInProcess);
    std::shared_ptr<JixBackend> backend;
    if (hosted) {
        backend = MakeHostedEngine(options, target, error, exitCode);
        if (!backend)
            return false;
    } else if (simulated) {
        backend = MakeSimulatedEngine(options, error);
        if (!backend) {
            exitCode = EXIT_USAGE;
            return false;
        }
    } else {
        backend = DynamicBackend::Load(options.engine, error);
        if (!backend) {
            exitCode = EXIT_ENGINE;
            return false;
        }
    }

    if (!options.recordFile.empty()) {
        std::shared_ptr<SessionRecorder> recorder =
            SessionRecorder::Open(std::move(backend), options.recordFile, options.engine, error);
        if (!recorder) {
            exitCode = EXIT_USAGE;
            return false;
        }
        g_recorder = recorder;
        backend = std::move(recorder);
    }

    if (!options.traceFile.empty()) {
        std::shared_ptr<TracingBackend> traced =
            TracingBackend::Open(std::move(backend), options.traceFile, options.traceAll, error);
        if (!traced) {
            exitCode = EXIT_USAGE;
            return false;
        }
        g_tracer = traced;
        backend = std::move(traced);
    }

    JixInstallBackend(std::move(backend));
    exitCode = EXIT_OK;
    return true;
}

void CloseEngineFiles()
{
    if (const std::shared_ptr<SessionRecorder> recorder = g_recorder.lock())
        recorder->Close();
    if (const std::shared_ptr<TracingBackend> tracer = g_tracer.lock())
        tracer->Close();
}

int ServeEngine()
{
    SetThreadName("ProbixEngineHost");
    EngineHostServer::Opener opener = [](const std::string& engine, const std::string& simConfig, std::string& error,
                                         std::vector<std::string>& missing) -> std::shared_ptr<JixBackend> {
        if (engine == "sim") {
            SimConfig config;
            if (!simConfig.empty()) {
                std::optional<SimConfig> parsed = ParseSimConfigText(simConfig, "--sim-config", error);
                if (!parsed)
                    return nullptr;
                config = std::move(*parsed);
            }
            return MakeSimulatedEngine(std::move(config));
        }
        std::shared_ptr<DynamicBackend> library = DynamicBackend::Load(engine, error);
        if (library)
            missing = library->MissingOperations();
        return library;
    };
    EngineHostServer server(STDIN_FILENO, STDOUT_FILENO, std::move(opener), EngineHostServer::Settings{});
    return server.Run();
}
