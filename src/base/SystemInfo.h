// What the log facility's start-up lines report about the machine: the
// operating system version, the processor, the compiler and the memory.
//
// The numbers keep the meaning the lines have always had on the other
// platform, taken from their Linux sources:
//   OS version    major.minor.patch of the kernel release (uname), product
//                 type 1 (workstation), and "sysname release version" as text;
//   processor     architecture as the classic processor-architecture number
//                 (0 x86, 5 ARM, 9 x64, 12 ARM64, 0xffff unknown) from the
//                 machine name, level and revision from /proc/cpuinfo (x86:
//                 family, and model << 8 | stepping; ARM: architecture and
//                 revision), the number of online processors (sysconf);
//   memory        load in percent of the physical memory in use (total less
//                 MemAvailable from /proc/meminfo, or less free and buffer
//                 memory from sysinfo when that is missing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SystemInfo {
    uint16_t processorArchitecture = 0;
    uint16_t processorLevel = 0;
    uint16_t processorRevision = 0;
    uint32_t numberOfProcessors = 0;
};

struct OsVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
    int productType = 1;
    std::string text;
};

struct MemoryStatus {
    int load = 0;                // percent
    uint64_t totalPhysical = 0;  // bytes
};

struct CompilerVersion {
    int major;
    int minor;
    int build;
};

// Fills `info`; isWow64 stays as the caller set it (a 64-bit Linux process
// never runs under 32-bit emulation). False when the machine could not be
// asked at all; then `error` holds the errno.
bool QuerySystemInfo(SystemInfo& info, bool& isWow64, int& error);
bool QueryOsVersion(OsVersion& version, int& error);
bool QueryMemoryStatus(MemoryStatus& status, int& error);
CompilerVersion BuildCompilerVersion();

// Processors this process can run on at once, for sizing its worker
// threads: those its affinity mask allows (sched_getaffinity), bounded by
// the CPU quota of its cgroup and of every cgroup above it (v2 cpu.max, v1
// cpu.cfs_quota_us over cpu.cfs_period_us), part of a processor counting as
// one; at least 1. The mask and the quotas are read on every call
// (`taskset -p` changes the mask of a running process); which cgroups hold
// the process, on the first.
uint32_t UsableProcessorCount();

// The pieces, exposed for tests.
// Processors a quota of `quota` per `period` allows, rounded up; 0 for no
// limit (a quota below 0, as v1 writes "-1", or a period of 0).
uint32_t ProcessorsForQuota(int64_t quota, int64_t period);
// cpu.max ("max 100000", "150000 100000"): processors it allows, 0 for no limit.
uint32_t ParseCpuMax(std::string_view text);
// Where the CPU quotas that bind this process are: its cgroup's folder and
// every folder above it up to the hierarchy's mount point, from the texts of
// /proc/self/cgroup and /proc/self/mountinfo; v2 folders hold cpu.max, v1
// folders (the hierarchy with the "cpu" controller) cpu.cfs_quota_us.
struct CpuQuotaFolder {
    std::string path;
    bool v2 = false;
    bool operator==(const CpuQuotaFolder&) const = default;
};
std::vector<CpuQuotaFolder> CpuQuotaFolders(std::string_view procCgroup, std::string_view mountinfo);

uint16_t ProcessorArchitectureOf(std::string_view machine);
void ParseCpuInfo(std::string_view cpuinfo, SystemInfo& info);  // first processor's block
void ParseKernelRelease(std::string_view release, OsVersion& version);
// MemAvailable in bytes; 0 when the text does not have it.
uint64_t ParseMemAvailable(std::string_view meminfo);
int MemoryLoadPercent(uint64_t total, uint64_t available);
