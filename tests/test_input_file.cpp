// Files a user names for the program to read: only regular files are read,
// everything else is refused at once, saying what it is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <string>

#include "base/InputFile.h"

TEST(InputFile, OnlyARegularFileIsOpenedAndNothingWaits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string file = folder + "/file.txt";
    const std::string fifo = folder + "/fifo";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("ENDJOB\n", f);
    std::fclose(f);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(file.c_str(), (folder + "/link").c_str()), 0);

    struct Case {
        std::string path;
        std::string problem;  // empty: read
        int systemError;
    };
    const Case cases[] = {
        {file, "", 0},
        {folder + "/link", "", 0},  // links are followed
        {folder, "it is a folder", 0},
        {fifo, "it is a FIFO", 0},  // no writer: an open for reading would wait for one
        {"/dev/null", "it is a character device", 0},
        {folder + "/absent", "it does not exist", ENOENT},
        {file + "/below", "Not a directory", ENOTDIR},
        {"", "no file name was given", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(InputFileProblem(c.path), c.problem);
        std::string error = "stale";
        int err = -1;
        const int fd = OpenInputFile(c.path, error, &err);
        EXPECT_EQ(error, c.problem);
        EXPECT_EQ(err, c.systemError);
        EXPECT_EQ(fd >= 0, c.problem.empty());
        if (fd >= 0) {
            char text[8] = {};
            EXPECT_EQ(::read(fd, text, sizeof text), 7) << "an ordinary, blocking descriptor";
            ::close(fd);
        }
    }
}
