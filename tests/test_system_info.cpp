// The system information behind the log facility's start-up lines.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC 12 warns falsely inside <regex> (std::function in its automaton) when
// the sanitizers are on; it must be silenced before any library header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <sched.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "base/LogBase.h"
#include "LogTestSupport.h"
#include "base/SystemInfo.h"

namespace {

// Checks the machine description that a starting log writes, and the parsers behind it. The first
// test starts a log of its own and matches its lines against patterns, since their values differ
// from machine to machine. The others give the parsers fixed texts in the form of Linux's /proc
// files and kernel release, so their results don't depend on the host.
class TestLog : public CLogBase {
public:
    TestLog() = default;
};

}  // namespace

TEST(StartupLines, DescribeTheMachineInOrder)
{
    TestLog log;
    log.Start();
    const std::vector<std::string> texts = TakeLogTexts(log);

    // Seven lines in the order they must appear; regex_match has to cover a whole line, so extra
    // text around a value fails.
    const char* const expected[] = {
        R"(----- Logging started -----)",
        R"(OS version \d+\.\d+\.\d+ \(1\) Linux .+)",
        R"(Processor arch=0x[0-9a-f]{4} level=0x[0-9a-f]{4} revision=0x[0-9a-f]{4} numprocessors=[1-9]\d*)",
        R"(Compiler = \d{2}\.\d{2}\.\d{5})",
        R"(IsWow64Process = FALSE)",
        R"(Is64BitProcess = TRUE)",
        R"(Memory load \d{1,3}% of \d+\.\d{2} GB)",
    };
    // The memory line is left out when the load is exactly 0 %.
    ASSERT_GE(texts.size(), std::size(expected) - 1);
    // Stops at the shorter of the two lists, so a missing memory line isn't read past the end.
    for (size_t i = 0; i < texts.size() && i < std::size(expected); ++i)
        EXPECT_TRUE(std::regex_match(texts[i], std::regex(expected[i]))) << texts[i];
}

TEST(SystemInfo, ArchitectureNumbers)
{
    // Unknown names and an empty one both give 0xFFFF.
    const std::pair<const char*, uint16_t> rows[] = {
        {"x86_64", 9}, {"i686", 0}, {"i386", 0}, {"aarch64", 12}, {"armv7l", 5}, {"riscv64", 0xFFFF}, {"", 0xFFFF},
    };
    for (const auto& [machine, number] : rows)
        EXPECT_EQ(ProcessorArchitectureOf(machine), number) << machine;
}

TEST(SystemInfo, ProcessorLevelAndRevisionFromTheFirstProcessor)
{
    SystemInfo x86;
    // The second processor's family 15 must not replace the first one's 6. The revision is the
    // model in the high byte and the stepping in the low one: 85 is 0x55, so 85 and 7 give 0x5507.
    ParseCpuInfo("processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
                 "model name\t: Intel(R) Xeon(R)\nstepping\t: 7\n\nprocessor\t: 1\ncpu family\t: 15\n",
                 x86);
    EXPECT_EQ(x86.processorLevel, 6);
    EXPECT_EQ(x86.processorRevision, 0x5507);

    SystemInfo arm;
    // Here the level comes from "CPU architecture" and the revision from "CPU revision" alone;
    // variant and part don't enter it.
    ParseCpuInfo("processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\nCPU architecture: 8\n"
                 "CPU variant\t: 0x3\nCPU part\t: 0xd0c\nCPU revision\t: 1\n",
                 arm);
    EXPECT_EQ(arm.processorLevel, 8);
    EXPECT_EQ(arm.processorRevision, 1);

    SystemInfo nothing;
    ParseCpuInfo("", nothing);
    EXPECT_EQ(nothing.processorLevel, 0);
    EXPECT_EQ(nothing.processorRevision, 0);
}

TEST(SystemInfo, KernelReleaseNumbers)
{
    struct Row {
        const char* release;
        int major, minor, build;
    };
    const Row rows[] = {
        {"6.1.0-18-amd64", 6, 1, 0}, {"5.15.90.1-microsoft-standard-WSL2", 5, 15, 90},
        {"4.19", 4, 19, 0},          {"6.8.0", 6, 8, 0},
        {"weird", 0, 0, 0},
    };
    for (const Row& row : rows) {
        OsVersion version;
        ParseKernelRelease(row.release, version);
        EXPECT_EQ(version.major, row.major) << row.release;
        EXPECT_EQ(version.minor, row.minor) << row.release;
        EXPECT_EQ(version.build, row.build) << row.release;
    }
}

TEST(SystemInfo, MemoryLoad)
{
    // The kB figure becomes bytes. MemFree stands before MemAvailable and must not be taken for
    // it.
    EXPECT_EQ(ParseMemAvailable("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n"),
              4000000ull * 1024);
    EXPECT_EQ(ParseMemAvailable("MemTotal: 1 kB\n"), 0u);
    // 12000 of 16000 are in use, which is 75 %.
    EXPECT_EQ(MemoryLoadPercent(16000, 4000), 75);
    EXPECT_EQ(MemoryLoadPercent(16000, 16000), 0);
    // A total of 0 must not be divided by.
    EXPECT_EQ(MemoryLoadPercent(0, 0), 0);
    EXPECT_EQ(MemoryLoadPercent(3, 0), 100);
}

TEST(UsableProcessors, QuotaInWholeProcessors)
{
    EXPECT_EQ(ProcessorsForQuota(200000, 100000), 2u);
    EXPECT_EQ(ProcessorsForQuota(150000, 100000), 2u);  // part of a processor counts as one
    EXPECT_EQ(ProcessorsForQuota(50000, 100000), 1u);
    EXPECT_EQ(ProcessorsForQuota(-1, 100000), 0u);      // v1: no limit
    EXPECT_EQ(ProcessorsForQuota(100000, 0), 0u);
    EXPECT_EQ(ParseCpuMax("max 100000\n"), 0u);
    EXPECT_EQ(ParseCpuMax("300000 100000\n"), 3u);
    EXPECT_EQ(ParseCpuMax("250000\n"), 3u);  // the period defaults to 100000
    EXPECT_EQ(ParseCpuMax(""), 0u);
    EXPECT_EQ(ParseCpuMax("lots 100000"), 0u);
}

struct QuotaFolderCase {
    const char* name;
    const char* procCgroup;
    const char* mountinfo;
    std::vector<CpuQuotaFolder> expected;
};
void PrintTo(const QuotaFolderCase& c, std::ostream* os) { *os << c.name; }

class CpuQuotaFolderLookup : public testing::TestWithParam<QuotaFolderCase> {};

TEST_P(CpuQuotaFolderLookup, FindsTheCgroupAndEveryFolderAboveIt)
{
    EXPECT_EQ(CpuQuotaFolders(GetParam().procCgroup, GetParam().mountinfo), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CpuQuotaFolderLookup,
    testing::Values(
        QuotaFolderCase{"unified",
                        "0::/user.slice/session-3.scope\n",
                        "24 1 0:21 / /proc rw - proc proc rw\n"
                        "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n",
                        {{"/sys/fs/cgroup/user.slice/session-3.scope", true},
                         {"/sys/fs/cgroup/user.slice", true},
                         {"/sys/fs/cgroup", true}}},
        QuotaFolderCase{"v1_cpu_beside_cpuacct",
                        "4:memory:/x\n2:cpuacct,cpu:/docker/abc\n1:name=systemd:/\n",
                        "40 30 0:35 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpuacct,cpu\n"
                        "41 30 0:36 / /sys/fs/cgroup/cpuacct2 rw - cgroup cgroup rw,cpuacct\n",
                        {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc", false},
                         {"/sys/fs/cgroup/cpu,cpuacct/docker", false},
                         {"/sys/fs/cgroup/cpu,cpuacct", false}}},
        // A container sees its own cgroup as the mount's root.
        QuotaFolderCase{"mount_root_is_the_cgroup",
                        "0::/kubepods/pod1/c2\n",
                        "50 40 0:40 /kubepods/pod1/c2 /sys/fs/cgroup ro - cgroup2 cgroup rw\n",
                        {{"/sys/fs/cgroup", true}}},
        QuotaFolderCase{"cgroup_outside_the_mount",
                        "0::/elsewhere\n",
                        "50 40 0:40 /kubepods /sys/fs/cgroup ro - cgroup2 cgroup rw\n",
                        {}},
        // Hybrid: v1 cpu and the unified tree side by side; "cpu" is not
        // "cpuset".
        QuotaFolderCase{"hybrid",
                        "3:cpuset:/\n1:cpu:/a\n0::/\n",
                        "31 30 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                        "32 30 0:28 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
                        "33 30 0:29 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
                        {{"/sys/fs/cgroup/cpu/a", false}, {"/sys/fs/cgroup/cpu", false},
                         {"/sys/fs/cgroup/unified", true}}},
        QuotaFolderCase{"no_cgroups", "", "24 1 0:21 / /proc rw - proc proc rw\n", {}}),
    [](const testing::TestParamInfo<QuotaFolderCase>& info) { return info.param.name; });

// The count follows the affinity mask of the running process (ctest runs
// each test in a process of its own; the mask is put back).
TEST(UsableProcessors, FollowTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_GE(UsableProcessorCount(), 1u);
    EXPECT_LE(UsableProcessorCount(), uint32_t(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const uint32_t pinned = UsableProcessorCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1u);
}
