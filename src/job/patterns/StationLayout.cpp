#include "job/patterns/StationLayout.h"

#include <mutex>

#include "engine/Jix.h"
#include "engine/Printer.h"
#include "engine/StatusRecords.h"

namespace {

std::mutex g_lock;
std::string g_layoutFile;  // guarded by g_lock
std::optional<PrintBarLayout> g_engineLayout;  // guarded by g_lock

constexpr uint32_t kHeadsLooked = 8;

}  // namespace

void SetStationLayoutFile(const std::string& path)
{
    std::lock_guard guard(g_lock);
    g_layoutFile = path;
}

std::string StationLayoutFile()
{
    std::lock_guard guard(g_lock);
    return g_layoutFile;
}

void SetEngineLayout(std::optional<PrintBarLayout> layout)
{
    std::lock_guard guard(g_lock);
    g_engineLayout = std::move(layout);
}

std::optional<EngineBarFacts> ReadEngineBarFacts()
{
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (status == nullptr)
        return std::nullopt;
    EngineBarFacts facts;
    facts.headType = status->headType;
    facts.planes = status->numPlanes > 0 ? static_cast<uint32_t>(status->numPlanes) : 1;
    const uint32_t pccs = status->pccsAttached > 0 ? static_cast<uint32_t>(status->pccsAttached) : 0;
    for (uint32_t pcc = 1; pcc <= pccs && pcc <= 255; ++pcc)
        for (uint32_t head = 1; head <= kHeadsLooked; ++head) {
            const HeadStatus* record = JixGetHeadStatus(pcc, head);
            if (record != nullptr && (record->statusBits & HEAD_ACTIVE) != 0)
                facts.activeHeads.emplace_back(pcc, head);
        }
    PccSetup setup{};
    if (JixQueryStatus(1u << 24, STATUS_PCC_SETUP, &setup, STATUS_PCC_SETUP_SIZE) == RVAL_OK &&
        setup.baseXResolution > 0)
        facts.xResolution = static_cast<uint32_t>(setup.baseXResolution);
    if (!facts.activeHeads.empty()) {
        std::string text(STATUS_HEAD_EEPROM_SIZE, '\0');
        const uint32_t address = facts.activeHeads[0].first << 24 | facts.activeHeads[0].second << 8;
        if (JixQueryStatus(address, STATUS_HEAD_EEPROM, text.data(), STATUS_HEAD_EEPROM_SIZE) == RVAL_OK) {
            text.resize(text.find('\0') == std::string::npos ? text.size() - 1 : text.find('\0'));
            facts.nozzlesReported = NozzleCountOfEepromText(text);
        }
    }
    return facts;
}

std::optional<PrintBarLayout> StationLayout(std::string& error)
{
    const std::string file = StationLayoutFile();
    if (!file.empty())
        return LoadPrintBarLayout(file, error);
    {
        std::lock_guard guard(g_lock);
        if (g_engineLayout)
            return g_engineLayout;
    }
    const std::optional<EngineBarFacts> facts = ReadEngineBarFacts();
    if (!facts) {
        error = "no printer status record to make the print bar's layout from; connect, or choose a layout file";
        return std::nullopt;
    }
    PrintBarLayout layout = DefaultPrintBarLayout(*facts);
    if (layout.planes.empty()) {
        error = "the engine reports no active head to lay out";
        return std::nullopt;
    }
    return layout;
}
