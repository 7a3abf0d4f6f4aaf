#include "run/RunSummary.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>
#include <new>

#include <json/json.h>

#include "base/OutputFailures.h"
#include "engine/CallTally.h"
#include "engine/JixBackend.h"
#include "run/JUnitReport.h"
#include "run/RunSignals.h"

namespace {

// Whether `text` starts with `pattern`, where '9' stands for any digit.
bool StartsLike(std::string_view text, std::string_view pattern)
{
    if (text.size() < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

// The summary keeps a line's text only: without the log's stamp
// ("14-12-2026 17:30:00.123 ") and without the clock time the library's and
// the engine's messages start with ("17:30:00.123 ", "17:30:00 ").
std::string WithoutTimeStamp(std::string_view line)
{
    if (StartsLike(line, "99-99-9999 99:99:99.999 "))
        line.remove_prefix(24);
    if (StartsLike(line, "99:99:99")) {
        size_t end = 8;
        if (end < line.size() && line[end] == '.') {
            size_t digits = end + 1;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])) != 0)
                ++digits;
            if (digits > end + 1)
                end = digits;
        }
        if (end < line.size() && line[end] == ' ')
            line.remove_prefix(end + 1);
    }
    return std::string(line);
}

Json::Value Count(uint64_t n) { return Json::Value(static_cast<Json::UInt64>(n)); }

Json::Value PathOrNull(const std::string& path) { return path.empty() ? Json::Value::null : Json::Value(path); }

std::tm LocalTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// "2026-12-14T17:40:02", the local time to the second.
std::string LocalSecond(const std::tm& local)
{
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "2026-12-14T17:40:02.115+01:00": ISO 8601, local time with milliseconds
// and the offset from UTC, "+00:00" for UTC too.
std::string IsoLocalTime(std::chrono::system_clock::time_point when)
{
    const std::tm local = LocalTime(when);
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000);
    const long offset = local.tm_gmtoff / 60;
    const long hours = std::labs(offset) / 60, minutes = std::labs(offset) % 60;
    char text[48];
    std::snprintf(text, sizeof text, ".%03ld%c%02ld:%02ld", millis, offset < 0 ? '-' : '+', hours, minutes);
    return LocalSecond(local) + text;
}

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Version v as v / 100 with two decimals: "4.05" for 405 (which the Status
// page shows as 4.5).
std::string EngineVersionText(int32_t version)
{
    const int64_t v = version;
    const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
    const uint64_t hundredths = magnitude % 100;
    return std::string(v < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + (hundredths < 10 ? "0" : "") +
           std::to_string(hundredths);
}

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
        if (kept_.size() >= kKeptErrors)
            return;
        try {
            kept_.push_back(WithoutTimeStamp(text));
        } catch (const std::bad_alloc&) {
            // Counted all the same; the line itself went to standard output.
        }
    }

    struct Seen {
        uint64_t errors = 0;
        uint64_t scriptErrors = 0;
        std::vector<std::string> kept;
    };
    // Copies everything under one lock, so the counts and the texts belong to the same moment.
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

// What both reports say, at one moment.
struct RunSummary::Facts {
    std::optional<int> exitCode;
    std::string reason;
    CallTally::Counts counts;
    LineTee::Seen lines;
    std::vector<OutputFailure> outputs;
    double seconds = 0;
};

RunSummary::RunSummary(const AppOptions& options)
    : options_(options), started_(std::chrono::system_clock::now()), startedClock_(std::chrono::steady_clock::now())
{
}

// Defined here because destroying tee_ needs the complete LineTee, which the header only declares.
RunSummary::~RunSummary() = default;

bool RunSummary::Begin(std::string& error)
{
    std::vector<std::string> paths;
    for (const std::string& path : {options_.summaryFile, options_.junitFile})
        if (!path.empty())
            paths.push_back(path);
    // Every lock first: a second run is refused before it writes anything.
    for (const std::string& path : paths) {
        std::unique_ptr<OutputLock> lock = OutputLock::Take(path, error);
        if (!lock) {
            locks_.clear();
            return false;
        }
        locks_.push_back(std::move(lock));
    }
    // A stream has no earlier content to take the place of: it gets the
    // final report only.
    for (const std::string& path : paths) {
        if (KindOfOutput(path) != OutputKind::Stream && !WriteWholeFile(path, Text(path, std::nullopt), error)) {
            locks_.clear();
            return false;
        }
    }
    return true;
}

void RunSummary::WatchEngine()
{
    tally_ = CallTally::Installed();
}

LogLineSink& RunSummary::Tee(LogLineSink& out)
{
    // Only the first call's `out` is used; later calls return the same tee whatever they pass.
    if (!tee_)
        tee_ = std::make_unique<LineTee>(out);
    return *tee_;
}

RunSummary::Facts RunSummary::Gather(std::optional<int> exitCode) const
{
    Facts facts;
    facts.exitCode = exitCode;
    facts.counts = tally_ ? tally_->Now() : CallTally::Counts{};
    facts.lines = tee_ ? tee_->Now() : LineTee::Seen{};
    facts.outputs = OutputFailures();
    facts.seconds =
        std::chrono::duration<double>(ended_.value_or(std::chrono::steady_clock::now()) - startedClock_).count();

    uint64_t unprinted = 0;
    for (uint32_t i = 0; i < CallTally::kLanes; ++i)
        unprinted += facts.counts.sent[i] - std::min(facts.counts.sent[i], facts.counts.prints[i]);

    // The first that holds names the run's end.
    std::string& reason = facts.reason;
    if (!exitCode) {
        reason = "running";
    } else if (outOfMemory_) {
        reason = "out of memory";
    } else if (!facts.outputs.empty()) {
        reason = "output failed";
    } else if (interrupted_) {
        const int signal = RunSignals::First();
        reason = signal != 0 ? std::string("interrupted by ") + RunSignals::Name(signal) : "interrupted";
    } else if (!reason_.empty()) {
        reason = reason_;
    } else {
        switch (*exitCode) {
        case EXIT_OK:
            if (replay_)
                reason = "replay matched";
            else if (unprinted > 0 && facts.counts.aborts > 0)
                reason = "script aborted";  // what it dropped; everything sent after it printed
            else
                reason = "printed everything";
            break;
        case EXIT_ENGINE_FAILED: reason = "engine failed"; break;
        case EXIT_USAGE: reason = "wrong usage or a file that does not open"; break;
        case EXIT_ENGINE: reason = "engine cannot be loaded or connected"; break;
        default:
            if (replay_)
                reason = "replay differed";
            else if (facts.lines.scriptErrors > 0)
                reason = "script error";
            else if (facts.counts.refused > 0)
                reason = "engine refused a command";
            else if (unprinted > 0)
                reason = "work left unprinted";
            else
                reason = "run failed";
            break;
        }
    }
    return facts;
}

std::string RunSummary::Json(std::optional<int> exitCode) const
{
    const Facts facts = Gather(exitCode);
    const CallTally::Counts& counts = facts.counts;

    Json::Value root(Json::objectValue);
    root["schema"] = kSchema;
    root["exit"] = exitCode ? Json::Value(*exitCode) : Json::Value::null;
    root["reason"] = facts.reason;

    // A document counts as printed once the engine reported a print for it
    // on its lane.
    uint64_t sent = 0, printed = 0;
    Json::Value lanes(Json::arrayValue);
    for (uint32_t i = 0; i < CallTally::kLanes; ++i) {
        const uint64_t lanePrinted = counts.Printed(i);
        Json::Value lane(Json::objectValue);
        lane["lane"] = i + 1;
        lane["sent"] = Count(counts.sent[i]);
        lane["printed"] = Count(lanePrinted);
        lane["unprinted"] = Count(counts.sent[i] - lanePrinted);
        lanes.append(lane);
        sent += counts.sent[i];
        printed += lanePrinted;
    }

    Json::Value documents(Json::objectValue);
    documents["sent"] = Count(sent);
    documents["printed"] = Count(printed);
    documents["unprinted"] = Count(sent - printed);
    root["documents"] = documents;
    root["lanes"] = lanes;
    root["refused"] = Count(counts.refused);
    root["script_errors"] = Count(facts.lines.scriptErrors);
    root["error_lines"] = Count(facts.lines.errors);
    Json::Value errors(Json::arrayValue);
    for (const std::string& line : facts.lines.kept)
        errors.append(line);
    root["errors"] = errors;
    Json::Value outputErrors(Json::arrayValue);
    for (const OutputFailure& failure : facts.outputs) {
        Json::Value entry(Json::objectValue);
        entry["file"] = failure.path;
        entry["error"] = failure.error;
        outputErrors.append(entry);
    }
    root["output_errors"] = outputErrors;

    root["started"] = IsoLocalTime(started_);
    root["seconds"] = facts.seconds;

    Json::Value engine(Json::objectValue);
    engine["name"] = options_.engine;
    if (counts.engineVersion) {
        engine["version"] = EngineVersionText(*counts.engineVersion);
        engine["build"] = static_cast<Json::UInt>(*counts.engineBuild);
    } else {
        engine["version"] = Json::Value::null;
        engine["build"] = Json::Value::null;
    }
    engine["sim_config"] = PathOrNull(options_.simConfig);
    root["engine"] = engine;

    root["script"] = PathOrNull(options_.script);
    if (scriptLine_) {
        Json::Value line(Json::objectValue);
        line["number"] = scriptLine_->number;
        line["text"] = scriptLine_->text;
        root["script_line"] = line;
    } else {
        root["script_line"] = Json::Value::null;
    }
    root["lane"] = options_.lane;
    root["bpp"] = options_.bpp;
    root["record"] = PathOrNull(options_.recordFile);
    if (replay_) {
        Json::Value replay(Json::objectValue);
        replay["recording"] = options_.replayFile;
        replay["speed"] = options_.replaySpeed;
        replay["strict"] = options_.replayStrict;
        replay["calls"] = Count(replay_->calls);
        replay["replayed"] = Count(replay_->replayed);
        replay["differences"] = Count(replay_->differences);
        replay["moving"] = Count(replay_->moving);
        replay["version"] = replay_->version;
        replay["ended"] = replay_->ended;
        replay["cut"] = replay_->cut;
        replay["unchecked_calls"] = Count(replay_->uncheckedCalls);
        replay["unfinished_calls"] = Count(replay_->unfinishedCalls);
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

std::string RunSummary::JUnit(std::optional<int> exitCode) const
{
    const Facts facts = Gather(exitCode);
    JUnitCase c;
    if (!options_.replayFile.empty()) {
        c.className = "probix.replay";
        c.name = options_.replayFile;
    } else if (!options_.script.empty()) {
        c.className = "probix.script";
        c.name = options_.script;
    } else {
        c.className = "probix.headless";
        c.name = "headless start";
    }
    c.timestamp = LocalSecond(LocalTime(started_));
    c.seconds = facts.seconds;
    c.hostname = HostName();
    c.failed = !exitCode || *exitCode != EXIT_OK;
    c.message = facts.reason;
    c.type = exitCode ? "exit " + std::to_string(*exitCode) : "running";
    if (!exitCode)
        c.lines.push_back("The run has not finished: it is still running, or it was killed before it could say "
                          "how it ended.");
    c.lines.insert(c.lines.end(), facts.lines.kept.begin(), facts.lines.kept.end());
    if (facts.lines.errors > facts.lines.kept.size())
        c.lines.push_back("... and " + std::to_string(facts.lines.errors - facts.lines.kept.size()) +
                          " more \"***\" lines");
    for (const OutputFailure& failure : facts.outputs)
        if (std::find_if(facts.lines.kept.begin(), facts.lines.kept.end(), [&](const std::string& line) {
                return line.find(failure.error) != std::string::npos;
            }) == facts.lines.kept.end())
            c.lines.push_back("*** " + failure.error);
    c.properties = {{"exit", exitCode ? std::to_string(*exitCode) : "running"},
                    {"reason", facts.reason},
                    {"engine", options_.engine}};
    if (!options_.summaryFile.empty())
        c.properties.emplace_back("summary", options_.summaryFile);
    return JUnitXml(c);
}

std::string RunSummary::Text(const std::string& path, std::optional<int> exitCode) const
{
    return path == options_.summaryFile ? Json(exitCode) : JUnit(exitCode);
}

int RunSummary::Finish(int exitCode)
{
    struct Report {
        std::string path;
        bool stream = false;
        bool failed = false;
    };
    ended_ = std::chrono::steady_clock::now();
    std::vector<Report> reports;
    for (const std::string& path : {options_.summaryFile, options_.junitFile})
        if (!path.empty())
            reports.push_back({path, KindOfOutput(path) == OutputKind::Stream});
    auto write = [&](Report& report) {
        std::string error;
        if (WriteWholeFile(report.path, Text(report.path, exitCode), error))
            return true;
        std::fprintf(stderr, "probix: %s\n", error.c_str());
        ReportOutputFailure(report.path, error);
        report.failed = true;
        exitCode = EXIT_USAGE;
        return false;
    };
    // The regular files again while one fails, so that each names the
    // other's failure; the streams once, after them: what went to a stream
    // cannot be taken back, but a regular file can still name it.
    auto writeRegular = [&] {
        for (bool again = true; again;) {
            again = false;
            for (Report& report : reports)
                if (!report.stream && !report.failed && !write(report))
                    again = true;
        }
    };
    writeRegular();
    bool streamFailed = false;
    for (Report& report : reports)
        if (report.stream && !write(report))
            streamFailed = true;
    if (streamFailed)
        writeRegular();
    locks_.clear();
    return exitCode;
}
