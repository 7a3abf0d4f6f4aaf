#include "UiTestSupport.h"

#include <cstring>

#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "app/AppSettings.h"
#include "app/LogBase.h"
#include "app/ui/RichEditCtrlWithMenu.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"

// ---- TempSettings ----

TempSettings::TempSettings() { AppSettings::UseFile(Path()); }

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
    asked.push_back({"message", text, caption});
    if (answers.empty())
        return defaultAnswer;
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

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

ScopedPrompts::ScopedPrompts() : prompts_(std::make_shared<ScriptedPrompts>()), previous_(InstallPrompts(prompts_)) {}

ScopedPrompts::~ScopedPrompts() { InstallPrompts(previous_); }

// ---- FakeEngine ----

namespace {

JixResult Pop(std::deque<std::string>& queue, char* buffer, uint32_t size)
{
    if (queue.empty())
        return RVAL_EMPTY;
    std::strncpy(buffer, queue.front().c_str(), size);
    buffer[size - 1] = '\0';
    queue.pop_front();
    return RVAL_OK;
}

}  // namespace

FakeEngine::FakeEngine() { config.jobLaneCount = 1; }

JixResult FakeEngine::GetLogMessage(char* buffer, uint32_t size) { return Pop(logMessages, buffer, size); }

JixResult FakeEngine::GetEngineMessage(char* buffer, uint32_t size)
{
    ++engineMessageCalls;
    return Pop(engineMessages, buffer, size);
}

const PrinterConfig* FakeEngine::GetPrinterConfig()
{
    ++printerConfigCalls;
    return hasConfig ? &config : nullptr;
}

JixResult FakeEngine::QueryStatus(uint32_t, uint32_t, void* buffer, uint32_t size)
{
    ++queryStatusCalls;
    if (queryStatusResult == RVAL_OK)
        std::memset(buffer, 0, size);
    return queryStatusResult;
}

JixResult FakeEngine::StopPrintEngine(uint32_t mode)
{
    stopPrintEngineModes.push_back(mode);
    return RVAL_OK;
}

JixResult FakeEngine::Disconnect() { return RVAL_NO_DRIVER; }
JixResult FakeEngine::Connect() { return RVAL_NO_DRIVER; }
JixResult FakeEngine::SendCommand(const uint32_t*) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::SetHeadPower(uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::GoHome() { return RVAL_NO_DRIVER; }
JixResult FakeEngine::SetParam(uint32_t, uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::SetSignal(uint32_t, uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::LoadWaveformFile(uint32_t, uint32_t, uint32_t, const char*, uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::UpdateWaveform(uint32_t, uint32_t, const char*) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::UpdateEncoderResolution() { return RVAL_NO_DRIVER; }
JixResult FakeEngine::UpdateXOffsets() { return RVAL_NO_DRIVER; }
JixResult FakeEngine::SendMonitorCommand(uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::StartPrintEngine(uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::MoveStepper(uint32_t, uint32_t, uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::SetParamEx(uint32_t, uint32_t, uint64_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::GetParamEx(uint32_t, uint32_t, uint64_t*) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::SendLaneCommand(const uint32_t*, const LaneOptions*) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::HaltPrintLane(uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::ReloadParamEx(uint32_t, uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::SetStringEx(uint32_t, uint32_t, const char*, uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::GetStringEx(uint32_t, uint32_t, char*, uint32_t, uint32_t) { return RVAL_NO_DRIVER; }
JixResult FakeEngine::EepromControl(uint32_t, EepromControlBlock*) { return RVAL_NO_DRIVER; }
uint32_t FakeEngine::MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja)
{
    return EngineAddress(pcc, hdc, head, ja);
}
JixResult FakeEngine::SendLaneFile(const uint32_t*, const char16_t*, uint32_t, const LaneOptions*)
{
    return RVAL_NO_DRIVER;
}
JixResult FakeEngine::SendMessage(const uint32_t*, uint32_t) { return RVAL_NO_DRIVER; }

ScopedEngine::ScopedEngine(bool connected)
    : engine_(std::make_shared<FakeEngine>()), previous_(JixInstallBackend(engine_))
{
    SetConnected(connected);
}

ScopedEngine::~ScopedEngine()
{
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
    if (log->LineCount() == 0)
        return {};
    return log->toPlainText().split('\n');
}

QColor LogLineColor(const RichEditCtrlWithMenu* log, int line)
{
    const QTextBlock block = log->document()->findBlockByNumber(line);
    if (!block.isValid() || block.begin().atEnd())
        return {};
    return block.begin().fragment().charFormat().foreground().color();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) { return QTest::qWaitFor(condition, timeoutMs); }
