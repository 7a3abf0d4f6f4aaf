// One end of a stream of frames (HostWire.h) over file descriptors: a socket,
// or a pair of pipes; on this machine, a socket and rings in shared memory
// (HostRings.h) that the frames go through.
//
// Every wait is bounded: a send or a receive gives up at its deadline, when
// one of its wake descriptors becomes readable (an interrupt, the end of the
// link), or when the other end has gone. The descriptors are non-blocking;
// a receive may first look again for a short while before it sleeps, which
// spares a wake-up when the other side answers at once.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/host/HostRings.h"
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
    // From now on the frames go through the rings of the area `fd` (taken;
    // HostRings::Make made it, `maker` on this side); the socket carries
    // only the bells, the descriptors and the end. False with `why` when
    // the area is not one or this is no socket.
    bool UseRings(int fd, bool maker, std::string& why);
    bool usesRings() const { return rings_ != nullptr; }

    const std::string& problem() const { return problem_; }
    int inFd() const { return in_; }
    int outFd() const { return out_; }

private:
    // Waits for `events` on `fd`; Ok when they came.
    Io WaitFor(int fd, short events, const Wait& wait);
    // Waits until bytes come (`data`) or room is made in the rings; Ok when
    // they have, Closed once the other side has gone and nothing is left.
    Io WaitForRings(bool data, const Wait& wait);
    Io WaitToRead(const Wait& wait) { return rings_ ? WaitForRings(true, wait) : WaitFor(in_, POLLIN, wait); }
    // Reads what is there: Ok with `got` > 0, TimedOut when nothing is, or
    // an end. Descriptors that come are kept for the frames they belong to.
    Io ReadInto(char* into, size_t want, size_t& got);
    Io ReadStream(char* into, size_t want, size_t& got);
    // Takes the bells (and any descriptors) the socket holds.
    Io DrainSocket();
    // Wakes the other side, which sleeps on the socket.
    void Bell();
    Io SendToRings(const Wait& wait, int descriptor);
    // What a write to out_ that failed (errno) leaves: Ok to write again
    // (interrupted, or room has come), or how the send ends.
    Io AfterFailedWrite(const Wait& wait);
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
    std::unique_ptr<HostRings> rings_;
    bool peerClosed_ = false;  // the socket has ended (rings: what is left in them is still read)
};
