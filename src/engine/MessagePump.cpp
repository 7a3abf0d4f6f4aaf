#include "engine/MessagePump.h"

#include "base/LogBase.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"

namespace {

// A limit of 0, or a negative one other than kAll, moves nothing.
bool Below(int count, int limit) { return limit == MessagePump::kAll || count < limit; }

}  // namespace

MessagePump::Result MessagePump::Pump(Printer& printer, Limits limits)
{
    Result result;
    int lines = 0;
    // Each line reaches the sink before the log can write a later one
    // straight to its own line sink.
    const CLogBase::Deliver deliver = [](const char* line, void* sink) { (*static_cast<Sink*>(sink))(line); };
    for (; Below(lines, limits.logLines); ++lines) {
        if (CLogBase::Instance().MoveLine(deliver, &sink_) == CLogBase::Take::Nothing)
            break;
        ++result.moved;
    }
    result.limited = !Below(lines, limits.logLines);

    char message[JIX_MESSAGE_SIZE];
    auto fetch = [&](JixResult (*get)(char*, uint32_t), int limit, const Sink& watch) {
        for (int count = 0;; ++count) {
            if (!Below(count, limit)) {
                result.limited = true;
                break;
            }
            message[0] = '\0';
            if (get(message, sizeof message) != RVAL_OK)
                break;
            // The engine's text need not end inside the buffer.
            message[sizeof message - 1] = '\0';
            sink_(message);
            if (watch)
                watch(message);
            ++result.moved;
        }
    };
    fetch(JixGetLogMessage, limits.libraryMessages, Sink{});

    if (printer.connected.load()) {
        // A busy engine gets no further calls.
        if ((JixIsBusy() & 0xFF) != 0) {
            result.engineBusy = true;
            return result;
        }
        fetch(JixGetEngineMessage, limits.engineMessages, engineWords_);
    }
    return result;
}
