#include "run/RunSummary.h"

#include <algorithm>
#include <cctype>

#include <QFileInfo>
#include <QSaveFile>

#include <json/json.h>

#include "engine/CallTally.h"
#include "engine/JixBackend.h"

namespace {

// Log lines start with the local time, "14-12-2026 17:30:00.123 ": the
// summary keeps the text only.
std::string WithoutTimeStamp(const char* line, size_t length)
{
    static constexpr const char* kPattern = "99-99-9999 99:99:99.999 ";
    static constexpr size_t kLength = 24;
    if (length >= kLength) {
        bool stamped = true;
        for (size_t i = 0; i < kLength && stamped; ++i)
            stamped = kPattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                         : line[i] == kPattern[i];
        if (stamped)
            return std::string(line + kLength, length - kLength);
    }
    return std::string(line, length);
}

Json::Value Count(uint64_t n) { return Json::Value(static_cast<Json::UInt64>(n)); }

}  // namespace

class RunSummary::LineTee final : public LogLineSink {
public:
    explicit LineTee(LogLineSink& out) : out_(out) {}

    void Line(const char* line, size_t length) override
    {
        out_.Line(line, length);
        const std::string_view text(line, length);
        if (text.find("***") == std::string_view::npos)
            return;
        std::lock_guard guard(lock_);
        ++errors_;
        if (text.find("*** SCRIPT ERROR") != std::string_view::npos)
            ++scriptErrors_;
        if (kept_.size() < kKeptErrors)
            kept_.push_back(WithoutTimeStamp(line, length));
    }

    struct Seen {
        uint64_t errors = 0;
        uint64_t scriptErrors = 0;
        std::vector<std::string> kept;
    };
    Seen Now() const
    {
        std::lock_guard guard(lock_);
        return Seen{errors_, scriptErrors_, kept_};
    }

private:
    LogLineSink& out_;
    mutable std::mutex lock_;  // guards the fields below
    uint64_t errors_ = 0;
    uint64_t scriptErrors_ = 0;
    std::vector<std::string> kept_;
};

RunSummary::RunSummary(const AppOptions& options)
    : options_(options), started_(QDateTime::currentDateTime()), startedClock_(std::chrono::steady_clock::now())
{
}

RunSummary::~RunSummary() = default;

bool RunSummary::CheckWritable(const std::string& path, std::string& error)
{
    const QFileInfo file(QString::fromStdString(path));
    if (file.isDir()) {
        error = "summary file " + path + " is a folder";
        return false;
    }
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
        error = "summary file " + path + ": its folder does not exist or cannot be written";
        return false;
    }
    return true;
}

void RunSummary::WatchEngine()
{
    tally_ = std::make_shared<CallTally>(JixActiveBackendShared());
    JixInstallBackend(tally_);
}

LogLineSink& RunSummary::Tee(LogLineSink& out)
{
    if (!tee_)
        tee_ = std::make_unique<LineTee>(out);
    return *tee_;
}

std::string RunSummary::Json(int exitCode) const
{
    const CallTally::Counts counts = tally_ ? tally_->Now() : CallTally::Counts{};
    const LineTee::Seen lines = tee_ ? tee_->Now() : LineTee::Seen{};

    Json::Value root(Json::objectValue);
    root["exit"] = exitCode;

    // A document counts as printed once the engine reported a print for it
    // on its lane.
    uint64_t sent = 0, printed = 0;
    Json::Value lanes(Json::arrayValue);
    for (uint32_t i = 0; i < CallTally::kLanes; ++i) {
        const uint64_t lanePrinted = std::min(counts.sent[i], counts.prints[i]);
        Json::Value lane(Json::objectValue);
        lane["lane"] = i + 1;
        lane["sent"] = Count(counts.sent[i]);
        lane["printed"] = Count(lanePrinted);
        lane["unprinted"] = Count(counts.sent[i] - lanePrinted);
        lanes.append(lane);
        sent += counts.sent[i];
        printed += lanePrinted;
    }
    const uint64_t unprinted = sent - printed;

    std::string reason = reason_;
    if (interrupted_)
        reason = "interrupted";
    else if (reason.empty()) {
        switch (exitCode) {
        case EXIT_OK: reason = replay_ ? "replay matched" : "printed everything"; break;
        case EXIT_USAGE: reason = "wrong usage or a file that does not open"; break;
        case EXIT_ENGINE: reason = "engine cannot be loaded or connected"; break;
        case EXIT_ENGINE_FAILED: reason = "engine failed during the run"; break;
        default:
            if (replay_)
                reason = "replay differed";
            else if (lines.scriptErrors > 0)
                reason = "script error";
            else if (counts.refused > 0)
                reason = "engine refused a command";
            else if (unprinted > 0)
                reason = "work left unprinted";
            else
                reason = "run failed";
            break;
        }
    }
    root["reason"] = reason;

    Json::Value documents(Json::objectValue);
    documents["sent"] = Count(sent);
    documents["printed"] = Count(printed);
    documents["unprinted"] = Count(unprinted);
    root["documents"] = documents;
    root["lanes"] = lanes;
    root["refused"] = Count(counts.refused);
    root["script_errors"] = Count(lines.scriptErrors);
    root["error_lines"] = Count(lines.errors);
    Json::Value errors(Json::arrayValue);
    for (const std::string& line : lines.kept)
        errors.append(line);
    root["errors"] = errors;

    root["started"] = started_.toOffsetFromUtc(started_.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
    root["seconds"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedClock_).count();

    Json::Value engine(Json::objectValue);
    engine["name"] = options_.engine;
    if (counts.engineVersion) {
        const int32_t v = *counts.engineVersion;
        engine["version"] = std::to_string(v / 100) + "." + (v % 100 < 10 ? "0" : "") + std::to_string(v % 100);
        engine["build"] = static_cast<Json::UInt>(*counts.engineBuild);
    } else {
        engine["version"] = Json::Value::null;
        engine["build"] = Json::Value::null;
    }
    engine["sim_config"] = options_.simConfig.empty() ? Json::Value::null : Json::Value(options_.simConfig);
    root["engine"] = engine;

    root["script"] = options_.script.empty() ? Json::Value::null : Json::Value(options_.script);
    root["lane"] = options_.lane;
    root["bpp"] = options_.bpp;
    root["record"] = options_.recordFile.empty() ? Json::Value::null : Json::Value(options_.recordFile);
    if (replay_) {
        Json::Value replay(Json::objectValue);
        replay["recording"] = options_.replayFile;
        replay["speed"] = options_.replaySpeed;
        replay["strict"] = options_.replayStrict;
        replay["calls"] = Count(replay_->calls);
        replay["replayed"] = Count(replay_->replayed);
        replay["differences"] = Count(replay_->differences);
        replay["moving"] = Count(replay_->moving);
        root["replay"] = replay;
    } else {
        root["replay"] = Json::Value::null;
    }

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    builder["precision"] = 3;  // seconds to the millisecond
    builder["precisionType"] = "decimal";
    return Json::writeString(builder, root) + "\n";
}

bool RunSummary::Write(int exitCode, std::string& error) const
{
    const std::string text = Json(exitCode);
    QSaveFile file(QString::fromStdString(options_.summaryFile));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) !=
                                                  static_cast<qint64>(text.size()) ||
        !file.commit()) {
        error = "cannot write the summary file " + options_.summaryFile + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}
