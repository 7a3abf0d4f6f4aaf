#include "run/StateWaitWatch.h"

namespace {

// "10 s", or "300 ms" below a second.
std::string Span(std::chrono::milliseconds span)
{
    if (span < std::chrono::seconds(1))
        return std::to_string(span.count()) + " ms";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

std::string StateNow(const EngineProgress& progress)
{
    return progress.hasStatus ? PrinterStateName(progress.printerState) : "without a printer status";
}

}  // namespace

StateWaitWatch::StateWaitWatch(std::chrono::milliseconds limit, std::chrono::milliseconds stallLimit)
    : limit_(limit), stallLimit_(PrintWatch::StallLimit(limit, stallLimit))
{
}

std::optional<std::string> StateWaitWatch::Look(const std::optional<TPrintThread::StateWait>& wait,
                                                const EngineProgress& progress, Clock::time_point now)
{
    if (!wait) {
        number_.reset();
        return std::nullopt;
    }
    if (number_ != wait->number) {
        number_ = wait->number;
        started_ = lastProgress_ = now;
    } else if (progress.AdvancedSince(last_)) {
        lastProgress_ = now;
    }
    last_ = progress;

    const std::string waits = std::string("The script waits for the printer to be ") + PrinterStateName(wait->state);
    if (now - started_ >= limit_)
        return waits + "; it is " + StateNow(progress) + " after " + Span(limit_) + ", the run's wait limit";
    if (now - lastProgress_ >= stallLimit_)
        return waits + "; it stays " + StateNow(progress) + " and the engine made no progress for " +
               Span(stallLimit_);
    return std::nullopt;
}
