// Helpers shared by the window tests: a temporary settings file, scripted
// prompts, a scripted engine, the connection flag and log window readers.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QStringList>
#include <QTemporaryDir>

#include "FakeEngine.h"
#include "base/Prompts.h"
#include "run/ProbixPages.h"
#include "shell/ProbixTabCtrl.h"
#include "shell/ShellService.h"

class RichEditCtrlWithMenu;

// Points the process's settings at a fresh INI file for the object's life.
class TempSettings {
public:
    TempSettings();
    ~TempSettings();
    QString Path() const;
    // Raw text of the file ("" before anything was written).
    QString Text() const;

private:
    QTemporaryDir dir_;
};

// Answers the questions from scripted queues and records what was asked.
class ScriptedPrompts final : public Prompts {
public:
    struct Asked {
        std::string kind;  // "message", "open", "save", "folder", "existing folder"
        std::string text;  // message text or dialog title
        std::string extra; // caption or filter
        std::string selectedFilter = {};  // OpenFileWithFilter: the entry it started with
        Answer defaultAnswer = Answer::Ok;  // Message: the answer a plain Enter gives
    };

    std::deque<std::string> files;    // answers of OpenFile, SaveFile, ChooseFolder ("" cancels)
    std::deque<Answer> answers;       // answers of Message (default answer when empty)
    // Filters the user chooses in OpenFileWithFilter ("" keeps the one it
    // started with; the first filter when it started with none).
    std::deque<std::string> filters;
    std::vector<Asked> asked;
    // Runs as each message box opens, before it is answered.
    std::function<void()> onMessage;

    Answer Message(const std::string& text, const std::string& caption, Icon icon, Buttons buttons,
                   Answer defaultAnswer) override;
    std::string OpenFile(const std::string& title, const std::string& filter, const std::string& startPath) override;
    std::string SaveFile(const std::string& title, const std::string& filter, const std::string& startPath) override;
    std::string ChooseFolder(const std::string& title, const std::string& startPath) override;
    std::string OpenFileWithFilter(const std::string& title, const std::string& filter, std::string& selectedFilter,
                                   const std::string& startPath) override;
    std::string ChooseExistingFolder(const std::string& title, const std::string& startPath) override;

private:
    std::string NextFile();
};

// Installs scripted prompts for the object's life.
class ScopedPrompts {
public:
    ScopedPrompts();
    ~ScopedPrompts();
    ScriptedPrompts& operator*() { return *prompts_; }
    ScriptedPrompts* operator->() { return prompts_.get(); }

private:
    std::shared_ptr<ScriptedPrompts> prompts_;
    std::shared_ptr<Prompts> previous_;
};

// Installs a FakeEngine for the object's life and marks the program
// connected or not.
class ScopedEngine {
public:
    explicit ScopedEngine(bool connected = false);
    ~ScopedEngine();
    FakeEngine& operator*() { return *engine_; }
    FakeEngine* operator->() { return engine_.get(); }
    void SetConnected(bool connected);

private:
    std::shared_ptr<FakeEngine> engine_;
    std::shared_ptr<JixBackend> previous_;
};

// Starts the log facility once and drops whatever it queued so far, so a
// test sees only its own lines.
void StartLogFacility();
void DrainLogFacility();

// The log window's lines and the colour of a line's text.
QStringList LogLines(const RichEditCtrlWithMenu* log);
QColor LogLineColor(const RichEditCtrlWithMenu* log, int line);

// Makes file writes past `bytes` fail (EFBIG) for the object's life, as a
// full disk makes them fail.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(unsigned long bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    unsigned long before_ = 0;
    void (*previous_)(int) = nullptr;
};

// Waits (processing events) until `condition` holds; false on time-out.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// The shell service of pages built on their own in a test (no main window).
CShellService& TestShell();

// The page of a tab control's slot as its own class; null when that slot has
// no page or another class.
template <class Page>
Page* PageOf(const CProbixTabCtrl* tabs, PageSlot slot)
{
    return qobject_cast<Page*>(tabs->Page(slot));
}
