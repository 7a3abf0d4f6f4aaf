// Binary status records that the print engine library reports.
//
// The layouts are shared with the engine library byte for byte: every field
// the program reads sits at a fixed offset, all fields are little-endian and
// every record has a fixed total size. Bytes the program does not read are
// kept as reserved words so the offsets line up; an engine fills the listed
// fields and leaves the rest zero.
#pragma once

#include <cstddef>
#include <cstdint>

// Status types of JixQueryStatus.
enum eSTATUSTYPE : uint32_t {
    STATUS_PRINTER = 0,
    STATUS_PCC = 1,
    STATUS_HEAD = 2,
    STATUS_CARD = 3,
    STATUS_HEAD_EEPROM = 13,
    STATUS_PCC_SETUP = 20,
};

// Printer states reported at PrinterStatus::printerState.
enum ePRINTERSTATE : uint32_t {
    PS_DISCONNECTED = 0,
    PS_CONNECTED = 1,
    PS_IDLE = 2,
    PS_READY = 3,
    PS_PRINTING = 4,
    PS_INIT = 5,
    PS_STARTUP = 6,
    PS_FAULT = 7,
    PS_LOADING = 8,
};

struct PrinterStatus {
    uint32_t structVersion;           // 0x000
    int32_t engineVersion;            // 0x004 shown as v/100, v%100
    uint32_t headType;                // 0x008 eHEADTYPE
    uint32_t controlBits;             // 0x00C bit 9 scanning, bit 20 x-start labelling
    int32_t numPlanes;                // 0x010
    int32_t yInterlace;               // 0x014
    int32_t pccsRequired;             // 0x018
    int32_t pccsAttached;             // 0x01C
    uint32_t printerState;            // 0x020 ePRINTERSTATE
    int32_t printSpeed;               // 0x024
    uint32_t completedDocIds[64];     // 0x028 first `completedDocCount` valid
    uint32_t completedDocCount;       // 0x128
    int32_t pdCount1;                 // 0x12C
    int32_t printCount1;              // 0x130
    uint32_t reserved134[2];          // 0x134
    int32_t preloadDocsSent;          // 0x13C
    int32_t totalCopies;              // 0x140
    int32_t currentDocument;          // 0x144
    int32_t copiesToGo;               // 0x148
    int32_t documentsToGo;            // 0x14C
    int32_t fifoDocsSent;             // 0x150
    uint32_t headPower;               // 0x154 0 off, 1 HDCs powered, 2 heads powered
    uint32_t modeBits;                // 0x158 bit 5: mixed bits per pixel
    uint32_t engineBuild;             // 0x15C
    uint32_t bppMask;                 // 0x160 bit b: b bits per pixel supported
    uint32_t currentBpp;              // 0x164
    uint32_t reserved168;             // 0x168
    int32_t wordsPerColumn;           // 0x16C
    uint32_t pccConnected[8];         // 0x170 one bit per PCC
    uint32_t reserved190[4];          // 0x190
    uint32_t dataPathMask;            // 0x1A0 bit 0 FIFO, bit 1 preload allowed
    uint32_t reserved1A4[5];          // 0x1A4
    int32_t pdCount2;                 // 0x1B8
    int32_t printCount2;              // 0x1BC
};

constexpr uint32_t CONTROL_SCANNING = 0x200;
constexpr uint32_t CONTROL_XSTART_LABELS = 0x100000;
constexpr uint32_t MODE_MIXED_BPP = 0x20;
constexpr uint32_t DATAPATH_FIFO = 0x1;
constexpr uint32_t DATAPATH_PRELOAD = 0x2;

static_assert(offsetof(PrinterStatus, engineVersion) == 0x004);
static_assert(offsetof(PrinterStatus, headType) == 0x008);
static_assert(offsetof(PrinterStatus, controlBits) == 0x00C);
static_assert(offsetof(PrinterStatus, numPlanes) == 0x010);
static_assert(offsetof(PrinterStatus, yInterlace) == 0x014);
static_assert(offsetof(PrinterStatus, pccsRequired) == 0x018);
static_assert(offsetof(PrinterStatus, pccsAttached) == 0x01C);
static_assert(offsetof(PrinterStatus, printerState) == 0x020);
static_assert(offsetof(PrinterStatus, printSpeed) == 0x024);
static_assert(offsetof(PrinterStatus, completedDocIds) == 0x028);
static_assert(offsetof(PrinterStatus, completedDocCount) == 0x128);
static_assert(offsetof(PrinterStatus, pdCount1) == 0x12C);
static_assert(offsetof(PrinterStatus, printCount1) == 0x130);
static_assert(offsetof(PrinterStatus, preloadDocsSent) == 0x13C);
static_assert(offsetof(PrinterStatus, totalCopies) == 0x140);
static_assert(offsetof(PrinterStatus, currentDocument) == 0x144);
static_assert(offsetof(PrinterStatus, copiesToGo) == 0x148);
static_assert(offsetof(PrinterStatus, documentsToGo) == 0x14C);
static_assert(offsetof(PrinterStatus, fifoDocsSent) == 0x150);
static_assert(offsetof(PrinterStatus, headPower) == 0x154);
static_assert(offsetof(PrinterStatus, modeBits) == 0x158);
static_assert(offsetof(PrinterStatus, engineBuild) == 0x15C);
static_assert(offsetof(PrinterStatus, bppMask) == 0x160);
static_assert(offsetof(PrinterStatus, currentBpp) == 0x164);
static_assert(offsetof(PrinterStatus, wordsPerColumn) == 0x16C);
static_assert(offsetof(PrinterStatus, pccConnected) == 0x170);
static_assert(offsetof(PrinterStatus, dataPathMask) == 0x1A0);
static_assert(offsetof(PrinterStatus, pdCount2) == 0x1B8);
static_assert(offsetof(PrinterStatus, printCount2) == 0x1BC);
static_assert(sizeof(PrinterStatus) == 448);

struct PccStatus {
    uint32_t structVersion;     // 0x00
    uint32_t ioSignals;         // 0x04
    uint32_t statusBits;        // 0x08 bits 28-31 state code
    uint32_t jobStatus;         // 0x0C
    uint32_t fpgaVersion;       // 0x10
    uint32_t firmwareVersion;   // 0x14
    int32_t pdCount1;           // 0x18
    int32_t printCount1;        // 0x1C
    uint32_t reserved20[3];     // 0x20
    uint32_t statusBits2;       // 0x2C
    uint32_t reserved30[7];     // 0x30
    int32_t pdCount2;           // 0x4C
    int32_t printCount2;        // 0x50
    uint32_t reserved54;        // 0x54
};
static_assert(offsetof(PccStatus, ioSignals) == 0x04);
static_assert(offsetof(PccStatus, statusBits) == 0x08);
static_assert(offsetof(PccStatus, jobStatus) == 0x0C);
static_assert(offsetof(PccStatus, fpgaVersion) == 0x10);
static_assert(offsetof(PccStatus, firmwareVersion) == 0x14);
static_assert(offsetof(PccStatus, pdCount1) == 0x18);
static_assert(offsetof(PccStatus, printCount1) == 0x1C);
static_assert(offsetof(PccStatus, statusBits2) == 0x2C);
static_assert(offsetof(PccStatus, pdCount2) == 0x4C);
static_assert(offsetof(PccStatus, printCount2) == 0x50);
static_assert(sizeof(PccStatus) == 88);

struct PccSetup {
    int32_t pccNumber;          // 0x00
    int32_t isConnected;        // 0x04
    int32_t isMaster;           // 0x08
    int32_t encoderMultiplier;  // 0x0C
    int32_t encoderDivider;     // 0x10
    int32_t resolutionDivider;  // 0x14
    int32_t baseXResolution;    // 0x18 dpi
    int32_t jobXResolution;     // 0x1C dpi
};
static_assert(offsetof(PccSetup, isConnected) == 0x04);
static_assert(offsetof(PccSetup, isMaster) == 0x08);
static_assert(offsetof(PccSetup, encoderMultiplier) == 0x0C);
static_assert(offsetof(PccSetup, encoderDivider) == 0x10);
static_assert(offsetof(PccSetup, resolutionDivider) == 0x14);
static_assert(offsetof(PccSetup, baseXResolution) == 0x18);
static_assert(offsetof(PccSetup, jobXResolution) == 0x1C);
static_assert(sizeof(PccSetup) == 32);

struct HeadStatus {
    uint32_t structVersion;     // 0x00
    int32_t pccNumber;          // 0x04
    int32_t headNumber;         // 0x08
    uint32_t statusBits;        // 0x0C HEAD_ACTIVE, HEAD_READY
    int32_t preloadDataUsed;    // 0x10 percent
    int32_t fifoDataUsed;       // 0x14 percent
    int32_t temperature1;       // 0x18
    int32_t temperature2;       // 0x1C
    int32_t headVoltage;        // 0x20
    uint32_t reserved24[3];     // 0x24
    uint32_t statusBits2;       // 0x30
    int32_t temperature3;       // 0x34
    int32_t temperature4;       // 0x38
    int32_t serialNumber;       // 0x3C
    uint32_t voltageState;      // 0x40 eVoltageState
    uint32_t reserved44[5];     // 0x44
    uint32_t waveformStateA;    // 0x58 eWaveformState
    uint32_t waveformStateB;    // 0x5C eWaveformState
    uint32_t headState;         // 0x60 eHeadState
    uint32_t reserved64;        // 0x64
    int32_t cardDataLoaded;     // 0x68
    uint32_t reserved6C[7];     // 0x6C
    int32_t rawVoltages[32];    // 0x88 tenths of a volt, 0 = no reading
    uint32_t reserved108[8];    // 0x108
};
constexpr uint32_t HEAD_ACTIVE = 0x1000000;  // bit 24
constexpr uint32_t HEAD_READY = 0x40000;     // bit 18

static_assert(offsetof(HeadStatus, pccNumber) == 0x04);
static_assert(offsetof(HeadStatus, headNumber) == 0x08);
static_assert(offsetof(HeadStatus, statusBits) == 0x0C);
static_assert(offsetof(HeadStatus, preloadDataUsed) == 0x10);
static_assert(offsetof(HeadStatus, fifoDataUsed) == 0x14);
static_assert(offsetof(HeadStatus, temperature1) == 0x18);
static_assert(offsetof(HeadStatus, temperature2) == 0x1C);
static_assert(offsetof(HeadStatus, headVoltage) == 0x20);
static_assert(offsetof(HeadStatus, statusBits2) == 0x30);
static_assert(offsetof(HeadStatus, temperature3) == 0x34);
static_assert(offsetof(HeadStatus, temperature4) == 0x38);
static_assert(offsetof(HeadStatus, serialNumber) == 0x3C);
static_assert(offsetof(HeadStatus, voltageState) == 0x40);
static_assert(offsetof(HeadStatus, waveformStateA) == 0x58);
static_assert(offsetof(HeadStatus, waveformStateB) == 0x5C);
static_assert(offsetof(HeadStatus, headState) == 0x60);
static_assert(offsetof(HeadStatus, cardDataLoaded) == 0x68);
static_assert(offsetof(HeadStatus, rawVoltages) == 0x88);
static_assert(sizeof(HeadStatus) == 296);

struct CardStatus {
    int32_t count;              // 0x000 PCC entries that follow, at most 255
    uint32_t cardWords[255];    // 0x004 card word of PCC i+1
    int32_t queued;             // 0x400 card operations waiting
    uint32_t reserved404[255];  // 0x404
    uint32_t smallestCardSize;  // 0x800 512-byte blocks, 0 = no SD card
    uint32_t reserved804[5];    // 0x804
};
constexpr uint32_t CARD_PRESENT = 0x80000000u;      // bit 31
constexpr uint32_t CARD_FAULT = 0x40000000u;        // bit 30
constexpr uint32_t CARD_IN_PROGRESS = 0x100u;       // bit 8
constexpr uint32_t CARD_PERCENT_MASK = 0xFFu;       // bits 0-7

static_assert(offsetof(CardStatus, cardWords) == 0x004);
static_assert(offsetof(CardStatus, queued) == 0x400);
static_assert(offsetof(CardStatus, smallestCardSize) == 0x800);
static_assert(sizeof(CardStatus) == 2072);

// The printer configuration record; the program only reads through the
// library's pointer, so only the fields it reads are fixed.
struct PrinterConfig {
    uint32_t reserved000[64];   // 0x000
    int32_t bppByPlane[32];     // 0x100 entry p-1: bits per pixel of plane p
    uint32_t reserved180[65];   // 0x180
    int32_t jobLaneCount;       // 0x284
};
static_assert(offsetof(PrinterConfig, bppByPlane) == 0x100);
static_assert(offsetof(PrinterConfig, jobLaneCount) == 0x284);
static_assert(sizeof(PrinterConfig) == 0x288);

// Request and reply block of JixEepromControl.
struct EepromControlBlock {
    uint32_t size;              // 0x00 always 148
    uint32_t operation;         // 0x04 EEPROM_OP_*
    uint32_t state;             // 0x08 EEPROM_STATE_*
    uint32_t address;           // 0x0C
    uint32_t itemCount;         // 0x10 16-bit items
    uint16_t data[64];          // 0x14
};
enum eEEPROMOP : uint32_t { EEPROM_OP_GET_DATA = 0, EEPROM_OP_FORCE_READ = 1, EEPROM_OP_WRITE = 2, EEPROM_OP_GET_STATE = 3 };
enum eEEPROMSTATE : uint32_t { EEPROM_STATE_IDLE = 0, EEPROM_STATE_BUSY = 1, EEPROM_STATE_FAILED = 2 };

static_assert(offsetof(EepromControlBlock, operation) == 0x04);
static_assert(offsetof(EepromControlBlock, state) == 0x08);
static_assert(offsetof(EepromControlBlock, address) == 0x0C);
static_assert(offsetof(EepromControlBlock, itemCount) == 0x10);
static_assert(offsetof(EepromControlBlock, data) == 0x14);
static_assert(sizeof(EepromControlBlock) == 148);

// Buffer sizes the program passes to JixQueryStatus with each status type.
constexpr uint32_t STATUS_PRINTER_SIZE = sizeof(PrinterStatus);
constexpr uint32_t STATUS_PCC_SIZE = sizeof(PccStatus);
constexpr uint32_t STATUS_HEAD_SIZE = sizeof(HeadStatus);
constexpr uint32_t STATUS_CARD_SIZE = sizeof(CardStatus);
constexpr uint32_t STATUS_HEAD_EEPROM_SIZE = 4096;  // NUL-terminated JSON text
constexpr uint32_t STATUS_PCC_SETUP_SIZE = sizeof(PccSetup);
