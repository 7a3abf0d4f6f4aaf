#include "base/OutputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

std::string ErrorText(int err) { return std::strerror(err); }

bool StartsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute path with the folder's links, "." and ".." resolved, also
// for a file that is not there yet; empty when the folder is not there.
std::string AbsolutePath(const std::string& path)
{
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string result(resolved);
        std::free(resolved);
        return result;
    }
    const std::string name = NameOf(path);
    if (name.empty() || name == "." || name == "..")
        return {};
    char* folder = ::realpath(FolderOf(path).c_str(), nullptr);
    if (folder == nullptr)
        return {};
    std::string result(folder);
    std::free(folder);
    return (result == "/" ? result : result + "/") + name;
}

// Descriptor paths ("/dev/stdout", "/proc/self/fd/3"): written through the
// open descriptor itself. Opening them anew would start at offset 0 of
// whatever they point at and overwrite it.
std::optional<int> DescriptorOfPath(const std::string& path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (!StartsWith(path, prefix) || path.size() == prefix.size())
            continue;
        const std::string number = path.substr(prefix.size());
        if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 6)
            return std::nullopt;
        return std::atoi(number.c_str());
    }
    return std::nullopt;
}

// Whether the path, or a link on its way, lies in /dev or /proc: such a path
// is never renamed over, whatever it points at (/dev/stdout may lead to the
// regular file a shell redirected standard output to).
bool ReachesSystemFolders(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        if (StartsWith(path, "/dev/") || StartsWith(path, "/proc/"))
            return true;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0)
            return false;
        target[length] = '\0';
        path = target[0] == '/' ? std::string(target) : FolderOf(path) + "/" + target;
    }
    return false;
}

bool IsStreamPath(const std::string& path)
{
    return path == kStandardOutputPath || DescriptorOfPath(path) || ReachesSystemFolders(path);
}

bool WriteAll(int fd, const char* data, size_t size, int& err)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (written == 0) {
            err = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A name beside `path` that no other writer uses.
std::string TemporaryNameBeside(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return FolderOf(path) + "/." + NameOf(path) + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // a file system that cannot sync a folder has renamed it all the same
        ::close(fd);
    }
}

}  // namespace

OutputKind KindOfOutput(const std::string& path)
{
    if (path == kStandardOutputPath || DescriptorOfPath(path))
        return OutputKind::Stream;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT && !ReachesSystemFolders(path) ? OutputKind::Missing : OutputKind::Other;
    if (S_ISDIR(info.st_mode))
        return OutputKind::Folder;
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))
        return OutputKind::Stream;
    if (S_ISREG(info.st_mode))
        return ReachesSystemFolders(path) ? OutputKind::Stream : OutputKind::RegularFile;
    return OutputKind::Other;
}

bool SameFile(const std::string& a, const std::string& b)
{
    if (a == kStandardOutputPath || b == kStandardOutputPath)
        return a == b;
    struct stat first {}, second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    const std::string absoluteA = AbsolutePath(a), absoluteB = AbsolutePath(b);
    return !absoluteA.empty() && absoluteA == absoluteB;
}

std::unique_ptr<OutputLock> OutputLock::Take(const std::string& path, std::string& error)
{
    if (IsStreamPath(path) || KindOfOutput(path) == OutputKind::Stream)
        return std::unique_ptr<OutputLock>(new OutputLock({}, -1));
    const std::string absolute = AbsolutePath(path);
    if (absolute.empty()) {
        error = "cannot write " + path + ": its folder does not exist";
        return nullptr;
    }
    const std::string lockPath = absolute + ".lock";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = "cannot lock " + path + ": " + lockPath + ": " + ErrorText(errno);
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            error = err == EWOULDBLOCK ? path + " is being written by another run (" + lockPath + " is locked)"
                                       : "cannot lock " + path + ": " + ErrorText(err);
            return nullptr;
        }
        // The run before may have removed the lock file between our open and
        // our lock: then the lock is on a file nobody else will see.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return std::unique_ptr<OutputLock>(new OutputLock(lockPath, fd));
        ::close(fd);
    }
    error = "cannot lock " + path + ": " + lockPath + " keeps changing";
    return nullptr;
}

OutputLock::~OutputLock()
{
    if (fd_ < 0)
        return;
    ::unlink(lockPath_.c_str());
    ::close(fd_);
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error)
{
    switch (KindOfOutput(path)) {
    case OutputKind::Stream: {
        std::unique_ptr<StreamFile> stream = StreamFile::Open(path, error);
        if (!stream)
            return false;
        if (!stream->Write(bytes) || !stream->Close()) {
            error = stream->Error();
            return false;
        }
        return true;
    }
    case OutputKind::Folder:
        error = "cannot write " + path + ": it is a folder";
        return false;
    case OutputKind::Other:
        error = "cannot write " + path + ": it is neither a regular file nor a stream";
        return false;
    case OutputKind::Missing:
    case OutputKind::RegularFile:
        break;
    }
    // A link to a regular file keeps being a link: its target is replaced.
    const std::string target = AbsolutePath(path);
    if (target.empty()) {
        error = "cannot write " + path + ": its folder does not exist";
        return false;
    }
    struct stat old {};
    const bool hadFile = ::stat(target.c_str(), &old) == 0;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryNameBeside(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot write " + path + ": " + ErrorText(errno);
        return false;
    }
    int err = 0;
    const char* step = "write";
    bool ok = WriteAll(fd, bytes.data(), bytes.size(), err);
    if (ok && hadFile && ::fchmod(fd, old.st_mode & 07777) != 0) {
        err = errno;
        step = "keep the mode of";
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        err = errno;
        step = "sync";
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        err = errno;
        step = "replace";
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = std::string("cannot ") + step + " " + path + ": " + ErrorText(err);
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}

std::unique_ptr<StreamFile> StreamFile::Open(const std::string& path, std::string& error)
{
    if (path == kStandardOutputPath)
        return std::unique_ptr<StreamFile>(new StreamFile(path, STDOUT_FILENO, true, false));
    if (const std::optional<int> descriptor = DescriptorOfPath(path)) {
        const int fd = ::fcntl(*descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            error = "cannot write " + path + ": " + ErrorText(errno);
            return nullptr;
        }
        return std::unique_ptr<StreamFile>(new StreamFile(path, fd, true, true));
    }
    const OutputKind kind = KindOfOutput(path);
    int fd = -1;
    switch (kind) {
    case OutputKind::Folder:
        error = "cannot write " + path + ": it is a folder";
        return nullptr;
    case OutputKind::Other:
        error = "cannot write " + path + ": it is neither a regular file nor a stream";
        return nullptr;
    case OutputKind::Stream:
        // Appending never overwrites what a link in /proc leads to; a FIFO
        // with no reader fails at once (ENXIO) instead of blocking.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            error = errno == ENXIO ? "cannot write " + path + ": no program reads from it"
                                   : "cannot write " + path + ": " + ErrorText(errno);
            return nullptr;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        break;
    case OutputKind::Missing:
    case OutputKind::RegularFile:
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = "cannot write " + path + ": " + ErrorText(errno);
            return nullptr;
        }
        break;
    }
    return std::unique_ptr<StreamFile>(new StreamFile(path, fd, kind == OutputKind::Stream, true));
}

StreamFile::~StreamFile()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

void StreamFile::Fail(const char* what, int err)
{
    if (error_.empty())
        error_ = std::string("cannot ") + what + " " + path_ + ": " + ErrorText(err);
}

bool StreamFile::Write(const void* data, size_t size)
{
    if (Failed() || fd_ < 0)
        return false;
    int err = 0;
    if (!WriteAll(fd_, static_cast<const char*>(data), size, err)) {
        Fail("write", err);
        return false;
    }
    return true;
}

bool StreamFile::Sync()
{
    if (Failed() || fd_ < 0)
        return false;
    if (!stream_ && ::fsync(fd_) != 0) {
        Fail("sync", errno);
        return false;
    }
    return true;
}

bool StreamFile::Close()
{
    if (fd_ < 0)
        return !Failed();
    Sync();
    if (owned_ && ::close(fd_) != 0)
        Fail("close", errno);
    fd_ = -1;
    return !Failed();
}
