#include "base/SystemInfo.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace {

std::string ReadTextFile(const char* path)
{
    // Reads to the end of the stream, because /proc files report a size of 0. A file that can't be
    // opened gives empty text, in which the parsers find no fields.
    std::ifstream file(path);
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Reads a leading number (decimal, or hexadecimal with "0x"); 0 if none.
long LeadingNumber(std::string_view text)
{
    int base = 10;
    // from_chars doesn't accept a "0x" prefix, so it is removed here and the base switched.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    long value = 0;
    // Stops at the first character that is no digit; without a number, or on overflow, value stays
    // 0.
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

// Calls visit(key, value) for each "key : value" line until the first blank
// line (the end of the first processor's block in /proc/cpuinfo).
template <typename Visit>
void ForEachField(std::string_view text, bool stopAtBlankLine, Visit visit)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; the remaining text then becomes empty, which ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (Trim(line).empty()) {
            if (stopAtBlankLine)
                return;
            continue;
        }
        // Splits at the first colon, so a value may itself contain colons. Lines without one are
        // skipped.
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            visit(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
}

// The fields of a line split at blanks.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        visit(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

bool HasListItem(std::string_view list, std::string_view item)
{
    bool found = false;
    size_t at = 0;
    while (!found && at <= list.size()) {
        const size_t end = std::min(list.find(',', at), list.size());
        found = list.substr(at, end - at) == item;
        at = end + 1;
    }
    return found;
}

// `mountPoint` plus the part of `cgroup` below the mount's `root`, then each
// folder above it up to the mount point; nothing when the cgroup lies
// outside what is mounted there.
void AddFoldersUp(std::string_view mountPoint, std::string_view root, std::string_view cgroup, bool v2,
                  std::vector<CpuQuotaFolder>& out)
{
    if (root != "/") {
        if (cgroup.substr(0, root.size()) != root || (cgroup.size() > root.size() && cgroup[root.size()] != '/'))
            return;
        cgroup.remove_prefix(root.size());
    }
    std::string below(cgroup);
    while (!below.empty() && below.back() == '/')
        below.pop_back();
    for (;;) {
        out.push_back({std::string(mountPoint) + below, v2});
        const size_t slash = below.rfind('/');
        if (below.empty() || slash == std::string::npos)
            return;
        below.resize(slash);
    }
}

int64_t ReadNumberFile(const std::string& path, int64_t otherwise)
{
    const std::string text = ReadTextFile(path.c_str());
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end != text.data() ? value : otherwise;
}

uint32_t AffinityProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return uint32_t(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? uint32_t(online) : 1;
}

}  // namespace

uint32_t ProcessorsForQuota(int64_t quota, int64_t period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return uint32_t(std::min<int64_t>((quota + period - 1) / period, UINT32_MAX));
}

uint32_t ParseCpuMax(std::string_view text)
{
    const std::vector<std::string_view> fields = Fields(Trim(text.substr(0, text.find('\n'))));
    if (fields.empty() || fields[0] == "max")
        return 0;
    int64_t quota = 0, period = 100000;
    if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), quota).ec != std::errc{})
        return 0;
    if (fields.size() > 1 && std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), period).ec != std::errc{})
        return 0;
    return ProcessorsForQuota(quota, period);
}

std::vector<CpuQuotaFolder> CpuQuotaFolders(std::string_view procCgroup, std::string_view mountinfo)
{
    // This process's cgroup in the unified hierarchy and in the v1 one that
    // has the cpu controller: "0::/path", "4:cpu,cpuacct:/path".
    std::string_view unified, v1;
    bool hasUnified = false, hasV1 = false;
    ForEachLine(procCgroup, [&](std::string_view line) {
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            return;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = Trim(line.substr(second + 1));
        if (line.substr(0, first) == "0" && controllers.empty()) {
            unified = path;
            hasUnified = true;
        } else if (HasListItem(controllers, "cpu")) {
            v1 = path;
            hasV1 = true;
        }
    });
    // "id parent major:minor root mount-point options [tags] - type source super-options"
    std::vector<CpuQuotaFolder> folders;
    ForEachLine(mountinfo, [&](std::string_view line) {
        const std::vector<std::string_view> f = Fields(line);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || f.end() - dash < 2)
            return;
        const std::string_view type = dash[1];
        if (type == "cgroup2" && hasUnified)
            AddFoldersUp(f[4], f[3], unified, true, folders);
        else if (type == "cgroup" && hasV1 && f.end() - dash >= 4 && HasListItem(dash[3], "cpu"))
            AddFoldersUp(f[4], f[3], v1, false, folders);
    });
    return folders;
}

uint32_t UsableProcessorCount()
{
    // Which cgroups hold the process is found once (a process does not
    // move between them by itself); their quotas are read on every call.
    static const std::vector<CpuQuotaFolder> folders =
        CpuQuotaFolders(ReadTextFile("/proc/self/cgroup"), ReadTextFile("/proc/self/mountinfo"));
    uint32_t count = AffinityProcessors();
    for (const CpuQuotaFolder& folder : folders) {
        const uint32_t allowed =
            folder.v2 ? ParseCpuMax(ReadTextFile((folder.path + "/cpu.max").c_str()))
                      : ProcessorsForQuota(ReadNumberFile(folder.path + "/cpu.cfs_quota_us", -1),
                                           ReadNumberFile(folder.path + "/cpu.cfs_period_us", 0));
        if (allowed != 0)
            count = std::min(count, allowed);
    }
    return std::max<uint32_t>(count, 1);
}

uint16_t ProcessorArchitectureOf(std::string_view machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return 9;
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
        return 0;
    if (machine == "aarch64" || machine == "arm64")
        return 12;
    // Must follow the "arm64" test, since that name also begins with "arm" and would give 5 here.
    if (machine.substr(0, 3) == "arm")
        return 5;
    return 0xFFFF;
}

void ParseCpuInfo(std::string_view cpuinfo, SystemInfo& info)
{
    // -1 marks a field as absent, because 0 is a valid family or architecture number.
    long family = -1, model = 0, stepping = 0, armArchitecture = -1, armRevision = 0;
    ForEachField(cpuinfo, true, [&](std::string_view key, std::string_view value) {
        if (key == "cpu family")
            family = LeadingNumber(value);
        else if (key == "model")
            model = LeadingNumber(value);
        else if (key == "stepping")
            stepping = LeadingNumber(value);
        else if (key == "CPU architecture")
            armArchitecture = LeadingNumber(value);
        else if (key == "CPU revision")
            armRevision = LeadingNumber(value);
    });
    if (family >= 0) {
        info.processorLevel = static_cast<uint16_t>(family);
        // Model in the high byte, stepping in the low one: model 85 and stepping 7 give 0x5507.
        info.processorRevision = static_cast<uint16_t>((model & 0xFF) << 8 | (stepping & 0xFF));
    } else if (armArchitecture >= 0) {
        info.processorLevel = static_cast<uint16_t>(armArchitecture);
        info.processorRevision = static_cast<uint16_t>(armRevision);
    }
}

void ParseKernelRelease(std::string_view release, OsVersion& version)
{
    int* parts[] = {&version.major, &version.minor, &version.build};
    for (int* part : parts) {
        *part = 0;
        const char* end = release.data() + release.size();
        const auto [next, ec] = std::from_chars(release.data(), end, *part);
        // The end is tested before next is read, as the view needs no NUL. "5.15.0-91-generic"
        // gives 5, 15 and 0, stopping at the dash.
        if (ec != std::errc{} || next == end || *next != '.') {
            break;
        }
        release.remove_prefix(static_cast<size_t>(next - release.data()) + 1);
    }
}

uint64_t ParseMemAvailable(std::string_view meminfo)
{
    uint64_t available = 0;
    ForEachField(meminfo, false, [&](std::string_view key, std::string_view value) {
        if (key == "MemAvailable") {
            uint64_t kilobytes = 0;
            std::from_chars(value.data(), value.data() + value.size(), kilobytes);
            // The value is in kilobytes. A result of 0 also means the field was not found.
            available = kilobytes * 1024;
        }
    });
    return available;
}

int MemoryLoadPercent(uint64_t total, uint64_t available)
{
    // Prevents a division by zero and an unsigned wrap-around in the subtraction below. The
    // percentage is rounded down: total 1000 and available 335 give 66.
    if (total == 0 || available >= total)
        return 0;
    return static_cast<int>((total - available) * 100 / total);
}

bool QuerySystemInfo(SystemInfo& info, bool& isWow64, int& error)
{
    (void)isWow64;  // a 64-bit Linux process: no 32-bit emulation to report
    info = SystemInfo{};
    utsname name{};
    if (uname(&name) != 0) {
        error = errno;
        return false;
    }
    info.processorArchitecture = ProcessorArchitectureOf(name.machine);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; the count is then 1, never 0.
    info.numberOfProcessors = online > 0 ? static_cast<uint32_t>(online) : 1;
    ParseCpuInfo(ReadTextFile("/proc/cpuinfo"), info);
    return true;
}

bool QueryOsVersion(OsVersion& version, int& error)
{
    utsname name{};
    if (uname(&name) != 0) {
        error = errno;
        return false;
    }
    ParseKernelRelease(name.release, version);
    version.productType = 1;
    version.text = std::string(name.sysname) + " " + name.release + " " + name.version;
    return true;
}

bool QueryMemoryStatus(MemoryStatus& status, int& error)
{
    // The struct keyword is needed because a function has the same name.
    struct sysinfo memory {};
    if (sysinfo(&memory) != 0) {
        error = errno;
        return false;
    }
    const uint64_t unit = memory.mem_unit != 0 ? memory.mem_unit : 1;
    status.totalPhysical = static_cast<uint64_t>(memory.totalram) * unit;
    uint64_t available = ParseMemAvailable(ReadTextFile("/proc/meminfo"));
    // Free memory plus buffers leaves out reclaimable page cache, so this fallback tends to report
    // a higher load.
    if (available == 0)
        available = (static_cast<uint64_t>(memory.freeram) + memory.bufferram) * unit;
    status.load = MemoryLoadPercent(status.totalPhysical, available);
    return true;
}

// Clang also defines __GNUC__, so it has to be tested first.
CompilerVersion BuildCompilerVersion()
{
#if defined(__clang__)
    return {__clang_major__, __clang_minor__, __clang_patchlevel__};
#elif defined(__GNUC__)
    return {__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__};
#else
    return {0, 0, 0};
#endif
}
