#include "run/EngineSetup.h"

#include <memory>

#include "engine/DynamicBackend.h"
#include "engine/JixBackend.h"
#include "engine/SessionRecorder.h"
#include "engine/TracingBackend.h"
#include "base/CardTestFiles.h"
#include "job/patterns/StationLayout.h"
#include "sim/SimCardTestFiles.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"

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

}  // namespace

bool InstallEngine(const AppOptions& options, std::string& error, int& exitCode)
{
    std::shared_ptr<JixBackend> backend;
    if (options.engine == "sim") {
        backend = MakeSimulatedEngine(options, error);
        if (!backend) {
            exitCode = EXIT_USAGE;
            return false;
        }
    } else {
        if (!options.simConfig.empty()) {
            error = "--sim-config applies only to the simulated engine (--engine sim)";
            exitCode = EXIT_USAGE;
            return false;
        }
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
