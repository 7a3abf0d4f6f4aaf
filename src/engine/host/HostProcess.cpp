#include "engine/host/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/LogBase.h"

extern char** environ;

namespace {

// Seconds between the client's keep-alive probes, and the probes missed
// before it gives the link up: a link that has gone is seen within them.
constexpr const char* kAliveInterval = "ServerAliveInterval=5";
constexpr const char* kAliveCount = "ServerAliveCountMax=3";

bool Printable(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x21 || c == 0x7F)
            return false;
    return true;
}

std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// posix_spawn with the host's standard descriptors and a process group of
// its own; the signals the program handles or ignores are the default again.
bool Spawn(const std::vector<std::string>& args, bool searchPath, int stream, int errorFd, pid_t& pid,
           std::string& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, stream, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stream, STDOUT_FILENO);
    if (errorFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int failed = searchPath ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                                  : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        error = "cannot start " + args[0] + ": " + std::strerror(failed);
        return false;
    }
    return true;
}

}  // namespace

std::string HostTarget::Where() const { return remote ? "the engine on " + host : "the engine"; }

bool ParseEngineAddress(const std::string& text, HostTarget& target, std::string& error)
{
    target = HostTarget{};
    constexpr std::string_view kScheme = "ssh://";
    if (text.compare(0, kScheme.size(), kScheme) != 0) {
        target.engine = text;
        return true;
    }
    target.remote = true;
    const std::string rest = text.substr(kScheme.size());
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
    auto bad = [&](const std::string& why) {
        error = "engine address " + text + ": " + why + " (ssh://[user@]host[:port]/path/to/library.so)";
        return false;
    };
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        target.user = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (target.user.empty() || !Printable(target.user) || target.user[0] == '-')
            return bad("the user name is not one");
    }
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return bad("the host's address has no closing ]");
        target.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':')
            return bad("something follows the host's address");
        if (!after.empty())
            port = after.substr(1);
    } else {
        const size_t colon = authority.find(':');
        target.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (target.host.empty() || !Printable(target.host) || target.host[0] == '-')
        return bad("no host, or a host name that is not one");
    if (!port.empty() || authority.find(':') != std::string::npos) {
        const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), target.port);
        if (port.empty() || failed != std::errc() || end != port.data() + port.size() || target.port < 1 ||
            target.port > 65535)
            return bad("the port is not a number from 1 to 65535");
    }
    if (path.size() < 2)
        return bad("no engine after the host");
    if (path == "/sim")
        target.engine = "sim";
    else if (path.compare(0, 3, "/~/") == 0 && path.size() > 3)
        target.engine = path.substr(3);
    else if (path.compare(0, 2, "/~") == 0)
        return bad("a path in the home folder is written /~/path");
    else
        target.engine = path;
    return true;
}

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::unique_ptr<HostProcess> HostProcess::Start(const HostTarget& target, const std::string& program,
                                                std::string& error)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("cannot make the engine host's stream: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<HostProcess> process(new HostProcess());
    int errors[2] = {-1, -1};
    std::vector<std::string> args;
    bool searchPath = false;
    if (!target.remote) {
        args = {program, "--serve-engine"};
    } else {
        if (pipe2(errors, O_CLOEXEC) != 0 || pipe2(process->stopReader_, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            close(pair[0]);
            close(pair[1]);
            return nullptr;
        }
        const std::string command = EnvOr("PROBIX_SSH_COMMAND", "");
        if (command.empty()) {
            args = {"ssh"};
            searchPath = true;
        } else {
            // As git runs GIT_SSH_COMMAND: the user's words through the shell,
            // ours after them as arguments, never through it.
            args = {"/bin/sh", "-c", command + " \"$@\"", "probix-ssh"};
        }
        for (const char* a : {"-o", "BatchMode=yes", "-T", "-e", "none", "-o", kAliveInterval, "-o", kAliveCount})
            args.emplace_back(a);
        if (target.port != 0) {
            args.emplace_back("-p");
            args.push_back(std::to_string(target.port));
        }
        if (!target.user.empty()) {
            args.emplace_back("-l");
            args.push_back(target.user);
        }
        args.emplace_back("--");
        args.push_back(target.host);
        args.push_back("exec " + ShellQuote(EnvOr("PROBIX_REMOTE_PROGRAM", "probix")) + " --serve-engine");
    }
    const bool started = Spawn(args, searchPath, pair[1], errors[1], process->pid_, error);
    close(pair[1]);
    if (errors[1] >= 0)
        close(errors[1]);
    if (!started) {
        close(pair[0]);
        if (errors[0] >= 0)
            close(errors[0]);
        return nullptr;
    }
    process->stream_ = pair[0];
    process->pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, process->pid_, 0));
    if (errors[0] >= 0) {
        HostProcess* self = process.get();
        const int fd = errors[0];
        // Not joined (a client's helper may keep the descriptor open after
        // the client): the destructor tells it to end and waits for it.
        process->errorReading_ = true;
        std::thread([self, fd] { self->ReadErrors(fd); }).detach();
    }
    return process;
}

HostProcess::~HostProcess()
{
    Kill();
    Wait(std::chrono::seconds(5));
    if (stopReader_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(stopReader_[1], &byte, 1);
    }
    {
        std::unique_lock guard(lock_);
        errorsChanged_.wait(guard, [&] { return errorsEnded_ || !errorReading_; });
    }
    for (int fd : {stream_, pidfd_, stopReader_[0], stopReader_[1]})
        if (fd >= 0)
            close(fd);
}

int HostProcess::TakeStream()
{
    const int fd = stream_;
    stream_ = -1;
    return fd;
}

void HostProcess::Kill()
{
    std::lock_guard guard(lock_);
    // The whole group: a shell that PROBIX_SSH_COMMAND runs may not have
    // handed its place to the client.
    if (!reaped_ && pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
}

void HostProcess::Reap(int status)
{
    reaped_ = true;
    status_ = status;
}

std::optional<int> HostProcess::Wait(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (reaped_)
                return status_;
            int status = 0;
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                Reap(status);
                return status;
            }
            if (got < 0 && errno == ECHILD) {
                Reap(0);
                return std::nullopt;
            }
        }
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return std::nullopt;
        const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        if (pidfd_ >= 0) {
            pollfd ended{pidfd_, POLLIN, 0};
            if (poll(&ended, 1, ms) < 0 && errno != EINTR)
                return std::nullopt;
        } else {
            // No pidfd (an old kernel): look again now and then.
            usleep(static_cast<useconds_t>(std::min(ms, 10) * 1000));
        }
    }
}

std::vector<std::string> HostProcess::ErrorLines() const
{
    std::lock_guard guard(lock_);
    return errorLines_;
}

void HostProcess::WaitForErrors(std::chrono::milliseconds limit)
{
    std::unique_lock guard(lock_);
    if (errorReading_)
        errorsChanged_.wait_for(guard, limit, [&] { return errorsEnded_; });
}

void HostProcess::LogErrorLines(const std::string& prefix)
{
    std::lock_guard guard(lock_);
    logPrefix_ = prefix;
}

void HostProcess::ReadErrors(int fd)
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopReader_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            while (!line.empty() && (line.back() == '\r' || std::isspace(static_cast<unsigned char>(line.back()))))
                line.pop_back();
            if (line.empty())
                continue;
            std::lock_guard guard(lock_);
            if (!logPrefix_.empty())
                LOG("%s%s", logPrefix_.c_str(), line.c_str());
            if (errorLines_.size() >= 64)
                errorLines_.erase(errorLines_.begin());
            errorLines_.push_back(std::move(line));
        }
    }
    close(fd);
    std::lock_guard guard(lock_);
    errorsEnded_ = true;
    errorsChanged_.notify_all();
}
