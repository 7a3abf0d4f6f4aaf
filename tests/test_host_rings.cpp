// A calling thread's channel on this machine through rings in shared
// memory: bytes cross the rings' ends whole, also around the end of a ring
// and in frames longer than a ring (the writer waits for room, the reader's
// bell wakes it); a descriptor passes beside them; positions the other side
// has spoilt break the ring instead of reading outside it; the other side's
// end is seen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "engine/host/HostChannel.h"
#include "engine/host/HostRings.h"
#include "engine/host/HostWire.h"

namespace {

using namespace std::chrono_literals;

struct RingPair {
    std::unique_ptr<HostRings> maker, other;
    char* view = nullptr;  // the area as a spoiling peer sees it

    RingPair()
    {
        std::string why;
        const int fd = HostRings::Make(why);
        EXPECT_GE(fd, 0) << why;
        view = static_cast<char*>(mmap(nullptr, HostRings::kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        maker = HostRings::Map(dup(fd), true, why);
        other = HostRings::Map(fd, false, why);
        EXPECT_TRUE(maker && other) << why;
    }
    ~RingPair() { munmap(view, HostRings::kAreaSize); }
};

TEST(HostRings, BytesCrossWholeAroundTheRingsEnd)
{
    RingPair rings;
    std::vector<char> out(HostRings::kCapacity * 5 / 2), in(out.size());
    std::iota(out.begin(), out.end(), 0);
    size_t written = 0, read = 0;
    // Written in steps that do not divide the ring, read as they come.
    while (read < out.size()) {
        if (written < out.size()) {
            const long n = rings.maker->Write(out.data() + written, std::min<size_t>(70001, out.size() - written));
            ASSERT_GE(n, 0);
            written += static_cast<size_t>(n);
        }
        EXPECT_LE(written - read, HostRings::kCapacity);  // a full ring takes nothing more
        const long n = rings.other->Read(in.data() + read, 50003);
        ASSERT_GE(n, 0);
        read += static_cast<size_t>(n);
    }
    EXPECT_EQ(in, out);
    EXPECT_FALSE(rings.other->Readable());
    EXPECT_EQ(rings.other->Read(in.data(), 1), 0);

    // Ring 1 runs the other way.
    const char reply[] = "reply";
    EXPECT_EQ(rings.other->Write(reply, sizeof reply), static_cast<long>(sizeof reply));
    char got[sizeof reply] = {};
    EXPECT_EQ(rings.maker->Read(got, sizeof got), static_cast<long>(sizeof reply));
    EXPECT_STREQ(got, reply);
}

TEST(HostRings, SpoiltPositionsBreakTheRing)
{
    struct Case {
        size_t at;       // the position the peer spoils, in the area
        uint64_t value;
        bool byReader;   // the program reads (ring 1's written) or writes (ring 0's read)
    };
    const Case cases[] = {
        {HostRings::kControlSize, HostRings::kCapacity + 1, true},  // more written than the ring holds
        {HostRings::kControlSize, ~uint64_t{0}, true},
        {64, 100, false},  // read beyond what was written
    };
    for (const Case& c : cases) {
        RingPair rings;
        std::memcpy(rings.view + c.at, &c.value, sizeof c.value);
        char buffer[16] = {};
        if (c.byReader)
            EXPECT_EQ(rings.maker->Read(buffer, sizeof buffer), -1) << c.value;
        else
            EXPECT_EQ(rings.maker->Write(buffer, sizeof buffer), -1) << c.value;
    }
}

// Two channels over one socket pair, through rings.
struct ChannelPair {
    std::unique_ptr<HostChannel> program, host;

    ChannelPair()
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        program = std::make_unique<HostChannel>(pair[0], pair[0]);
        host = std::make_unique<HostChannel>(pair[1], pair[1]);
        std::string why;
        const int fd = HostRings::Make(why);
        EXPECT_TRUE(host->UseRings(dup(fd), false, why)) << why;
        EXPECT_TRUE(program->UseRings(fd, true, why)) << why;
    }
};

HostChannel::Wait Within(std::chrono::seconds limit)
{
    HostChannel::Wait wait;
    wait.deadline = HostChannel::Clock::now() + limit;
    return wait;
}

TEST(HostRings, ChannelsPassLongFramesAndDescriptorsAndSeeTheEnd)
{
    ChannelPair channels;
    // Four rings long: the writer sleeps for room while the reader, asleep
    // at first, takes it bit by bit.
    std::vector<uint32_t> words(HostRings::kCapacity, 0);
    std::iota(words.begin(), words.end(), 7u);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::thread sender([&] {
        HostWire::OutFrame frame;
        frame.Begin(HostWire::FrameKind::Call, 3, 9, 11);
        frame.Put64(42);
        frame.Attach(words.data(), words.size() * 4);
        EXPECT_EQ(channels.program->Send(frame, Within(60s), pipeFds[1]), HostChannel::Io::Ok);
        HostWire::OutFrame small;
        small.Begin(HostWire::FrameKind::Call, 4, 9, 12);
        EXPECT_EQ(channels.program->Send(small, Within(60s)), HostChannel::Io::Ok);
    });
    HostWire::InFrame frame;
    ASSERT_EQ(channels.host->Receive(frame, Within(60s)), HostChannel::Io::Ok);
    sender.join();
    close(pipeFds[1]);
    EXPECT_EQ(frame.header.op, 3);
    EXPECT_EQ(frame.header.tag, 11u);
    ASSERT_EQ(frame.size(), 8 + words.size() * 4);
    EXPECT_EQ(std::memcmp(frame.bytes() + 8, words.data(), words.size() * 4), 0);
    const int passed = frame.TakeDescriptor();
    ASSERT_GE(passed, 0);
    ASSERT_EQ(write(passed, "x", 1), 1);  // the pipe's own write end
    char x = 0;
    EXPECT_EQ(read(pipeFds[0], &x, 1), 1);
    close(passed);
    close(pipeFds[0]);

    HostChannel::Wait spinning = Within(60s);
    spinning.spin = 50us;
    ASSERT_EQ(channels.host->Receive(frame, spinning), HostChannel::Io::Ok);
    EXPECT_EQ(frame.header.op, 4);

    // Nothing more comes: a deadline ends the wait, then the end of the
    // other side does.
    HostChannel::Wait brief;
    brief.deadline = HostChannel::Clock::now() + 20ms;
    EXPECT_EQ(channels.host->Receive(frame, brief), HostChannel::Io::TimedOut);
    channels.program.reset();
    EXPECT_EQ(channels.host->Receive(frame, Within(60s)), HostChannel::Io::Closed);
}

}  // namespace
