// The crash dump file the crash guard writes when a worker faults:
// "corvane<milliseconds since boot>.dmp". Layout: docs/crash-dump-format.md.
//
// All integers are in the machine's byte order (little-endian on the
// machines the program runs on). A file is one DumpHeader followed by
// `sectionCount` sections, each a DumpSectionHeader and `size` bytes.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

inline constexpr char kDumpMagic[8] = {'P', 'R', 'B', 'X', 'D', 'U', 'M', 'P'};
inline constexpr uint32_t kDumpVersion = 1;

struct DumpHeader {
    char magic[8];                // kDumpMagic
    uint32_t version;             // kDumpVersion
    uint32_t headerSize;          // sizeof(DumpHeader)
    uint32_t machine;             // ELF machine number: 62 x86-64, 183 AArch64
    uint32_t signal;              // SIGSEGV, SIGBUS, SIGFPE or SIGILL
    int32_t signalCode;           // si_code
    uint32_t threadId;            // kernel thread id of the faulting thread
    uint64_t faultAddress;        // si_addr: the address that faulted
    uint64_t instructionPointer;  // the faulting instruction
    uint64_t bootTimeMs;          // the number in the file name
    uint32_t sectionCount;
    uint32_t reserved;            // 0
};
static_assert(offsetof(DumpHeader, version) == 8);
static_assert(offsetof(DumpHeader, headerSize) == 12);
static_assert(offsetof(DumpHeader, machine) == 16);
static_assert(offsetof(DumpHeader, signal) == 20);
static_assert(offsetof(DumpHeader, signalCode) == 24);
static_assert(offsetof(DumpHeader, threadId) == 28);
static_assert(offsetof(DumpHeader, faultAddress) == 32);
static_assert(offsetof(DumpHeader, instructionPointer) == 40);
static_assert(offsetof(DumpHeader, bootTimeMs) == 48);
static_assert(offsetof(DumpHeader, sectionCount) == 56);
static_assert(sizeof(DumpHeader) == 64);

struct DumpSectionHeader {
    uint32_t type;      // DumpSectionType
    uint32_t reserved;  // 0
    uint64_t size;      // bytes that follow
};
static_assert(offsetof(DumpSectionHeader, size) == 8);
static_assert(sizeof(DumpSectionHeader) == 16);

enum DumpSectionType : uint32_t {
    DUMP_THREAD_NAME = 1,  // the worker's name and a NUL
    DUMP_REGISTERS = 2,    // the general registers of the signal context
    DUMP_STACK = 3,        // DumpStackStart, then the faulting stack's bytes
    DUMP_FRAMES = 4,       // DumpFrame records of the stack walk
    DUMP_MODULES = 5,      // text of /proc/self/maps: every mapped module
};

struct DumpStackStart {
    uint64_t address;  // address of the first stack byte that follows
};
static_assert(sizeof(DumpStackStart) == 8);

struct DumpFrame {
    uint64_t frame;         // the frame's stack pointer
    uint64_t returnAddress; // where the frame returns to (0 for the last)
    uint64_t instruction;   // the frame's instruction pointer
};
static_assert(offsetof(DumpFrame, returnAddress) == 8);
static_assert(offsetof(DumpFrame, instruction) == 16);
static_assert(sizeof(DumpFrame) == 24);

// Everything the dump holds, gathered by the crash guard.
struct CrashDumpContent {
    int signal = 0;
    int signalCode = 0;
    uint32_t threadId = 0;
    uint64_t faultAddress = 0;
    uint64_t instructionPointer = 0;
    uint64_t stackPointer = 0;
    uint64_t bootTimeMs = 0;
    const char* threadName = "";
    const ucontext_t* context = nullptr;
    const DumpFrame* frames = nullptr;
    size_t frameCount = 0;
};

// Writes the dump into an open file. Async-signal-safe: only write(2),
// lseek(2), open(2), read(2) and close(2). Returns 0 or the errno of the
// first failed write. Stack bytes that cannot be read end the stack section
// early without being an error.
int WriteCrashDump(int fd, const CrashDumpContent& content);

// The instruction and stack pointer of a signal context (0 if unknown here).
uint64_t ContextInstructionPointer(const ucontext_t* context);
uint64_t ContextStackPointer(const ucontext_t* context);
