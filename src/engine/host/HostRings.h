// The frames of one calling thread's channel on this machine, through shared
// memory: two rings of bytes in one sealed memfd, one each way.
//
// A call and its reply then cost no system call while both sides are
// looking (the calling thread for its reply, the host's thread for the next
// call): each copies the frame's bytes into the other's ring and moves its
// position on. A side that stops looking says so in the ring it waits on and
// sleeps on its socket; the other side, seeing that, rings a bell (one byte
// on the socket) once it has written or read. The socket also carries the
// descriptors and shows the other side's end.
//
// Layout (offsets in bytes; every position counts bytes since the start):
//   0      ring 0 (the maker, the program, to the host): u64 written, u32 reader waits
//   64            u64 read, u32 writer waits
//   4096   ring 1 (the host to the program), as ring 0
//   8192   ring 0's bytes (kCapacity)
//   8192 + kCapacity  ring 1's bytes
//
// Neither side trusts what the other writes there: a position is read once,
// checked against the side's own and the capacity, and a ring whose
// positions do not hold is broken. Bytes are copied out before they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class HostRings {
public:
    static constexpr size_t kCapacity = size_t{128} << 10;
    static constexpr size_t kControlSize = 4096;
    static constexpr size_t kAreaSize = 2 * kControlSize + 2 * kCapacity;

    // A new area of rings (the program's side): its descriptor, or -1 with
    // `why`.
    static int Make(std::string& why);
    // Maps the area `fd` (closed here): `maker` writes ring 0 and reads
    // ring 1, the other side the reverse. Null with `why` when `fd` is not
    // an area of rings.
    static std::unique_ptr<HostRings> Map(int fd, bool maker, std::string& why);
    ~HostRings();
    HostRings(const HostRings&) = delete;
    HostRings& operator=(const HostRings&) = delete;

    // Copies up to `size` bytes into the outgoing ring: how many (0 when it
    // is full); -1 when its positions do not hold.
    long Write(const char* data, size_t size);
    // Copies up to `size` bytes out of the incoming ring: how many (0 when
    // nothing waits); -1 when its positions do not hold.
    long Read(char* into, size_t size);
    // Whether bytes wait in the incoming ring (or its positions do not
    // hold: the next Read says so).
    bool Readable() const;
    // Whether the outgoing ring has room (or does not hold).
    bool Writable() const;

    // This side is about to sleep until bytes come / room is made. After
    // WantData(true), look again before sleeping: what was written before
    // the flag was seen would ring no bell.
    void WantData(bool on);
    void WantRoom(bool on);
    // After a Write: whether the other side sleeps until bytes come (its
    // flag is taken down here: ring the bell once). After a Read: whether
    // it sleeps until room is made.
    bool PeerWantsData();
    bool PeerWantsRoom();

private:
    struct Ring;
    HostRings(char* area, bool maker);
    Ring Out() const;
    Ring In() const;

    char* area_;
    bool maker_;
    uint64_t written_ = 0;  // this side's own count of what it wrote out
    uint64_t read_ = 0;     // and of what it read in
    uint64_t peerRead_ = 0; // the other side's read position, as last seen
};
