#include "engine/host/HostChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kBufferSize = size_t{64} << 10;
// Read straight into the frame when this much of it is still to come.
constexpr size_t kDirectRead = size_t{32} << 10;
constexpr size_t kMaxDescriptors = 4;
// How long a receive that may look again looks at its rings without giving
// the processor away.
constexpr auto kPauseLooking = std::chrono::microseconds(3);
// Pieces per write (the kernel's UIO_MAXIOV).
constexpr size_t kMaxPieces = 1024;

void MakeNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool IsSocket(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Room for the control message that passes one descriptor.
struct DescriptorControl {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))];
};

// Makes `descriptor` travel with `message`.
void AttachDescriptor(msghdr& message, DescriptorControl& control, int descriptor)
{
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
}

}  // namespace

HostChannel::HostChannel(int inFd, int outFd)
    : in_(inFd), out_(outFd), socket_(IsSocket(inFd)), outSocket_(inFd == outFd ? socket_ : IsSocket(outFd))
{
    MakeNonBlocking(in_);
    if (out_ != in_)
        MakeNonBlocking(out_);
    // A socket is shut down in place; pipes need a pipe of their own for it.
    if (!socket_ && pipe2(shutdownPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        shutdownPipe_[0] = shutdownPipe_[1] = -1;
    buffer_.resize(kBufferSize);
}

HostChannel::~HostChannel()
{
    for (int fd : descriptors_)
        close(fd);
    close(in_);
    if (out_ != in_)
        close(out_);
    for (int fd : shutdownPipe_)
        if (fd >= 0)
            close(fd);
}

void HostChannel::Shutdown()
{
    shutDown_.store(true);
    if (socket_)
        shutdown(in_, SHUT_RDWR);
    if (shutdownPipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(shutdownPipe_[1], &byte, 1);
    }
}

HostChannel::Io HostChannel::WaitFor(int fd, short events, const Wait& wait)
{
    for (;;) {
        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = pollfd{fd, events, 0};
        fds[count++] = pollfd{shutdownPipe_[0], POLLIN, 0};  // -1 (ignored) on a socket
        for (int wake : wait.wake)
            if (wake >= 0)
                fds[count++] = pollfd{wake, POLLIN, 0};
        int timeout = -1;
        if (wait.deadline != Clock::time_point::max()) {
            const auto left = wait.deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return Io::TimedOut;
            // Rounded up: a wait never ends before its deadline.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = static_cast<int>(std::min<int64_t>(ms, 1 << 30));
        }
        const int ready = poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            problem_ = std::string("poll: ") + std::strerror(errno);
            return Io::Broken;
        }
        if (ready == 0)
            continue;  // the deadline is checked above
        if (fds[1].revents != 0 || shutDown_.load())
            return Io::Closed;
        for (nfds_t i = 2; i < count; ++i)
            if (fds[i].revents != 0)
                return Io::Interrupted;
        if (fds[0].revents != 0)
            return Io::Ok;  // ready, or an end the read or write will see
    }
}

HostChannel::Io HostChannel::ReadInto(char* into, size_t want, size_t& got)
{
    if (!rings_)
        return ReadStream(into, want, got);
    got = 0;
    const long n = rings_->Read(into, want);
    if (n < 0) {
        problem_ = "the ring of frames does not hold";
        return Io::Broken;
    }
    if (n == 0)
        return Io::TimedOut;
    if (rings_->PeerWantsRoom())
        Bell();
    got = static_cast<size_t>(n);
    return Io::Ok;
}

HostChannel::Io HostChannel::ReadStream(char* into, size_t want, size_t& got)
{
    got = 0;
    ssize_t n;
    if (socket_) {
        iovec piece{into, want};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        n = recvmsg(in_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n >= 0) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                    continue;
                const size_t fds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < fds; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    descriptors_.push_back(fd);
                }
            }
        }
    } else {
        n = read(in_, into, want);
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return Io::TimedOut;  // nothing there yet
        if (errno == ECONNRESET || errno == EPIPE)
            return Io::Closed;
        problem_ = std::string("read: ") + std::strerror(errno);
        return Io::Broken;
    }
    if (n == 0)
        return Io::Closed;
    got = static_cast<size_t>(n);
    return Io::Ok;
}

bool HostChannel::UseRings(int fd, bool maker, std::string& why)
{
    if (!socket_ || in_ != out_) {
        close(fd);
        why = "rings need a socket";
        return false;
    }
    rings_ = HostRings::Map(fd, maker, why);
    return rings_ != nullptr;
}

void HostChannel::Bell()
{
    // A socket that is full holds bells enough; one that has ended is seen
    // by the next wait.
    const char bell = 0;
    [[maybe_unused]] const ssize_t sent = send(in_, &bell, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

HostChannel::Io HostChannel::DrainSocket()
{
    char sink[256];
    for (;;) {
        size_t got = 0;
        const Io io = ReadStream(sink, sizeof sink, got);
        if (io == Io::Ok)
            continue;
        if (io == Io::TimedOut)
            return Io::Ok;
        if (io == Io::Closed) {
            peerClosed_ = true;
            return Io::Ok;
        }
        return io;
    }
}

HostChannel::Io HostChannel::WaitForRings(bool data, const Wait& wait)
{
    for (;;) {
        if (shutDown_.load())
            return Io::Closed;
        // Said before the last look: a write after it rings the bell.
        data ? rings_->WantData(true) : rings_->WantRoom(true);
        const bool ready = data ? rings_->Readable() : rings_->Writable();
        const Io waited = ready ? Io::Ok : peerClosed_ ? Io::Closed : WaitFor(in_, POLLIN, wait);
        data ? rings_->WantData(false) : rings_->WantRoom(false);
        if (ready || waited != Io::Ok)
            return waited;
        const Io drained = DrainSocket();
        if (drained != Io::Ok)
            return drained;
    }
}

HostChannel::Io HostChannel::Deliver(HostWire::InFrame& frame)
{
    HostWire::InFrame& made = assembler_.frame();
    if ((made.header.flags & HostWire::kFlagDescriptor) != 0) {
        // Through rings the descriptor came on the socket before the frame.
        if (descriptors_.empty() && rings_) {
            const Io drained = DrainSocket();
            if (drained != Io::Ok)
                return drained;
        }
        if (descriptors_.empty()) {
            problem_ = "a frame announced a descriptor that did not come with it";
            return Io::Broken;
        }
        made.descriptors.push_back(descriptors_.front());
        descriptors_.erase(descriptors_.begin());
    }
    std::swap(frame.header, made.header);
    std::swap(frame.payload, made.payload);
    std::swap(frame.descriptors, made.descriptors);
    assembler_.Next();
    return Io::Ok;
}

HostChannel::Io HostChannel::Receive(HostWire::InFrame& frame, const Wait& wait)
{
    using Status = HostWire::FrameAssembler::Status;
    frame.Clear();
    const Clock::time_point spinFrom = wait.spin.count() > 0 ? Clock::now() : Clock::time_point::min();
    const Clock::time_point spinUntil = wait.spin.count() > 0 ? spinFrom + wait.spin : spinFrom;
    const Clock::time_point pauseUntil = spinFrom + std::min<Clock::duration>(wait.spin, kPauseLooking);
    for (;;) {
        while (bufferAt_ < bufferEnd_) {
            size_t room = 0;
            char* space = assembler_.Space(room);
            if (space == nullptr) {
                problem_ = assembler_.problem();
                return Io::Broken;
            }
            const size_t n = std::min(room, bufferEnd_ - bufferAt_);
            std::memcpy(space, buffer_.data() + bufferAt_, n);
            bufferAt_ += n;
            const Status status = assembler_.Took(n);
            if (status == Status::Frame)
                return Deliver(frame);
            if (status == Status::Broken) {
                problem_ = assembler_.problem();
                return Io::Broken;
            }
        }
        // A reply or a call is seldom there the moment one looks: wait for
        // it first, unless asked to look again and again.
        if (wait.spin.count() == 0 && !readable_) {
            const Io waited = WaitToRead(wait);
            if (waited != Io::Ok)
                return waited;
        }
        size_t room = 0;
        char* space = assembler_.Space(room);
        if (space == nullptr) {
            problem_ = assembler_.problem();
            return Io::Broken;
        }
        // From rings always straight into the frame: the bytes are copied
        // once either way.
        const bool direct = room >= kDirectRead || rings_;
        size_t got = 0;
        const Io io = ReadInto(direct ? space : buffer_.data(), direct ? room : buffer_.size(), got);
        // A read that filled what it had: more is likely there at once.
        readable_ = io == Io::Ok && got == (direct ? room : buffer_.size());
        if (io == Io::Ok) {
            if (!direct) {
                bufferAt_ = 0;
                bufferEnd_ = got;
                continue;
            }
            const Status status = assembler_.Took(got);
            if (status == Status::Frame)
                return Deliver(frame);
            if (status == Status::Broken) {
                problem_ = assembler_.problem();
                return Io::Broken;
            }
            continue;
        }
        if (io != Io::TimedOut)
            return io;
        if (const Clock::time_point now = Clock::now(); now < spinUntil) {
            if (rings_ && now < pauseUntil) {
                // A look at a ring costs no system call, and the other side
                // mostly answers within a microsecond or two.
                for (int i = 0; i < 16; ++i)
                    __builtin_ia32_pause();
            } else {
                // Looking again gives the processor to whoever waits for it:
                // on a busy machine the other side, or the engine's own
                // worker, may be waiting for this very processor.
                sched_yield();
            }
            continue;
        }
        if (wait.spin.count() == 0)
            continue;  // waited above
        const Io waited = WaitToRead(wait);
        if (waited != Io::Ok)
            return waited;
    }
}

HostChannel::Io HostChannel::AfterFailedWrite(const Wait& wait)
{
    const int error = errno;
    if (error == EINTR)
        return Io::Ok;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return WaitFor(out_, POLLOUT, wait);
    if (error == EPIPE || error == ECONNRESET)
        return Io::Closed;
    problem_ = std::string("write: ") + std::strerror(error);
    return Io::Broken;
}

HostChannel::Io HostChannel::SendToRings(const Wait& wait, int descriptor)
{
    if (descriptor >= 0) {
        // Ahead of the frame, on the socket: the frame's reader finds it there.
        for (;;) {
            const char byte = 0;
            iovec piece{const_cast<char*>(&byte), 1};
            msghdr message{};
            message.msg_iov = &piece;
            message.msg_iovlen = 1;
            DescriptorControl control;
            AttachDescriptor(message, control, descriptor);
            if (sendmsg(out_, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                break;
            if (const Io io = AfterFailedWrite(wait); io != Io::Ok)
                return io;
        }
    }
    for (const iovec& piece : pieces_) {
        const char* at = static_cast<const char*>(piece.iov_base);
        size_t left = piece.iov_len;
        while (left > 0) {
            const long n = rings_->Write(at, left);
            if (n < 0) {
                problem_ = "the ring of frames does not hold";
                return Io::Broken;
            }
            if (n > 0) {
                at += n;
                left -= static_cast<size_t>(n);
                if (rings_->PeerWantsData())
                    Bell();
                continue;
            }
            const Io waited = WaitForRings(false, wait);
            if (waited != Io::Ok)
                return waited;
        }
    }
    return Io::Ok;
}

HostChannel::Io HostChannel::Send(HostWire::OutFrame& frame, const Wait& wait, int descriptor)
{
    if (descriptor >= 0 && !outSocket_) {
        problem_ = "a descriptor can pass only over a socket";
        return Io::Broken;
    }
    frame.SetFlags(descriptor >= 0 ? HostWire::kFlagDescriptor : 0);
    frame.Pieces(pieces_);
    if (rings_)
        return SendToRings(wait, descriptor);
    size_t first = 0;
    bool descriptorSent = descriptor < 0;
    while (first < pieces_.size()) {
        ssize_t n;
        const int count = static_cast<int>(std::min<size_t>(pieces_.size() - first, kMaxPieces));
        if (outSocket_) {
            msghdr message{};
            message.msg_iov = pieces_.data() + first;
            message.msg_iovlen = static_cast<size_t>(count);
            DescriptorControl control;
            if (!descriptorSent)
                AttachDescriptor(message, control, descriptor);
            n = sendmsg(out_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            n = writev(out_, pieces_.data() + first, count);
        }
        if (n < 0) {
            if (const Io io = AfterFailedWrite(wait); io != Io::Ok)
                return io;
            continue;
        }
        descriptorSent = true;
        auto left = static_cast<size_t>(n);
        while (first < pieces_.size() && left >= pieces_[first].iov_len)
            left -= pieces_[first++].iov_len;
        if (left > 0) {
            pieces_[first].iov_base = static_cast<char*>(pieces_[first].iov_base) + left;
            pieces_[first].iov_len -= left;
        }
    }
    return Io::Ok;
}
