// The description of a simulated print system.
//
// Every value has a plausible default (a single-lane system with two PCCs,
// four active heads on each, SD cards and a head EEPROM), so that an engine
// built from a default SimConfig gives every page something to show. A JSON
// file overrides any of them; docs/simulated-engine.md lists the keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/PrintBarLayout.h"

namespace Json {
class Value;
}

// Operations whose results can be injected. The first block are the
// library's operations (named as in the library); the last three are the
// engine's own work: printing a document, a card operation, an EEPROM access.
enum class SimOp : uint32_t {
    Abort, Disconnect, GetCardStatus, GetHeadStatus, GetLogMessage, GetPccStatus, GetPrinterStatus,
    IsBusy, Connect, SendCommand, SetHeadPower, GoHome, SetParam, SetSignal, LoadWaveformFile,
    UpdateWaveform, UpdateEncoderResolution, UpdateXOffsets, SendMonitorCommand, StartPrintEngine,
    StopPrintEngine, GetEngineMessage, GetPrinterConfig, MoveStepper, SetParamEx, GetParamEx,
    SendLaneCommand, HaltPrintLane, ReloadParamEx, QueryStatus, SetStringEx, GetStringEx,
    EepromControl, MakeAddress, SendLaneFile, SendMessage,
    Document, CardOperation, EepromOperation,
    Count
};
constexpr size_t kSimOpCount = static_cast<size_t>(SimOp::Count);

// "JixConnect", ..., "document", "card", "eeprom".
const char* SimOpName(SimOp op);
std::optional<SimOp> SimOpByName(const std::string& name);

// One injected fault: on which calls of an operation it fires and what the
// call then answers.
struct SimFaultRule {
    SimOp op = SimOp::Connect;
    uint32_t command = 0;          // only calls carrying this command id; 0 = all
    uint32_t result = 1;           // RVAL_ code returned instead of the work
    uint64_t firstCall = 0;        // fires on calls firstCall..lastCall (1-based) ...
    uint64_t lastCall = 0;
    double probability = 0;        // ... or on each call with this probability
    bool printerFault = false;     // also puts the printer into the Fault state
    bool outOfMemory = false;      // the call throws std::bad_alloc instead, as when memory runs out
    uint32_t lane = 0;             // only calls on this lane, counted on their own; 0 = every lane
};

// Status records that an engine reports as absent (null pointer, failed query).
enum class SimRecord : uint32_t { PrinterStatus, PccStatus, HeadStatus, CardStatus, PrinterConfig, PccSetup, HeadEeprom };
struct SimAbsentRecord {
    SimRecord record = SimRecord::PrinterStatus;
    uint32_t pcc = 0;   // 0 = every PCC
    uint32_t head = 0;  // 0 = every head
};

struct SimHeadRef {
    uint32_t pcc = 0;
    uint32_t head = 0;
};

// Memory cards of one PCC, in 512-byte blocks; 0 = no such card.
struct SimCardConfig {
    uint32_t sdBlocks = 0;
    uint32_t cfBlocks = 0;
};

// EEPROM contents of one head.
struct SimEepromConfig {
    uint32_t pcc = 0;
    uint32_t head = 0;
    std::optional<std::string> json;  // text reported by the EEPROM status query; "" = no data
    std::vector<uint16_t> items;      // raw 16-bit items
};

// The serial power supply that switches the PCCs' mains (SimPowerSupply.h).
struct SimPowerSupplyConfig {
    std::string link;         // the link made to its pseudo-terminal; empty = no power supply
    double pccBootMs = 3000;  // PCCs come back this long after the mains come on
};

// Nozzles of one head that print otherwise than they should.
struct SimNozzleFault {
    uint32_t pcc = 0;
    uint32_t head = 0;
    std::vector<uint32_t> nozzles;  // counted from 1 within the head
    double ink = 0.5;               // weak nozzles: the share of their ink that lands
    int32_t rows = 1;               // deviated nozzles: rows across the web their drops land off
};

struct SimNozzlesConfig {
    std::vector<SimNozzleFault> dead;
    std::vector<SimNozzleFault> weak;
    std::vector<SimNozzleFault> deviated;
    double dropout = 0;         // chance of each other nozzle being dead
    uint64_t dropoutSeed = 1;   // the same seed kills the same nozzles
};

// The nozzle count the generated head EEPROM texts report.
constexpr uint32_t kSimEepromNozzleCount = 2656;

struct SimConfig {
    static constexpr uint32_t kMaxPccs = 255;
    static constexpr uint32_t kMaxHeadsPerPcc = 8;
    static constexpr uint32_t kMaxPlanes = 32;
    static constexpr uint32_t kRawVoltages = 32;

    // --- Shape of the system ------------------------------------------------
    uint32_t pccsRequired = 2;
    uint32_t pccsAttached = 2;
    uint32_t headsPerPcc = 4;           // heads 1..headsPerPcc on every PCC
    uint32_t hdcsPerPcc = 4;            // each HDC drives headsPerPcc / hdcsPerPcc heads
    std::vector<uint32_t> activeHeads;  // per PCC: bit h-1 set = head h active; missing = all
    uint32_t headType = 24;             // HT_K600
    uint32_t numPlanes = 4;
    uint32_t yInterlace = 1;
    uint32_t jobLanes = 1;
    uint32_t controlBits = 0;
    uint32_t modeBits = 0;
    uint32_t bppMask = 0x16;            // 1, 2 and 4 bits per pixel
    uint32_t currentBpp = 1;
    std::array<uint32_t, kMaxPlanes> bppByPlane{};  // 0 = currentBpp
    uint32_t wordsPerColumn = 128;
    uint32_t dataPathMask = 0x3;        // FIFO and preload
    uint32_t structVersion = 1;
    uint32_t engineVersion = 312;
    uint32_t engineBuild = 7;
    uint32_t pccFirmwareVersion = 0x00030102;
    uint32_t pccFpgaVersion = 0x24011501;
    uint32_t baseXResolution = 600;     // dpi
    std::vector<std::vector<uint32_t>> serialNumbers;  // [pcc-1][head-1]; missing = generated
    // Raw voltage channels of a ready head, tenths of a volt; 0 = no reading.
    std::array<int32_t, kRawVoltages> rawVoltages{120, 50, 33, 235};

    // --- Timing (milliseconds of simulated time) ------------------------------
    double timeScale = 1.0;             // real seconds per simulated second; 0 = instant
    std::optional<double> documentPrintMs;  // fixed time per document, else width / print speed
    uint32_t printSpeed = 7000;         // columns per second
    uint32_t defaultDocWidth = 3507;    // columns, when a job gives none
    double connectMs = 200;
    double headPowerUpMs = 1500;
    double abortBusyMs = 300;
    double cardBytesPerSecond = 40e6;
    uint32_t stepperSpeedHz = 1000;     // fastest step rate the drive takes
    double eepromMs = 150;
    double waveformWriteMs = 2000;
    double startupMs = 250;             // printer state "Startup" after a start job
    // How long a job stays "Printing" after its last work, in milliseconds
    // of the engine's clock NOT multiplied by the time scale: it bridges the
    // gaps a sender leaves between documents, which do not shrink with it.
    double readyGraceMs = 1000;

    // --- Capacity -------------------------------------------------------------
    uint32_t queueCommands = 1024;      // commands waiting per lane
    uint64_t queueBytes = 128ull << 20; // bytes waiting per lane: a scan document of 8 x 11.7 MB head data
    uint64_t maxCommandBytes = 1ull << 30;
    uint32_t cardQueueDepth = 16;       // card operations waiting, whole system

    // --- Cards, EEPROM --------------------------------------------------------
    std::vector<SimCardConfig> cards;   // per PCC; missing = an 8 GB SD card
    std::vector<SimEepromConfig> eeproms;  // heads without an entry get generated contents
    uint32_t eepromItems = 256;         // 16-bit items of every head's EEPROM

    // --- Faults ---------------------------------------------------------------
    uint64_t faultSeed = 1;
    std::vector<SimFaultRule> faults;
    std::vector<SimHeadRef> headsNeverReady;
    std::vector<SimAbsentRecord> absentRecords;

    // --- Output ---------------------------------------------------------------
    std::string outputFolder;           // printed documents as PNG; empty = none
    std::string feedbackFile;           // card print feedback; empty = none
    double pdfDpi = 150;                // PDF pages are rendered at this resolution

    SimPowerSupplyConfig powerSupply;

    // --- The print bar and its nozzles --------------------------------------
    std::optional<PrintBarLayout> layout;  // none: the default the program derives from the records
    SimNozzlesConfig nozzles;

    // Derived values.
    uint32_t HeadsPerHdc() const { return headsPerPcc / hdcsPerPcc; }
    bool HeadActive(uint32_t pcc, uint32_t head) const;
    uint32_t SerialNumber(uint32_t pcc, uint32_t head) const;
    SimCardConfig Card(uint32_t pcc) const;
    uint32_t PlaneBpp(uint32_t plane) const;  // bits per pixel by plane (1-based)
    // The configured layout, or the one the program derives from what this
    // system reports (DefaultPrintBarLayout).
    PrintBarLayout BarLayout() const;
};

// Builds a configuration from a parsed JSON object. Keys not given keep their
// defaults. On a malformed value, an unknown key or an inconsistent system,
// `error` names the key and the defaults are returned.
SimConfig ParseSimConfig(const Json::Value& root, std::string& error);

// Reads and parses a JSON file; nullopt with `error` set when the file cannot
// be read, is not JSON or is malformed (exit code 2 at start-up).
std::optional<SimConfig> LoadSimConfig(const std::string& path, std::string& error);
// The same for the file's text; `name` names it in the error.
std::optional<SimConfig> ParseSimConfigText(const std::string& text, const std::string& name, std::string& error);
