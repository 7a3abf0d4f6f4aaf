// The system information behind the log facility's start-up lines.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC 12 warns falsely inside <regex> (std::function in its automaton) when
// the sanitizers are on; it must be silenced before any library header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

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
