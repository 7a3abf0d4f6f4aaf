#include "job/monitor/MonitorSampler.h"

#include <algorithm>

#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/StatusRecords.h"

void MonitorSampler::SetHead(uint32_t pcc, uint32_t hdc)
{
    pcc_ = pcc;
    hdc_ = hdc;
}

bool MonitorSampler::Take(const PrinterStatus* status, double timeS, bool queryHead, MonitorSample& out)
{
    if (status == nullptr)
        return false;
    out = MonitorSample{};
    out.timeS = timeS;
    out.printed = {status->printCount1, status->printCount2};
    out.docsToGo = status->documentsToGo;
    // A count that went down (a new connection, an engine start) starts
    // the rate again rather than plotting a dive.
    bool restart = false;
    for (const Counts& c : recent_) {
        for (int lane = 0; lane < MonitorSample::kLanes; ++lane)
            restart = restart || out.printed[lane] < c.printed[lane] || timeS < c.timeS;
    }
    if (restart)
        recent_.clear();
    while (recent_.size() > 1 && recent_[1].timeS <= timeS - kRateSpanS)
        recent_.pop_front();
    if (!recent_.empty() && timeS > recent_.front().timeS) {
        const double span = timeS - recent_.front().timeS;
        for (int lane = 0; lane < MonitorSample::kLanes; ++lane)
            out.printedPerS[lane] = static_cast<double>(out.printed[lane] - recent_.front().printed[lane]) / span;
    }
    recent_.push_back({timeS, out.printed});

    if (queryHead) {
        HeadStatus head{};
        const uint32_t address = (pcc_ % 256) << 24 | (hdc_ % 256) << 16;
        if (JixQueryStatus(address, STATUS_HEAD, &head, STATUS_HEAD_SIZE) == RVAL_OK) {
            out.hasHead = true;
            out.pcc = pcc_;
            out.hdc = hdc_;
            out.tempC = {double(head.temperature1), double(head.temperature2), double(head.temperature3),
                         double(head.temperature4)};
            out.headVoltageV = head.headVoltage;
            for (int c = 0; c < MonitorSample::kSupplies; ++c)
                out.suppliesV[c] = head.rawVoltages[c] / 10.0;
        }
    }
    return true;
}

namespace {

std::string LaneColumns()
{
    std::string header = "time_s";
    for (int lane = 1; lane <= MonitorSample::kLanes; ++lane)
        header += ",lane" + std::to_string(lane) + "_printed";
    for (int lane = 1; lane <= MonitorSample::kLanes; ++lane)
        header += ",lane" + std::to_string(lane) + "_printed_per_s";
    header += ",docs_to_go";
    return header;
}

std::string HeadColumns(uint32_t pcc, uint32_t hdc)
{
    const std::string head = "pcc" + std::to_string(pcc) + "_head" + std::to_string(hdc);
    std::string header;
    for (int t = 1; t <= MonitorSample::kTemperatures; ++t)
        header += "," + head + "_temp" + std::to_string(t) + "_c";
    header += "," + head + "_voltage_v";
    for (int c = 1; c <= MonitorSample::kSupplies; ++c)
        header += "," + head + "_supply" + std::to_string(c) + "_v";
    return header;
}

std::string LaneCells(const MonitorSample& s)
{
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, "%.3f,%lld,%lld,%.3f,%.3f,%lld", s.timeS,
                                static_cast<long long>(s.printed[0]), static_cast<long long>(s.printed[1]),
                                s.printedPerS[0], s.printedPerS[1], static_cast<long long>(s.docsToGo));
    return std::string(buffer, static_cast<size_t>(n));
}

// A head that did not answer (or another head's sample) leaves its cells
// empty, not zero: a reader must not take a missing reading for a cold head.
void AddHeadCells(std::string& row, const MonitorSample& s, bool filled)
{
    char buffer[64];
    auto add = [&](double value) {
        row += ',';
        if (filled) {
            const int n = std::snprintf(buffer, sizeof buffer, "%.1f", value);
            row.append(buffer, static_cast<size_t>(n));
        }
    };
    for (double t : s.tempC)
        add(t);
    add(s.headVoltageV);
    for (double v : s.suppliesV)
        add(v);
}

}  // namespace

std::string MonitorSampler::CsvHeader() const { return LaneColumns() + HeadColumns(pcc_, hdc_); }

std::string MonitorSampler::CsvRow(const MonitorSample& s)
{
    std::string row = LaneCells(s);
    AddHeadCells(row, s, s.hasHead);
    return row;
}

std::string MonitorSampler::CsvHeader(const std::vector<HeadId>& heads)
{
    std::string header = LaneColumns();
    for (const HeadId& head : heads)
        header += HeadColumns(head.first, head.second);
    return header;
}

std::string MonitorSampler::CsvRow(const MonitorSample& s, const std::vector<HeadId>& heads)
{
    std::string row = LaneCells(s);
    for (const HeadId& head : heads)
        AddHeadCells(row, s, s.hasHead && HeadId{s.pcc, s.hdc} == head);
    return row;
}

std::vector<MonitorSampler::HeadId> MonitorSampler::HeadsOf(const std::deque<MonitorSample>& samples, HeadId current)
{
    std::vector<HeadId> heads;
    for (const MonitorSample& s : samples) {
        const HeadId head{s.pcc, s.hdc};
        if (s.hasHead && std::find(heads.begin(), heads.end(), head) == heads.end())
            heads.push_back(head);
    }
    if (heads.empty())
        heads.push_back(current);
    return heads;
}

void MonitorHistory::Add(const MonitorSample& sample)
{
    samples_.push_back(sample);
    // A sample exactly keepS_ old is kept.
    while (!samples_.empty() && samples_.front().timeS < sample.timeS - keepS_)
        samples_.pop_front();
}

MonitorCsvFile::MonitorCsvFile() = default;

MonitorCsvFile::~MonitorCsvFile() { Close(); }

bool MonitorCsvFile::Open(const std::string& path, const std::string& header, std::string& error)
{
    Close();
    error_.clear();
    file_ = StreamFile::Open(path, error);
    if (!file_)
        return false;
    if (!file_->Write(header + "\n")) {
        error = file_->Error();
        file_.reset();
        return false;
    }
    return true;
}

bool MonitorCsvFile::Write(const MonitorSample& sample)
{
    return file_ && file_->Write(MonitorSampler::CsvRow(sample) + "\n");
}

bool MonitorCsvFile::Close()
{
    if (!file_)
        return error_.empty();
    const bool ok = file_->Close();
    error_ = file_->Error();
    file_.reset();
    return ok;
}

std::string MonitorCsvFile::Error() const { return file_ ? file_->Error() : error_; }
