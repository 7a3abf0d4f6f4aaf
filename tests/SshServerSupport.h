// An OpenSSH server of the test's own on 127.0.0.1, for remote engines.
//
// It runs /usr/sbin/sshd in the foreground with a configuration, a host key
// and a user key made for it in a temporary folder (AuthorizedKeysFile
// there, StrictModes off, no PAM), on a free port of 127.0.0.1 only, and
// stops it when it goes. Its processes are started with posix_spawn (as the
// program starts its own), never with a fork of the test's threads. The
// client is told everything by its command line
// (PROBIX_SSH_COMMAND): OpenSSH takes the home folder from the user
// database, not from HOME, so -F, -i, IdentitiesOnly and the known hosts
// file name the test's own. Never a system service, never another address.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>

#include <memory>
#include <string>
#include <thread>
#include <vector>

class TestSshServer {
public:
    TestSshServer() = default;
    ~TestSshServer() { Stop(); }
    TestSshServer(const TestSshServer&) = delete;
    TestSshServer& operator=(const TestSshServer&) = delete;

    // Starts it; false with `why` when this machine has no OpenSSH server
    // (the tests that need one are skipped) or it would not start.
    bool Start(std::string& why)
    {
        for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}) {
            if (access(tool, X_OK) != 0) {
                why = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
                return false;
            }
        }
        // sshd started by root wants the directory its package's service
        // makes at boot; it is empty and only checked.
        if (geteuid() == 0 && access("/run/sshd", F_OK) != 0 && mkdir("/run/sshd", 0755) != 0) {
            why = "sshd needs /run/sshd, which cannot be made";
            return false;
        }
        if (!dir_.isValid() || !MakeKey("host_key") || !MakeKey("user_key") || !MakeKey("other_key") ||
            !QFile::copy(Path("user_key.pub"), Path("authorized_keys"))) {
            why = "the keys could not be made";
            return false;
        }
        Write("ssh_config", "");  // none of the user's own
        QDir().mkpath(Path("data"));
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreePort();
            Write("sshd_config", QString("ListenAddress 127.0.0.1\nPort %1\nHostKey %2\nAuthorizedKeysFile %3\n"
                                         "PidFile none\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                         "PermitRootLogin prohibit-password\nSetEnv XDG_DATA_HOME=%4\n")
                                     .arg(port_)
                                     .arg(Path("host_key"), Path("authorized_keys"), Path("data")));
            QFile hostKey(Path("host_key.pub"));
            if (!hostKey.open(QIODevice::ReadOnly))
                return false;
            const QList<QByteArray> parts = hostKey.readAll().split(' ');
            Write("known_hosts", QString("[127.0.0.1]:%1 %2 %3\n").arg(port_).arg(parts.value(0), parts.value(1)));
            Write("no_known_hosts", "");
            int errors[2];
            if (pipe2(errors, O_CLOEXEC) != 0)
                break;
            serverPid_ = Spawn({"/usr/sbin/sshd", "-D", "-e", "-f", Path("sshd_config").toStdString()}, errors[1]);
            close(errors[1]);
            std::string said;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (serverPid_ > 0 && said.find("Server listening on 127.0.0.1") == std::string::npos &&
                   said.find("Address already in use") == std::string::npos &&
                   std::chrono::steady_clock::now() < giveUp) {
                pollfd ready{errors[0], POLLIN, 0};
                if (poll(&ready, 1, 1000) <= 0)
                    continue;
                char chunk[512];
                const ssize_t n = read(errors[0], chunk, sizeof chunk);
                if (n <= 0)
                    break;
                said.append(chunk, static_cast<size_t>(n));
            }
            // sshd goes on writing its log there: a reader of its own keeps it from blocking.
            if (said.find("Server listening on 127.0.0.1") != std::string::npos) {
                logReader_ = std::make_unique<std::thread>([fd = errors[0]] {
                    char chunk[512];
                    while (read(fd, chunk, sizeof chunk) > 0) {
                    }
                    close(fd);
                });
                return true;
            }
            close(errors[0]);
            why = "sshd did not start: " + said;
            Stop();
        }
        return false;
    }

    void Stop()
    {
        if (serverPid_ <= 0)
            return;
        CutConnections();
        kill(serverPid_, SIGTERM);
        int status = 0;
        waitpid(serverPid_, &status, 0);
        serverPid_ = -1;
        if (logReader_) {
            logReader_->join();
            logReader_.reset();
        }
    }

    int port() const { return port_; }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // "ssh://127.0.0.1:PORT" and `path`.
    QString Address(const QString& path) const { return QString("ssh://127.0.0.1:%1%2").arg(port_).arg(path); }

    // PROBIX_SSH_COMMAND for a client with `key` and `knownHosts` (file
    // names in the server's folder).
    QString SshCommand(const QString& key = "user_key", const QString& knownHosts = "known_hosts") const
    {
        return QString("ssh -F %1 -i %2 -o IdentitiesOnly=yes -o IdentityAgent=none -o UserKnownHostsFile=%3 "
                       "-o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes")
            .arg(Path("ssh_config"), Path(key), Path(knownHosts));
    }

    // Cuts every connection: the server's processes for its sessions go.
    int CutConnections() const
    {
        if (serverPid_ <= 0)
            return 0;
        QFile children(QString("/proc/%1/task/%1/children").arg(serverPid_));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        int cut = 0;
        for (const QByteArray& child : children.readAll().trimmed().split(' '))
            if (!child.isEmpty() && kill(static_cast<pid_t>(child.toInt()), SIGKILL) == 0)
                ++cut;
        return cut;
    }

private:
    // Starts `args` with its standard error to `errorFd` (-1: the test's).
    static pid_t Spawn(const std::vector<std::string>& args, int errorFd)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (errorFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        extern char** environ;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    bool MakeKey(const QString& name)
    {
        const pid_t pid = Spawn({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name.toStdString(), "-f",
                                 Path(name).toStdString()},
                                -1);
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void Write(const QString& name, const QString& text)
    {
        QFile file(Path(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            QTextStream(&file) << text;
    }
    static int FreePort()
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        close(s);
        return port;
    }

    QTemporaryDir dir_;
    pid_t serverPid_ = -1;
    std::unique_ptr<std::thread> logReader_;
    int port_ = 0;
};
