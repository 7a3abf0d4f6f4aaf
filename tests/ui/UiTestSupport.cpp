#include "UiTestSupport.h"

#include <csignal>

#include <sys/resource.h>

#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "engine/Printer.h"

// ---- TempSettings ----

TempSettings::TempSettings() { AppSettings::UseFile(Path()); }

// The body runs before dir_ is destroyed, so the settings let go of Probix.ini before its
// directory is removed.
TempSettings::~TempSettings() { AppSettings::UseFile(dir_.filePath("gone.ini")); }

QString TempSettings::Path() const { return dir_.filePath("Probix.ini"); }

QString TempSettings::Text() const
{
    QFile file(Path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ---- ScriptedPrompts ----

Prompts::Answer ScriptedPrompts::Message(const std::string& text, const std::string& caption, Icon, Buttons,
                                         Answer defaultAnswer)
{
    // Recorded before the callback runs, so onMessage already finds this question at the end of
    // asked.
    asked.push_back({"message", text, caption, {}, defaultAnswer});
    if (onMessage)
        onMessage();
    if (answers.empty())
        return defaultAnswer;
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

// The five file and folder dialogs share this one queue, so a test queues paths in the order the
// dialogs open. An empty queue reads as a cancelled dialog.
std::string ScriptedPrompts::NextFile()
{
    if (files.empty())
        return {};
    std::string file = files.front();
    files.pop_front();
    return file;
}

std::string ScriptedPrompts::OpenFile(const std::string& title, const std::string& filter, const std::string&)
{
    asked.push_back({"open", title, filter});
    return NextFile();
}

std::string ScriptedPrompts::SaveFile(const std::string& title, const std::string& filter, const std::string&)
{
    asked.push_back({"save", title, filter});
    return NextFile();
}

std::string ScriptedPrompts::ChooseFolder(const std::string& title, const std::string&)
{
    asked.push_back({"folder", title, {}});
    return NextFile();
}

std::string ScriptedPrompts::OpenFileWithFilter(const std::string& title, const std::string& filter,
                                                std::string& selectedFilter, const std::string&)
{
    // The filter is recorded here because a successful choice overwrites selectedFilter further
    // down.
    asked.push_back({"open", title, filter, selectedFilter});
    std::string chosen;
    if (!filters.empty()) {
        chosen = filters.front();
        filters.pop_front();
    }
    // With "A (*.a);;B (*.b)" and no starting filter this picks "A (*.a)". Without a ";;" find
    // gives npos and substr takes the whole string.
    if (chosen.empty())
        chosen = !selectedFilter.empty() ? selectedFilter : filter.substr(0, filter.find(";;"));
    std::string file = NextFile();
    // A cancelled dialog leaves the caller's filter as it was, although its entry in filters is
    // used up.
    if (!file.empty())
        selectedFilter = chosen;
    return file;
}

std::string ScriptedPrompts::ChooseExistingFolder(const std::string& title, const std::string&)
{
    asked.push_back({"existing folder", title, {}});
    return NextFile();
}

// prompts_ is declared before previous_ and so is built first, which lets the second initializer
// install it.
ScopedPrompts::ScopedPrompts() : prompts_(std::make_shared<ScriptedPrompts>()), previous_(InstallPrompts(prompts_)) {}

ScopedPrompts::~ScopedPrompts() { InstallPrompts(previous_); }

// ---- ScopedEngine ----

ScopedEngine::ScopedEngine(bool connected)
    : engine_(std::make_shared<FakeEngine>()), previous_(JixInstallBackend(engine_))
{
    SetConnected(connected);
}

ScopedEngine::~ScopedEngine()
{
    // The flag ends false whatever it was before the guard, and it is cleared while the fake is
    // still installed.
    SetConnected(false);
    JixInstallBackend(previous_);
}

void ScopedEngine::SetConnected(bool connected) { Printer::Instance().connected = connected; }

// ---- log ----

void StartLogFacility()
{
    CLogBase::Instance().Start();
    DrainLogFacility();
}

void DrainLogFacility()
{
    char line[CLogBase::kLineSize];
    while (CLogBase::Instance().TakeLine(line) != CLogBase::Take::Nothing) {
    }
}

QStringList LogLines(const RichEditCtrlWithMenu* log)
{
    // Splitting an empty string gives one empty entry, so an empty log is answered separately.
    if (log->LineCount() == 0)
        return {};
    return log->toPlainText().split('\n');
}

QColor LogLineColor(const RichEditCtrlWithMenu* log, int line)
{
    const QTextBlock block = log->document()->findBlockByNumber(line);
    // An empty line has no fragment to take a format from and gives an invalid colour. Otherwise
    // the first fragment stands for the whole line.
    if (!block.isValid() || block.begin().atEnd())
        return {};
    return block.begin().fragment().charFormat().foreground().color();
}

ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long bytes)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    before_ = limit.rlim_cur;
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = before_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) { return QTest::qWaitFor(condition, timeoutMs); }

CShellService& TestShell()
{
    // Built on first use and shared by the whole process, so a test that depends on its state has
    // to reset it first.
    static CShellService shell;
    return shell;
}
