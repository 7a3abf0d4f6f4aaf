#include "engine/host/HostRings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kReadOffset = 64;  // the reader's half of a ring's control: a cache line of its own

template <typename T>
std::atomic_ref<T> Shared(char* at)
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(at));
}

}  // namespace

struct HostRings::Ring {
    char* control;
    char* bytes;
    std::atomic_ref<uint64_t> written() const { return Shared<uint64_t>(control); }
    std::atomic_ref<uint32_t> readerWaits() const { return Shared<uint32_t>(control + 8); }
    std::atomic_ref<uint64_t> read() const { return Shared<uint64_t>(control + kReadOffset); }
    std::atomic_ref<uint32_t> writerWaits() const { return Shared<uint32_t>(control + kReadOffset + 8); }
};

int HostRings::Make(std::string& why)
{
    const int fd = memfd_create("probix-calls", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        why = std::string("memfd_create: ") + std::strerror(errno);
        return -1;
    }
    // Sealed at its size: neither side can take a page from under the other.
    if (ftruncate(fd, static_cast<off_t>(kAreaSize)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        why = std::string("the rings' area: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<HostRings> HostRings::Map(int fd, bool maker, std::string& why)
{
    struct stat st {};
    const int seals = fcntl(fd, F_GET_SEALS);
    if (fstat(fd, &st) != 0 || seals < 0 || (seals & F_SEAL_SHRINK) == 0 ||
        static_cast<uint64_t>(st.st_size) != kAreaSize) {
        close(fd);
        why = "an area of rings that is not one";
        return nullptr;
    }
    void* memory = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    close(fd);
    if (memory == MAP_FAILED) {
        why = std::string("an area of rings that does not map: ") + std::strerror(error);
        return nullptr;
    }
    return std::unique_ptr<HostRings>(new HostRings(static_cast<char*>(memory), maker));
}

HostRings::HostRings(char* area, bool maker) : area_(area), maker_(maker) {}

HostRings::~HostRings() { munmap(area_, kAreaSize); }

HostRings::Ring HostRings::Out() const
{
    const size_t index = maker_ ? 0 : 1;
    return Ring{area_ + index * kControlSize, area_ + 2 * kControlSize + index * kCapacity};
}

HostRings::Ring HostRings::In() const
{
    const size_t index = maker_ ? 1 : 0;
    return Ring{area_ + index * kControlSize, area_ + 2 * kControlSize + index * kCapacity};
}

long HostRings::Write(const char* data, size_t size)
{
    const Ring ring = Out();
    const uint64_t peerRead = ring.read().load(std::memory_order_acquire);
    if (peerRead < peerRead_ || peerRead > written_)
        return -1;
    peerRead_ = peerRead;
    const size_t room = kCapacity - static_cast<size_t>(written_ - peerRead);
    const size_t n = std::min(room, size);
    if (n == 0)
        return 0;
    const size_t at = static_cast<size_t>(written_ % kCapacity);
    const size_t first = std::min(n, kCapacity - at);
    std::memcpy(ring.bytes + at, data, first);
    std::memcpy(ring.bytes, data + first, n - first);
    written_ += n;
    // Sequentially consistent: the flag read after it (PeerWantsData) sees
    // a sleeper that did not see these bytes.
    ring.written().store(written_, std::memory_order_seq_cst);
    return static_cast<long>(n);
}

long HostRings::Read(char* into, size_t size)
{
    const Ring ring = In();
    const uint64_t written = ring.written().load(std::memory_order_acquire);
    if (written < read_ || written - read_ > kCapacity)
        return -1;
    const size_t n = std::min(static_cast<size_t>(written - read_), size);
    if (n == 0)
        return 0;
    const size_t at = static_cast<size_t>(read_ % kCapacity);
    const size_t first = std::min(n, kCapacity - at);
    std::memcpy(into, ring.bytes + at, first);
    std::memcpy(into + first, ring.bytes, n - first);
    read_ += n;
    ring.read().store(read_, std::memory_order_seq_cst);
    return static_cast<long>(n);
}

bool HostRings::Readable() const { return In().written().load(std::memory_order_seq_cst) != read_; }

bool HostRings::Writable() const
{
    const uint64_t peerRead = Out().read().load(std::memory_order_seq_cst);
    return peerRead < peerRead_ || peerRead > written_ || written_ - peerRead < kCapacity;
}

void HostRings::WantData(bool on) { In().readerWaits().store(on ? 1u : 0u, std::memory_order_seq_cst); }

void HostRings::WantRoom(bool on) { Out().writerWaits().store(on ? 1u : 0u, std::memory_order_seq_cst); }

bool HostRings::PeerWantsData()
{
    const auto waits = Out().readerWaits();
    return waits.load(std::memory_order_seq_cst) != 0 && waits.exchange(0, std::memory_order_seq_cst) != 0;
}

bool HostRings::PeerWantsRoom()
{
    const auto waits = In().writerWaits();
    return waits.load(std::memory_order_seq_cst) != 0 && waits.exchange(0, std::memory_order_seq_cst) != 0;
}
