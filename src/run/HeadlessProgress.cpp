#include "run/HeadlessProgress.h"

HeadlessProgress::HeadlessProgress(int lane, std::chrono::milliseconds interval) : lane_(lane), interval_(interval) {}

std::optional<std::string> HeadlessProgress::Look(const EngineProgress& progress, Clock::time_point now)
{
    if (!progress.hasStatus)
        return std::nullopt;
    const int32_t count = lane_ == 2 ? progress.printCount2 : progress.printCount1;
    if (!started_) {
        started_ = true;
        firstCount_ = count;
        shownToGo_ = progress.documentsToGo;
        return std::nullopt;
    }
    // The engine starts its count again on a new connection.
    if (count < firstCount_)
        firstCount_ = 0;
    const int64_t printed = int64_t{count} - firstCount_;
    const int32_t toGo = progress.documentsToGo;
    if (printed == shownPrinted_ && toGo == shownToGo_)
        return std::nullopt;
    if (shownAt_ && now - *shownAt_ < interval_)
        return std::nullopt;
    shownAt_ = now;
    shownPrinted_ = printed;
    shownToGo_ = toGo;
    return Text(printed, toGo);
}

std::optional<std::string> HeadlessProgress::Last(const EngineProgress& progress)
{
    if (!started_ || !progress.hasStatus)
        return std::nullopt;
    const int32_t count = lane_ == 2 ? progress.printCount2 : progress.printCount1;
    if (count < firstCount_)
        firstCount_ = 0;
    shownPrinted_ = int64_t{count} - firstCount_;
    shownToGo_ = progress.documentsToGo;
    return Text(shownPrinted_, shownToGo_);
}

std::string HeadlessProgress::Text(int64_t printed, int32_t toGo) const
{
    return "Progress: lane " + std::to_string(lane_) + ": " + std::to_string(printed) + " document" +
           (printed == 1 ? "" : "s") + " printed, " + std::to_string(toGo) + " to go";
}
