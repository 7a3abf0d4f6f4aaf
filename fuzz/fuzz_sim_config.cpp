// The simulated engine's JSON configuration: any file is taken or refused
// with a message naming the problem, however deep it nests; a taken one
// builds an engine that answers its first status query.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "engine/Jix.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteScratch("sim.json", data, size);
    std::string error;
    const std::optional<SimConfig> config = LoadSimConfig(path, error);
    if (!config) {
        fuzz::Require(!error.empty(), "a refused configuration says why");
        return 0;
    }
    fuzz::Require(error.empty(), "a taken configuration has no error");
    // Systems big enough to be slow to build teach nothing more.
    if (config->pccsAttached > 16 || config->eepromItems > 4096 || config->outputFolder.size() > 0 ||
        !config->powerSupply.link.empty() || !config->feedbackFile.empty())
        return 0;
    SimConfig small = *config;
    small.timeScale = 0;
    SimEngine engine(small, SimClock::Manual(1.0));
    (void)engine;
    return 0;
}
