// The session recording (--replay FILE): any file is taken or refused with a
// message that names its line; every call of a taken one comes back from
// its line (its blocks unpacked then) and is replayed against an engine
// that reads each buffer it is given as far as the buffer's header says, so
// a recording whose buffers do not hold what their headers claim shows as a
// read past the end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "engine/EngineCodes.h"
#include "engine/JixBackend.h"
#include "engine/SessionRecording.h"
#include "engine/SessionReplay.h"

namespace {

volatile uint32_t g_sink;

void ReadWords(const uint32_t* words, uint64_t count)
{
    uint32_t sum = 0;
    for (uint64_t i = 0; i < count; ++i)
        sum += words[i];
    g_sink = sum;
}

// What the engine reads of the arguments: by default nothing but the
// numbers; a command buffer as far as its header counts, message words as
// far as their count, a path up to its end.
template <JixOp op>
struct Touch {
    template <typename... A>
    void operator()(const A&...) const
    {
    }
};
template <>
struct Touch<JixOp::SendCommand> {
    void operator()(const uint32_t* b) const
    {
        if (b != nullptr)
            ReadWords(b, uint64_t{b[1]} + 2);
    }
};
template <>
struct Touch<JixOp::SendLaneCommand> {
    void operator()(const uint32_t* b, const LaneOptions*) const { Touch<JixOp::SendCommand>{}(b); }
};
template <>
struct Touch<JixOp::SendLaneFile> {
    void operator()(const uint32_t* b, const char16_t* path, uint32_t, const LaneOptions*) const
    {
        Touch<JixOp::SendCommand>{}(b);
        while (path != nullptr && *path != 0)
            ++path;
    }
};
template <>
struct Touch<JixOp::SendMessage> {
    void operator()(const uint32_t* words, uint32_t count) const
    {
        if (words != nullptr)
            ReadWords(words, count);
    }
};

// Answers every operation as an engine that is not there would, after
// reading what it was given.
class ReadingEngine final : public JixBackend {
public:
#define PROBIX_FUZZ_METHOD(Result, Name, Params, Args, Use, Unanswered) \
    Result Name Params override                                         \
    {                                                                   \
        Touch<JixOp::Name>{} Args;                                      \
        [[maybe_unused]] const JixResult unanswered = RVAL_OK;          \
        return Unanswered;                                              \
    }
    PROBIX_JIX_OPERATIONS(PROBIX_FUZZ_METHOD)
#undef PROBIX_FUZZ_METHOD
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const std::optional<SessionRecording> recording =
        ParseSessionRecording(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (!recording) {
        fuzz::Require(error.rfind("line ", 0) == 0, "a refused recording names its line");
        return 0;
    }
    fuzz::Require(error.empty(), "a taken recording has no error");
    ReadingEngine engine;
    const std::atomic<bool> stop{false};
    SessionReplay replay(engine, stop);
    std::vector<SessionReplay::Difference> differences;
    for (size_t i = 0; i < recording->CallCount(); ++i) {
        RecordedCall call;
        fuzz::Require(recording->Call(i, call, error), "a call of a taken recording comes back from its line");
        if (call.hasCmd && !call.cmdNull && !call.cut && call.op != JixOp::SendMessage) {
            // What an engine reads of a command buffer: the header's count of words.
            fuzz::Require(call.words.size() >= 2 && uint64_t{call.words[1]} + 2 == call.words.size(),
                          "a command buffer holds the words its header counts");
        }
        replay.Replay(call, differences);
    }
    replay.Finish(differences);
    return 0;
}
