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

#include "app/Prompts.h"
#include "engine/JixBackend.h"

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
        std::string kind;  // "message", "open", "save", "folder"
        std::string text;  // message text or dialog title
        std::string extra; // caption or filter
    };

    std::deque<std::string> files;    // answers of OpenFile, SaveFile, ChooseFolder ("" cancels)
    std::deque<Answer> answers;       // answers of Message (default answer when empty)
    std::vector<Asked> asked;

    Answer Message(const std::string& text, const std::string& caption, Icon icon, Buttons buttons,
                   Answer defaultAnswer) override;
    std::string OpenFile(const std::string& title, const std::string& filter, const std::string& startPath) override;
    std::string SaveFile(const std::string& title, const std::string& filter, const std::string& startPath) override;
    std::string ChooseFolder(const std::string& title, const std::string& startPath) override;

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

// A tiny engine for window tests: message queues, a busy flag, a lane count
// and call counters. Everything else answers RVAL_NO_DRIVER.
class FakeEngine final : public JixBackend {
public:
    std::deque<std::string> logMessages;
    std::deque<std::string> engineMessages;
    bool busy = false;
    bool hasConfig = true;
    PrinterConfig config{};
    JixResult queryStatusResult = 0;

    int queryStatusCalls = 0;
    int printerConfigCalls = 0;
    int engineMessageCalls = 0;
    std::vector<uint32_t> stopPrintEngineModes;

    FakeEngine();
    void SetLaneCount(int lanes) { config.jobLaneCount = lanes; }

    void Abort() override {}
    JixResult Disconnect() override;
    const CardStatus* GetCardStatus() override { return nullptr; }
    const HeadStatus* GetHeadStatus(uint32_t, uint32_t) override { return nullptr; }
    JixResult GetLogMessage(char* buffer, uint32_t size) override;
    const PccStatus* GetPccStatus(uint32_t) override { return nullptr; }
    const PrinterStatus* GetPrinterStatus() override { return nullptr; }
    uint32_t IsBusy() override { return busy ? 1 : 0; }
    JixResult Connect() override;
    JixResult SendCommand(const uint32_t*) override;
    JixResult SetHeadPower(uint32_t) override;
    JixResult GoHome() override;
    JixResult SetParam(uint32_t, uint32_t) override;
    JixResult SetSignal(uint32_t, uint32_t) override;
    JixResult LoadWaveformFile(uint32_t, uint32_t, uint32_t, const char*, uint32_t) override;
    JixResult UpdateWaveform(uint32_t, uint32_t, const char*) override;
    JixResult UpdateEncoderResolution() override;
    JixResult UpdateXOffsets() override;
    JixResult SendMonitorCommand(uint32_t) override;
    JixResult StartPrintEngine(uint32_t) override;
    JixResult StopPrintEngine(uint32_t mode) override;
    JixResult GetEngineMessage(char* buffer, uint32_t size) override;
    const PrinterConfig* GetPrinterConfig() override;
    JixResult MoveStepper(uint32_t, uint32_t, uint32_t) override;
    JixResult SetParamEx(uint32_t, uint32_t, uint64_t) override;
    JixResult GetParamEx(uint32_t, uint32_t, uint64_t*) override;
    JixResult SendLaneCommand(const uint32_t*, const LaneOptions*) override;
    JixResult HaltPrintLane(uint32_t) override;
    JixResult ReloadParamEx(uint32_t, uint32_t) override;
    JixResult QueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size) override;
    JixResult SetStringEx(uint32_t, uint32_t, const char*, uint32_t) override;
    JixResult GetStringEx(uint32_t, uint32_t, char*, uint32_t, uint32_t) override;
    JixResult EepromControl(uint32_t, EepromControlBlock*) override;
    uint32_t MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja) override;
    JixResult SendLaneFile(const uint32_t*, const char16_t*, uint32_t, const LaneOptions*) override;
    JixResult SendMessage(const uint32_t*, uint32_t) override;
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

// Waits (processing events) until `condition` holds; false on time-out.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
