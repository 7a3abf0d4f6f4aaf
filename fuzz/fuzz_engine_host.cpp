// The engine host's stream reader, on both sides:
//   fuzz_engine_host  the host's: the bytes come as the program's stream to
//                     a host serving a quiet engine (every call answered,
//                     records of zeros); it must never crash, hang or leak,
//                     whatever frames and calls they hold.
//   fuzz_engine_link  the program's: the bytes come as a host's stream, and
//                     again as a host on this machine writes them into a
//                     calling thread's rings in shared memory; each frame is
//                     read as the program reads it (greeting, engine's
//                     answer, log lines, fault report, the reply of its
//                     operation into the program's buffers).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/JixBackend.h"
#include "engine/host/EngineHostServer.h"
#include "engine/host/HostCallCodec.h"
#include "engine/host/HostChannel.h"
#include "engine/host/HostRings.h"
#include "engine/host/HostWire.h"

namespace {

// Answers every call at once: 0, or a record of zeros.
class QuietEngine final : public JixBackend {
public:
#define PROBIX_FUZZ_QUIET(Result, Name, Params, Args, Use, Unanswered) \
    Result Name Params override                                      \
    {                                                                 \
        JixIgnoreArguments Args;                                      \
        return Answer<Result>();                                      \
    }
    PROBIX_JIX_OPERATIONS(PROBIX_FUZZ_QUIET)
#undef PROBIX_FUZZ_QUIET

private:
    template <typename R>
    R Answer()
    {
        if constexpr (std::is_pointer_v<R>) {
            static thread_local std::remove_cv_t<std::remove_pointer_t<R>> record{};
            return &record;
        } else if constexpr (!std::is_void_v<R>) {
            return R{};
        }
    }
};

// Writes `data` to one end of a socket pair and ends its writing; drains
// what comes back so that the other side never waits to write.
void Feed(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
}

#ifdef PROBIX_FUZZ_HOST_SIDE
// What the host answers: read and dropped, so that it never waits on a full
// stream.
void Drain(int fd)
{
    char sink[65536];
    while (read(fd, sink, sizeof sink) > 0) {
    }
}
#endif

}  // namespace

#ifdef PROBIX_FUZZ_HOST_SIDE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    std::thread drain([fd = pair[0]] { Drain(fd); });
    {
        EngineHostServer::Settings settings;
        settings.endProcess = false;
        EngineHostServer server(
            pair[1], pair[1],
            [](const std::string& engine, const std::string&, std::string& error,
               std::vector<std::string>&) -> std::shared_ptr<JixBackend> {
                if (engine == "refuse") {
                    error = "refused";
                    return nullptr;
                }
                return std::make_shared<QuietEngine>();
            },
            settings);
        Feed(pair[0], data, size);
        server.Run();
    }  // the server closes its end: the drain ends
    drain.join();
    close(pair[0]);
    return 0;
}

#else

namespace {

// Reads frames as the program reads a host's, until the channel ends.
void ReadAsTheProgram(HostChannel& channel)
{
    HostWire::InFrame frame;
    std::string text, version;
    uint64_t present = 0;
    HostWire::FaultReport fault;
    while (channel.Receive(frame, HostChannel::Wait{}) == HostChannel::Io::Ok) {
        switch (frame.header.kind) {
        case HostWire::FrameKind::Greeting:
            HostWire::CheckGreeting(frame, version);
            break;
        case HostWire::FrameKind::Ready:
            HostWire::ReadReady(frame, present);
            break;
        case HostWire::FrameKind::Refused:
        case HostWire::FrameKind::Log:
            HostWire::ReadText(frame, text);
            break;
        case HostWire::FrameKind::Fault:
            HostWire::ReadFault(frame, fault);
            break;
        case HostWire::FrameKind::Reply: {
            if (frame.header.op >= kJixOperationCount)
                break;
            HostWire::ByteReader in(frame.bytes(), frame.size());
            if (frame.header.tag == HostWire::kReplyRefused)
                HostWire::ReadText(frame, text);
            else
                HostCallCodec::DecodeAnyReply(static_cast<JixOp>(frame.header.op), in);
            break;
        }
        default:
            break;
        }
    }
}

// The bytes as a host on this machine writes them into a calling thread's
// rings, then its end of the socket closes.
void ThroughRings(const uint8_t* data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    std::string why;
    const int area = HostRings::Make(why);
    if (area < 0) {
        close(pair[0]);
        close(pair[1]);
        return;
    }
    std::unique_ptr<HostRings> host = HostRings::Map(dup(area), false, why);
    HostChannel channel(pair[0], pair[0]);
    if (!host || !channel.UseRings(area, true, why)) {
        close(pair[1]);
        return;
    }
    std::atomic<bool> stopped{false};
    std::thread writer([&, hostEnd = pair[1]] {
        size_t done = 0;
        while (done < size && !stopped.load()) {
            const long n = host->Write(reinterpret_cast<const char*>(data) + done, size - done);
            if (n < 0)
                break;
            done += static_cast<size_t>(n);
            if (host->PeerWantsData()) {
                const char bell = 0;
                send(hostEnd, &bell, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            if (n == 0)
                std::this_thread::yield();  // the reader makes room, or has stopped
        }
        close(hostEnd);
    });
    ReadAsTheProgram(channel);
    stopped = true;
    writer.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    Feed(pair[1], data, size);
    close(pair[1]);
    {
        HostChannel channel(pair[0], pair[0]);
        ReadAsTheProgram(channel);
    }
    ThroughRings(data, size);
    return 0;
}

#endif
