// An OpenSSH server of the test's own on 127.0.0.1, for remote engines.
//
// It runs /usr/sbin/sshd in the foreground with a configuration, a host key
// and a user key made for it in a temporary folder (AuthorizedKeysFile
// there, StrictModes off, no PAM), on a free port of 127.0.0.1 only, and
// stops it when it goes. The client is told everything by its command line
// (PROBIX_SSH_COMMAND): OpenSSH takes the home folder from the user
// database, not from HOME, so -F, -i, IdentitiesOnly and the known hosts
// file name the test's own. Never a system service, never another address.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <string>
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
            server_ = std::make_unique<QProcess>();
            server_->setProcessChannelMode(QProcess::MergedChannels);
            server_->start("/usr/sbin/sshd", {"-D", "-e", "-f", Path("sshd_config")});
            if (!server_->waitForStarted(10000))
                break;
            QString said;
            while (server_->state() == QProcess::Running && !said.contains("Server listening on 127.0.0.1")) {
                server_->waitForReadyRead(10000);
                said += QString::fromUtf8(server_->readAll());
                if (said.contains("Address already in use"))
                    break;
            }
            if (said.contains("Server listening on 127.0.0.1"))
                return true;
            why = "sshd did not start: " + said.toStdString();
            Stop();
        }
        return false;
    }

    void Stop()
    {
        if (!server_)
            return;
        server_->terminate();
        if (!server_->waitForFinished(10000)) {
            server_->kill();
            server_->waitForFinished();
        }
        server_.reset();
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
        if (!server_)
            return 0;
        const auto pid = static_cast<pid_t>(server_->processId());
        QFile children(QString("/proc/%1/task/%1/children").arg(pid));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        int cut = 0;
        for (const QByteArray& child : children.readAll().trimmed().split(' '))
            if (!child.isEmpty() && kill(static_cast<pid_t>(child.toInt()), SIGKILL) == 0)
                ++cut;
        return cut;
    }

private:
    bool MakeKey(const QString& name)
    {
        return QProcess::execute("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", name, "-f",
                                                         Path(name)}) == 0;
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
    std::unique_ptr<QProcess> server_;
    int port_ = 0;
};
