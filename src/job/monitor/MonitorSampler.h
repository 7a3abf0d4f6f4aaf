// What the Monitor page plots and a headless run's monitor file records:
// one sample per tick, taken from the printer status record the tick already
// read and at most one head status query of the chosen PCC and head.
//
// No widgets: the Monitor page and the headless monitor writer share it, and
// tests drive it against the simulated engine. One sampler belongs to one
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/OutputFile.h"

struct PrinterStatus;

struct MonitorSample {
    static constexpr int kLanes = 2;
    static constexpr int kTemperatures = 4;
    static constexpr int kSupplies = 4;  // the first raw voltage channels of the head status

    double timeS = 0;                               // seconds since the sampler's start
    std::array<int64_t, kLanes> printed{};          // documents printed per lane (the print counts)
    std::array<double, kLanes> printedPerS{};       // per second over the last kRateSpanS
    int64_t docsToGo = 0;                           // documents sent and not yet printed, all lanes
    bool hasHead = false;                           // the head status query answered
    uint32_t pcc = 0;                               // the head it asked for, counted from 1
    uint32_t hdc = 0;
    std::array<double, kTemperatures> tempC{};      // the head's four temperature readings, degrees Celsius
    double headVoltageV = 0;                        // the head voltage as the engine reports it
    std::array<double, kSupplies> suppliesV{};      // raw voltage channels 1-4 in volts (0: no reading)
};

class MonitorSampler {
public:
    // The rate is taken over up to this span: documents come one at a time,
    // and a rate from one tick to the next would jump between 0 and a peak.
    static constexpr double kRateSpanS = 2.0;

    // The head whose temperatures and supplies are sampled, counted from 1.
    void SetHead(uint32_t pcc, uint32_t hdc);
    uint32_t Pcc() const { return pcc_; }
    uint32_t Hdc() const { return hdc_; }

    // One sample from the tick's printer status record (null: its query
    // failed, and there is no sample) at `timeS`; queryHead: also query the
    // head's status (the one extra engine call of the tick).
    bool Take(const PrinterStatus* status, double timeS, bool queryHead, MonitorSample& out);
    // Forgets the previous print counts: the next sample has no rate.
    void Restart() { recent_.clear(); }

    // The CSV's header line: "time_s" and columns that say what and where,
    // units in their names; and one sample's row. Both without the newline.
    std::string CsvHeader() const;
    static std::string CsvRow(const MonitorSample& sample);

    // A head, (PCC, HDC) counted from 1.
    using HeadId = std::pair<uint32_t, uint32_t>;
    // The same for samples of several heads (the choice changed while they
    // were taken): a group of head columns for each head, in the order
    // given; a row fills the group of the head it read.
    static std::string CsvHeader(const std::vector<HeadId>& heads);
    static std::string CsvRow(const MonitorSample& sample, const std::vector<HeadId>& heads);
    // The heads whose readings `samples` hold, in the order they first
    // came; `current` when they hold none.
    static std::vector<HeadId> HeadsOf(const std::deque<MonitorSample>& samples, HeadId current);

private:
    uint32_t pcc_ = 1;
    uint32_t hdc_ = 1;
    struct Counts {
        double timeS;
        std::array<int64_t, MonitorSample::kLanes> printed;
    };
    std::deque<Counts> recent_;  // the samples of the last kRateSpanS, oldest first
};

// Samples kept for a window of time: the oldest go once they are older than
// the longest window.
class MonitorHistory {
public:
    explicit MonitorHistory(double keepS) : keepS_(keepS) {}
    void Add(const MonitorSample& sample);
    void Clear() { samples_.clear(); }
    const std::deque<MonitorSample>& Samples() const { return samples_; }

private:
    double keepS_;
    std::deque<MonitorSample> samples_;
};

// A CSV file of samples, written as they come, each row reaching the file
// at once, so a run that ends badly still leaves every row it sampled. A
// FIFO or a device is written as a stream (StreamFile). Every write and the
// final sync are checked.
class MonitorCsvFile {
public:
    MonitorCsvFile();
    ~MonitorCsvFile();
    MonitorCsvFile(const MonitorCsvFile&) = delete;
    MonitorCsvFile& operator=(const MonitorCsvFile&) = delete;

    // Creates (truncates) the file and writes the header. False with a
    // message naming the file in `error` when it cannot.
    bool Open(const std::string& path, const std::string& header, std::string& error);
    bool Write(const MonitorSample& sample);
    // Syncs and closes; false when anything failed on the way (Error()).
    bool Close();
    bool IsOpen() const { return file_ != nullptr; }
    // "cannot write FILE: No space left on device"; empty while all went well.
    std::string Error() const;

private:
    std::unique_ptr<StreamFile> file_;
    std::string error_;  // kept once the file is closed
};
