#include "base/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What a file system object that is not a regular file is.
std::string KindProblem(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a FIFO";
    if (S_ISCHR(mode))
        return "it is a character device";
    if (S_ISBLK(mode))
        return "it is a block device";
    if (S_ISSOCK(mode))
        return "it is a socket";
    return "it is not a regular file";
}

std::string SystemProblem(int error)
{
    if (error == ENOENT)
        return "it does not exist";
    return std::strerror(error);
}

// The problem, and the system's error number where a call failed.
std::string Look(const std::string& path, int& systemError)
{
    systemError = 0;
    if (path.empty())
        return "no file name was given";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        systemError = errno;
        return SystemProblem(systemError);
    }
    return KindProblem(info.st_mode);
}

}  // namespace

std::string InputFileProblem(const std::string& path)
{
    int ignored = 0;
    return Look(path, ignored);
}

int OpenInputFile(const std::string& path, std::string& error, int* systemError)
{
    int err = 0;
    const auto fail = [&](std::string why, int fd) {
        if (fd >= 0)
            ::close(fd);
        error = std::move(why);
        if (systemError != nullptr)
            *systemError = err;
        return -1;
    };
    if (std::string why = Look(path, err); !why.empty())
        return fail(std::move(why), -1);
    // O_NONBLOCK: opening a FIFO for reading returns at once instead of
    // waiting for a writer; the open descriptor's kind then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return fail(SystemProblem(err), -1);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        err = errno;
        return fail(SystemProblem(err), fd);
    }
    if (std::string why = KindProblem(info.st_mode); !why.empty())
        return fail(std::move(why), fd);
    // Reads of a regular file never wait anyway; the flag goes so that the
    // descriptor behaves as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (systemError != nullptr)
        *systemError = 0;
    error.clear();
    return fd;
}
