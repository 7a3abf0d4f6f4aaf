// Where command buffers' words are made: long ones in the shared command
// arena while an engine host on this machine is the engine, the rest on the
// heap; what the arena hands out is what was asked for (zeros where zeros
// were asked for, also where another buffer lay), and a host can only read it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/CommandBuffer.h"
#include "engine/CommandMemory.h"
#include "engine/Commands.h"

namespace {

using CommandMemory::Arena;

constexpr uint64_t kLongWords = 100000;  // 400 KB

bool InArena(const CommandBuffer& buffer)
{
    uint64_t offset = 0;
    return Arena::Get()->Holds(buffer.data(), buffer.totalWords() * 4, offset);
}

TEST(CommandMemory, LongBuffersAreMadeInTheArenaWhileAHostShares)
{
    ASSERT_NE(Arena::Get(), nullptr);
    const auto before = CommandBuffer::Create(PCMD_IMAGE, 0, kLongWords);
    ASSERT_TRUE(before);
    EXPECT_FALSE(InArena(*before));
    {
        const CommandMemory::Sharing sharing;
        const auto shortOne = CommandBuffer::Create(PCMD_IMAGE, 0, 1000);
        const auto longOne = CommandBuffer::Create(PCMD_IMAGE, 0, kLongWords);
        ASSERT_TRUE(shortOne && longOne);
        EXPECT_FALSE(InArena(*shortOne));  // it travels in the call's frame anyway
        EXPECT_TRUE(InArena(*longOne));
        EXPECT_EQ(longOne->id(), PCMD_IMAGE);
        EXPECT_EQ(longOne->count(), kLongWords);
    }
    const auto after = CommandBuffer::Create(PCMD_IMAGE, 0, kLongWords);
    ASSERT_TRUE(after);
    EXPECT_FALSE(InArena(*after));
}

TEST(CommandMemory, FreedWordsAreReusedAsAskedAndLongOnesGivenBack)
{
    const CommandMemory::Sharing sharing;
    Arena& arena = *Arena::Get();
    const uint64_t inUse = arena.BytesInUse();
    const uint32_t* where = nullptr;
    {
        auto dirty = CommandBuffer::Create(PCMD_IMAGE, 0, kLongWords, CommandBuffer::Payload::Unfilled);
        ASSERT_TRUE(dirty);
        std::fill(dirty->payload(), dirty->payload() + dirty->payloadWords(), 0xFFFFFFFFu);
        where = dirty->data();
    }
    EXPECT_EQ(arena.BytesInUse(), inUse);
    // Made where the other lay (kept ready), yet zero as asked.
    const auto zeroed = CommandBuffer::Create(PCMD_IMAGE, 0, kLongWords);
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(zeroed->data(), where);
    EXPECT_TRUE(std::all_of(zeroed->payload(), zeroed->payload() + zeroed->payloadWords(),
                            [](uint32_t w) { return w == 0; }));

    // A long buffer's pages go back to the system when it is freed, out of
    // every host's mapping too.
    const uint64_t words = (uint64_t{40} << 20) / 4;
    char* at = nullptr;
    {
        auto big = CommandBuffer::Create(PCMD_IMAGE, 0, words, CommandBuffer::Payload::Unfilled);
        ASSERT_TRUE(big);
        std::fill(big->payload(), big->payload() + big->payloadWords(), 0x5A5A5A5Au);
        at = reinterpret_cast<char*>(big->data());
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(words * 4 / page);
    ASSERT_EQ(mincore(at, resident.size() * page, resident.data()), 0);
    EXPECT_TRUE(std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
    EXPECT_EQ(arena.BytesInUse(), inUse + (zeroed->totalWords() * 4 + page - 1) / page * page);
}

TEST(CommandMemory, AHostCanOnlyReadTheArena)
{
    Arena& arena = *Arena::Get();
    const int fd = arena.HostDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    void* readable = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    EXPECT_NE(readable, MAP_FAILED);
    if (readable != MAP_FAILED) {
        EXPECT_NE(mprotect(readable, 4096, PROT_READ | PROT_WRITE), 0);
        munmap(readable, 4096);
    }
    EXPECT_NE(ftruncate(fd, 0), 0);
    EXPECT_NE(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
    close(fd);
}

}  // namespace
