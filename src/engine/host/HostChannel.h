// One end of a stream of frames (HostWire.h) over file descriptors: a socket,
// or a pair of pipes.
//
// Every wait is bounded: a send or a receive gives up at its deadline, when
// one of its wake descriptors becomes readable (an interrupt, the end of the
// link), or when the other end has gone. The descriptors are non-blocking;
// a receive may first look again for a short while before it sleeps, which
// spares a wake-up when the other side answers at once.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/host/HostWire.h"

class HostChannel {
public:
    using Clock = std::chrono::steady_clock;

    enum class Io {
        Ok,
        Closed,       // the other end has gone
        TimedOut,     // the deadline passed
        Interrupted,  // a wake descriptor became readable
        Broken,       // the stream cannot be read or written any more: problem() says why
    };

    struct Wait {
        Clock::time_point deadline = Clock::time_point::max();
        std::array<int, 2> wake{-1, -1};
        // Looks again for up to this long before sleeping in a receive.
        std::chrono::microseconds spin{0};
    };

    // Takes both descriptors (one for both is fine) and makes them
    // non-blocking.
    HostChannel(int inFd, int outFd);
    ~HostChannel();
    HostChannel(const HostChannel&) = delete;
    HostChannel& operator=(const HostChannel&) = delete;

    // Writes the frame whole; `descriptor` (when not -1) travels with its
    // first byte (sockets only).
    Io Send(HostWire::OutFrame& frame, const Wait& wait, int descriptor = -1);
    // Reads the next frame into `frame`.
    Io Receive(HostWire::InFrame& frame, const Wait& wait);
    // Wakes a receive or a send on another thread: they answer Closed.
    void Shutdown();

    const std::string& problem() const { return problem_; }
    int inFd() const { return in_; }
    int outFd() const { return out_; }

private:
    // Waits for `events` on `fd`; Ok when they came.
    Io WaitFor(int fd, short events, const Wait& wait);
    // Reads what is there: Ok with `got` > 0, TimedOut when nothing is, or
    // an end. Descriptors that come are kept for the frames they belong to.
    Io ReadInto(char* into, size_t want, size_t& got);
    // Hands the assembled frame over.
    Io Deliver(HostWire::InFrame& frame);

    int in_;
    int out_;
    bool socket_;     // in_ is a socket: descriptors may come
    bool outSocket_;  // out_ is a socket: written with sendmsg, never raising SIGPIPE
    int shutdownPipe_[2] = {-1, -1};  // pipes only
    std::atomic<bool> shutDown_{false};
    bool readable_ = false;  // the last read took all it could: look again before waiting
    HostWire::FrameAssembler assembler_;
    // Bytes read beyond the frame being assembled.
    std::vector<char> buffer_;
    size_t bufferAt_ = 0;
    size_t bufferEnd_ = 0;
    std::vector<int> descriptors_;  // received, not yet given to a frame
    std::vector<iovec> pieces_;
    std::string problem_;
};
