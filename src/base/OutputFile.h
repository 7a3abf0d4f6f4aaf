// Files the program writes, true after any ending.
//
// A regular file written whole (a run summary, a report, an export) goes to
// a temporary file beside it, which is synced and renamed over it: a reader
// sees the old file or the new one, never half of either, and a write that
// fails leaves the old one. A file written as it goes (a recording, a trace,
// a monitor file) is written in place. A path that is not a regular file (a
// FIFO, a character device, "-" for standard output) is written as a stream:
// it is never renamed over, truncated or replaced by a plain file.
//
// Every write and the final sync are checked, so a full disk is an error and
// never reads as success; the first error is kept with the file's name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// "-": standard output, where an option takes it.
inline constexpr std::string_view kStandardOutputPath = "-";

// What stands at a path the program is asked to write.
enum class OutputKind {
    Missing,         // nothing yet: a regular file will be made
    RegularFile,
    Stream,          // a FIFO, a character device or standard output
    Folder,
    Other,           // a socket, a block device: refused
};
OutputKind KindOfOutput(const std::string& path);

// Whether two paths name one file: the same file system object when both
// exist, otherwise the same absolute path with "." and ".." resolved and
// symbolic links of the folders followed.
bool SameFile(const std::string& a, const std::string& b);

// Refuses a second run that writes the same regular file at once: an
// advisory lock (flock) on "<path>.lock" beside it, held until the lock is
// destroyed, which also removes the lock file. A lock file left by a run
// that was killed holds no lock and is taken over. Streams are not locked.
class OutputLock {
public:
    static std::unique_ptr<OutputLock> Take(const std::string& path, std::string& error);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    OutputLock(std::string lockPath, int fd) : lockPath_(std::move(lockPath)), fd_(fd) {}
    std::string lockPath_;
    int fd_;
};

// Writes `bytes` as the whole content of `path`: a regular file through a
// synced temporary file renamed over it (the folder synced after), a stream
// by writing them to it. False with a message naming the file when any step
// fails; a regular file then keeps its earlier content.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error);

// A file written as it goes. Writes are unbuffered and checked: the first
// failure is kept (Error) and every later write is refused, so a caller can
// write freely and look once.
class StreamFile {
public:
    // A regular file is made or truncated; a stream is opened as it is (a
    // FIFO without a reader is refused at once instead of waiting for one).
    static std::unique_ptr<StreamFile> Open(const std::string& path, std::string& error);
    ~StreamFile();
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // Writes all of `data`, retrying short writes and interrupted calls.
    bool Write(const void* data, size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    // fsync for a regular file; a stream has nothing to sync.
    bool Sync();
    // Syncs and closes; false with Error() when anything failed on the way.
    bool Close();

    bool Failed() const { return !error_.empty(); }
    // "cannot write FILE: No space left on device"; empty while all went well.
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }
    bool IsStream() const { return stream_; }

private:
    StreamFile(std::string path, int fd, bool stream, bool owned)
        : path_(std::move(path)), fd_(fd), stream_(stream), owned_(owned)
    {
    }
    void Fail(const char* what, int err);

    std::string path_;
    int fd_;
    bool stream_;
    bool owned_;  // false for standard output, which stays open
    std::string error_;
};
