// Where an engine host runs and the process that is it: `probix
// --serve-engine` started on this machine, or on another through the user's
// OpenSSH client (docs/engine-library.md, "Remote engines").
//
// The host's standard input and output are one end of a socket pair whose
// other end the program keeps. Over SSH the client's are: authentication,
// encryption, keys, agent, known hosts and ~/.ssh/config are OpenSSH's, run in
// batch mode so that no prompt waits unseen. The client is started as git
// starts it: PROBIX_SSH_COMMAND (given to the shell, with our arguments after
// it), or `ssh`. The far side runs PROBIX_REMOTE_PROGRAM (default `probix`),
// quoted for its shell; nothing else of the command line comes from the
// engine's address: the library's path travels in the stream.
//
// The host and the client run in a process group of their own, so that a
// terminal's Ctrl-C reaches only the program, which decides what to do.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct HostTarget {
    bool remote = false;
    std::string engine;  // "sim" or the library's path, as the host's machine sees it
    // Remote: ssh://[user@]host[:port]/...
    std::string user;
    std::string host;
    int port = 0;

    // "the engine on HOST" for messages; HOST is the address as given.
    std::string Where() const;
};

// Reads --engine's value: "sim", a library's path, or
// ssh://[user@]host[:port]/absolute/path.so, ssh://host/~/relative/path.so
// (from the far side's home folder; a bare name is searched by the far
// side's dynamic linker) or ssh://host/sim (the simulated engine there).
// False with `error` when an ssh:// address is malformed.
bool ParseEngineAddress(const std::string& text, HostTarget& target, std::string& error);

// Quotes `text` for a POSIX shell: one word, whatever it holds.
std::string ShellQuote(const std::string& text);

class HostProcess {
public:
    // Starts the host: on this machine `program --serve-engine`; remotely
    // the client as above. Null with `error` when nothing could be started.
    static std::unique_ptr<HostProcess> Start(const HostTarget& target, const std::string& program,
                                              std::string& error);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // The program's end of the host's standard input and output; taken
    // once, by the channel that reads it.
    int TakeStream();
    pid_t pid() const { return pid_; }

    // Ends it and its process group (SIGKILL). Safe from any thread, also
    // after it has ended.
    void Kill();
    // Waits up to `limit` for it to end; its wait status, or nothing.
    std::optional<int> Wait(std::chrono::milliseconds limit);

    // What the client said on its standard error (remote hosts): kept
    // while the link starts, logged as it comes afterwards.
    std::vector<std::string> ErrorLines() const;
    // Waits up to `limit` until the client's standard error has ended (it
    // has said all it will), for a message about why it ended.
    void WaitForErrors(std::chrono::milliseconds limit);
    void LogErrorLines(const std::string& prefix);

private:
    HostProcess() = default;
    void ReadErrors(int fd);
    void Reap(int status);

    pid_t pid_ = -1;
    int stream_ = -1;
    int pidfd_ = -1;
    mutable std::mutex lock_;  // guards the fields below and reaping
    bool reaped_ = false;
    int status_ = 0;
    std::vector<std::string> errorLines_;
    bool errorsEnded_ = false;
    std::condition_variable errorsChanged_;
    std::string logPrefix_;  // set: lines go to the log as they come
    bool errorReading_ = false;  // a reader of the client's standard error was started
    int stopReader_[2] = {-1, -1};  // written: the reader of the client's standard error ends
};
