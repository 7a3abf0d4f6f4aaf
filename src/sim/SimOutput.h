// What the simulated system "prints": with an output folder configured,
// every printed document becomes one PNG per plane, so engineers see what
// would have reached the paper; with a feedback file configured, card prints
// are recorded for the card print-and-compare test.
//
// Each file is written whole (OutputFile.h): a page that cannot be written
// (a full disk, a page too large to hold) is reported as an output failure,
// one "***" line per page, which fails the run that printed it.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct SimConfig;
class SimNozzles;

class SimOutput {
public:
    // One piece of a document's plane, placed at x, y of the page.
    struct Part {
        uint32_t plane = 1;
        uint32_t x = 0;
        uint32_t y = 0;
        QImage image;  // 8-bit grey, 255 = no ink
        // The size the command gives, for an image that could not be
        // decoded (null): its page is not written, and says so.
        uint64_t width = 0;
        uint64_t height = 0;
    };

    // Pages of more pixels than this are not written.
    static constexpr uint64_t kMaxPagePixels = 512ull << 20;

    // Pixels packed as the engine receives them (rows from the top, each row
    // starting on a new word, the leftmost pixel in the most significant
    // bits) turned into grey levels: no ink white, full ink black. A null
    // image when it would be too large to keep.
    static QImage DecodePixels(const uint32_t* words, uint32_t width, uint32_t height, uint32_t bpp);

    // Each plane's page prints through the bar's nozzles before it is written.
    SimOutput(const SimConfig& config, const SimNozzles& nozzles);

    bool Enabled() const { return !folder_.isEmpty(); }

    // Writes "<name>_plane<p>.png" for every plane of the parts; a page
    // that cannot be written is reported (ReportOutputFailure).
    void WriteDocument(const std::string& name, const std::vector<Part>& parts);

    // Feedback of card prints: Start begins a new record, Add appends one
    // print, Finish writes the file and begins again.
    void FeedbackStart();
    void FeedbackAdd(const std::string& line);
    void FeedbackFinish();

private:
    QString folder_;
    QString feedbackPath_;
    const SimNozzles& nozzles_;
    std::mutex feedbackLock_;  // guards feedback_
    std::string feedback_;
    bool folderMade_ = false;  // written by the lane workers under writeLock_
    std::mutex writeLock_;     // one document written at a time
};
