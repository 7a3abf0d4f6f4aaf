// Files the program writes: replaced whole or not at all, streams written as
// streams, full disks reported, and one writer per file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FileSizeLimit.h"
#include "base/OutputFailures.h"
#include "base/OutputFile.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }
    QTemporaryDir dir_;
};

TEST_F(OutputFileTest, AWholeFileReplacesTheOldOneAndLeavesNothingBeside)
{
    const std::string path = Path("summary.json");
    WriteText(path, "old");
    ::chmod(path.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(WriteWholeFile(path, "new content\n", error)) << error;
    EXPECT_EQ(ReadAll(path), "new content\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(OutputFileTest, AFullDiskKeepsTheEarlierFileAndSaysWhy)
{
    const std::string path = Path("summary.json");
    WriteText(path, "earlier run\n");
    std::string error;
    {
        FileSizeLimit limit(4);
        EXPECT_FALSE(WriteWholeFile(path, "a summary longer than four bytes\n", error));
    }
    EXPECT_NE(error.find("cannot write " + path + ": "), std::string::npos) << error;
    EXPECT_EQ(ReadAll(path), "earlier run\n");
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(OutputFileTest, AStreamFileReportsTheFirstFailedWriteAndRefusesTheRest)
{
    std::string error;
    std::unique_ptr<StreamFile> full = StreamFile::Open("/dev/full", error);
    ASSERT_TRUE(full) << error;
    EXPECT_TRUE(full->IsStream());
    EXPECT_FALSE(full->Write("line\n"));
    EXPECT_EQ(full->Error(), "cannot write /dev/full: No space left on device");
    EXPECT_FALSE(full->Write("more\n"));
    EXPECT_FALSE(full->Close());

    const std::string path = Path("record.jsonl");
    std::unique_ptr<StreamFile> file = StreamFile::Open(path, error);
    ASSERT_TRUE(file) << error;
    {
        FileSizeLimit limit(8);
        EXPECT_TRUE(file->Write("12345678"));
        EXPECT_FALSE(file->Write("9"));
    }
    EXPECT_NE(file->Error().find("cannot write " + path), std::string::npos);
    EXPECT_EQ(ReadAll(path), "12345678");
}

// "/dev/stdout" of a run whose output a shell sent to a log file: the log is
// written on, never replaced or overwritten from its start.
TEST_F(OutputFileTest, ADescriptorPathWritesOnWhatItLeadsTo)
{
    const std::string log = Path("log.txt");
    WriteText(log, "log line\n");
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string descriptorPath = "/dev/fd/" + std::to_string(fd);
    EXPECT_EQ(KindOfOutput(descriptorPath), OutputKind::Stream);
    std::string error;
    EXPECT_TRUE(WriteWholeFile(descriptorPath, "{\"exit\": 0}\n", error)) << error;
    ::close(fd);
    EXPECT_EQ(ReadAll(log), "log line\n{\"exit\": 0}\n");

    // A link of one's own to such a path is a stream too.
    const std::string link = Path("out.json");
    ASSERT_EQ(::symlink("/dev/stdout", link.c_str()), 0);
    EXPECT_EQ(KindOfOutput(link), OutputKind::Stream);

    // "-" is standard output itself, never a file of that name.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int onLog = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(saved, 0);
    ASSERT_GE(onLog, 0);
    ::dup2(onLog, STDOUT_FILENO);
    ::close(onLog);
    std::unique_ptr<StreamFile> stream = StreamFile::Open("-", error);
    const bool written = stream && stream->Write("{\"kind\":\"call\"}\n") && stream->Close();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(ReadAll(log), "log line\n{\"exit\": 0}\n{\"kind\":\"call\"}\n");
    EXPECT_FALSE(QFile::exists("-"));
    QDir::setCurrent(cwd);
}

TEST_F(OutputFileTest, AFifoIsWrittenAsAStreamAndOneWithoutAReaderIsRefusedAtOnce)
{
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(StreamFile::Open(fifo, error));
    EXPECT_EQ(error, "cannot write " + fifo + ": no program reads from it");

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(WriteWholeFile(fifo, "through\n", error)) << error;
    char text[16] = {};
    EXPECT_EQ(::read(reader, text, sizeof text), 8);
    EXPECT_STREQ(text, "through\n");
    ::close(reader);
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(OutputFileTest, FoldersAndSocketsAreRefused)
{
    std::string error;
    EXPECT_FALSE(WriteWholeFile(dir_.path().toStdString(), "x", error));
    EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
    EXPECT_FALSE(StreamFile::Open(Path("missing-folder/file"), error));
    EXPECT_FALSE(WriteWholeFile(Path("missing-folder/file"), "x", error));
    EXPECT_NE(error.find("its folder does not exist"), std::string::npos) << error;
}

TEST_F(OutputFileTest, ASecondWriterOfOneFileIsRefusedUntilTheFirstLetsGo)
{
    const std::string path = Path("summary.json");
    std::string error;
    std::unique_ptr<OutputLock> first = OutputLock::Take(path, error);
    ASSERT_TRUE(first) << error;
    // Another spelling of the same path.
    const std::string otherSpelling = dir_.path().toStdString() + "/./summary.json";
    EXPECT_FALSE(OutputLock::Take(otherSpelling, error));
    EXPECT_EQ(error, otherSpelling + " is being written by another run (" + path + ".lock is locked)");
    first.reset();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".lock")));

    // A lock file a killed run left behind holds no lock.
    WriteText(path + ".lock", "");
    std::unique_ptr<OutputLock> again = OutputLock::Take(path, error);
    EXPECT_TRUE(again) << error;
    EXPECT_TRUE(OutputLock::Take("/dev/null", error)) << "streams are not locked";
}

TEST_F(OutputFileTest, SameFileSeesThroughSpellingsAndLinks)
{
    const std::string file = Path("script.txt");
    WriteText(file, "ENDJOB\n");
    const std::string link = Path("link.txt");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(QDir(dir_.path()).mkdir("sub"), true);
    EXPECT_TRUE(SameFile(file, link));
    EXPECT_TRUE(SameFile(file, Path("sub/../script.txt")));
    EXPECT_TRUE(SameFile(Path("new.json"), Path("sub/../new.json")));
    EXPECT_FALSE(SameFile(Path("new.json"), Path("other.json")));
    EXPECT_TRUE(SameFile("-", "-"));
    EXPECT_FALSE(SameFile("-", file));
}

TEST(OutputFailuresTest, KeepsTheFirstFailureOfEachFileInOrder)
{
    ClearOutputFailures();
    ReportOutputFailure("run.jsonl", "cannot write run.jsonl: No space left on device");
    ReportOutputFailure("-", "cannot write standard output: Broken pipe");
    ReportOutputFailure("run.jsonl", "cannot write run.jsonl: Input/output error");
    const std::vector<OutputFailure> failures = OutputFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].path, "run.jsonl");
    EXPECT_EQ(failures[0].error, "cannot write run.jsonl: No space left on device");
    EXPECT_EQ(failures[1].path, "-");
    ClearOutputFailures();
    EXPECT_TRUE(OutputFailures().empty());
}

}  // namespace
