// The window on an engine library in a host of its own, as start-up installs
// it: when the library faults under the window's polling, the window goes
// on, its log says what happened, the pages show the program disconnected,
// and Connect starts a new host that works. And the window on the simulated
// engine on another machine, through an OpenSSH server of the test's own.
#include <QAbstractButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "../SshServerSupport.h"
#include "UiTestSupport.h"
#include "engine/EngineFailure.h"
#include "engine/JixBackend.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThreadArray.h"
#include "pages/JobTab.h"
#include "run/AppOptions.h"
#include "run/EngineSetup.h"
#include "shell/ControlIds.h"
#include "shell/ProbixDlg.h"
#include "shell/ProbixTabCtrl.h"
#include "shell/RichEditCtrlWithMenu.h"

namespace {

enum Id { kConnect = 1006, kDisconnect = 1040 };

bool AnyLine(const QStringList& lines, const QString& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
}

}  // namespace

class EngineHostWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    // First: its server is started while the test has few threads of its own.
    void drivesARemoteEngineOverSsh();
    void reconnectsAfterTheLibraryFaulted();

private:
    QTemporaryDir dir_;
    QString previousFolder_;
    std::unique_ptr<TempSettings> settings_;
    std::shared_ptr<JixBackend> previous_;
};

void EngineHostWindowTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    previous_ = JixActiveBackendShared();
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());  // where the host writes its crash report
    EngineFailure::Reset();
}

void EngineHostWindowTest::cleanup()
{
    TPrintThreadArray::Destroy();
    Printer::Destroy();
    JixInstallBackend(previous_);
    previous_.reset();
    QDir::setCurrent(previousFolder_);
    unsetenv("PROBIX_TEST_ENGINE");
    EngineFailure::Reset();
    settings_.reset();
}

void EngineHostWindowTest::reconnectsAfterTheLibraryFaulted()
{
    // The third status query of the window's ticks faults in the library.
    setenv("PROBIX_TEST_ENGINE", "fault=JixQueryStatus:segv:2", 1);
    AppOptions options;
    options.engine = PROBIX_TEST_ENGINE;
    options.hostProgram = PROBIX_BINARY;
    std::string error;
    int exitCode = -1;
    QVERIFY2(InstallEngine(options, error, exitCode), error.c_str());

    CProbixDlg dialog(ProbixPages());
    dialog.show();
    JobTab* job = PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    QVERIFY(job != nullptr);
    auto* connect = ControlById<QAbstractButton>(job, kConnect);
    auto* disconnect = ControlById<QAbstractButton>(job, kDisconnect);
    QVERIFY(connect != nullptr && disconnect != nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    QVERIFY(Printer::Instance().connected.load());
    QVERIFY(disconnect->isEnabled());

    QVERIFY(WaitUntil([] { return !Printer::Instance().connected.load(); }));
    QVERIFY(WaitUntil([&] {
        return AnyLine(LogLines(dialog.LogWindow()), "*** The engine is disconnected");
    }));
    const QStringList lines = LogLines(dialog.LogWindow());
    QVERIFY2(AnyLine(lines, "*** The engine library faulted in JixQueryStatus with signal 11 (SIGSEGV): crash report"),
             qPrintable(lines.join('\n')));
    QVERIFY(AnyLine(lines, ", exception code 0x0000000b addr 0x"));
    QCOMPARE(QDir(dir_.path()).entryList({"corvane*.dmp"}, QDir::Files).size(), 1);
    QVERIFY(WaitUntil([&] { return connect->isEnabled() && !disconnect->isEnabled(); }));

    // A library that behaves now: Connect starts a new host.
    unsetenv("PROBIX_TEST_ENGINE");
    QTest::mouseClick(connect, Qt::LeftButton);
    QVERIFY(Printer::Instance().connected.load());
    QVERIFY(WaitUntil([&] { return disconnect->isEnabled(); }));
    QVERIFY(WaitUntil([&] { return AnyLine(LogLines(dialog.LogWindow()), "A new engine host has started"); }));
    // Its ticks go on without a fault.
    const int ticks = 3;
    for (int i = 0; i < ticks; ++i)
        dialog.OnMainTimer();
    QVERIFY(Printer::Instance().connected.load());
}

void EngineHostWindowTest::drivesARemoteEngineOverSsh()
{
    TestSshServer server;
    std::string why;
    if (!server.Start(why))
        QSKIP(why.c_str());
    qputenv("PROBIX_SSH_COMMAND", server.SshCommand().toUtf8());
    qputenv("PROBIX_REMOTE_PROGRAM", PROBIX_BINARY);
    AppOptions options;
    options.engine = server.Address("/sim").toStdString();
    std::string error;
    int exitCode = -1;
    QVERIFY2(InstallEngine(options, error, exitCode), error.c_str());

    CProbixDlg dialog(ProbixPages());
    dialog.show();
    JobTab* job = PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    QVERIFY(job != nullptr);
    QTest::mouseClick(ControlById<QAbstractButton>(job, kConnect), Qt::LeftButton);
    QVERIFY(Printer::Instance().connected.load());
    // The engine's own words reach the window's log through the link.
    QVERIFY(WaitUntil([&] {
        return AnyLine(LogLines(dialog.LogWindow()), "connected to the simulated engine");
    }));
    auto* disconnect = ControlById<QAbstractButton>(job, kDisconnect);
    QVERIFY(WaitUntil([&] { return disconnect->isEnabled(); }));
    QTest::mouseClick(disconnect, Qt::LeftButton);
    QVERIFY(!Printer::Instance().connected.load());
    QVERIFY(!EngineFailure::Happened());
    qunsetenv("PROBIX_SSH_COMMAND");
    qunsetenv("PROBIX_REMOTE_PROGRAM");
}

QTEST_MAIN(EngineHostWindowTest)
#include "tst_enginehost.moc"
