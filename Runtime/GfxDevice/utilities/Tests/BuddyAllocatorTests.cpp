#include "Runtime/GfxDevice/utilities/BuddyAllocator.h"

#include "Runtime/Logging/LogAssert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Counts log entries whose message contains a text, and keeps them off the console.
class LogCounter
{
public:
    LogCounter()
    {
        Instance() = this;
        SetLogEntryHook(&Hook);
        SetLogEntryHandler([](LogType, const char*, va_list) { return false; });
    }
    ~LogCounter()
    {
        SetLogEntryHandler(nullptr);
        SetLogEntryHook(nullptr);
        Instance() = nullptr;
    }
    int Count(const char* text)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return static_cast<int>(std::count_if(m_Messages.begin(), m_Messages.end(),
                                              [&](const std::string& message)
                                              { return message.find(text) != std::string::npos; }));
    }

private:
    static LogCounter*& Instance()
    {
        static LogCounter* instance = nullptr;
        return instance;
    }
    static void Hook(const DebugStringToFileData& data)
    {
        if (LogCounter* counter = Instance())
        {
            std::lock_guard<std::mutex> lock(counter->m_Mutex);
            counter->m_Messages.emplace_back(data.message ? data.message : "");
        }
    }
    std::mutex m_Mutex;
    std::vector<std::string> m_Messages;
};

TEST(BuddyAllocatorTest, SmallestBlocksSplitAndMergeBackIntoTheirParent)
{
    BuddyAllocator buddy(kMemTest, 4, 8, 1);
    EXPECT_TRUE(buddy.Empty());
    buddy.Free(BuddyAllocator::kInvalidChunk);
    EXPECT_TRUE(buddy.Empty());
    const BuddyAllocator::Chunk a = buddy.Allocate(4);
    const BuddyAllocator::Chunk b = buddy.Allocate(4);
    ASSERT_NE(a, BuddyAllocator::kInvalidChunk);
    ASSERT_NE(b, BuddyAllocator::kInvalidChunk);
    EXPECT_EQ(BuddyAllocator::BlockOffset(a), 0u);
    EXPECT_EQ(BuddyAllocator::BlockOffset(b), 4u);
    EXPECT_EQ(buddy.Allocate(8), BuddyAllocator::kInvalidChunk);

    buddy.Free(a);
    buddy.Free(b);
    EXPECT_TRUE(buddy.Empty());
    const BuddyAllocator::Chunk whole = buddy.Allocate(8);
    ASSERT_NE(whole, BuddyAllocator::kInvalidChunk);
    EXPECT_EQ(BuddyAllocator::BlockOffset(whole), 0u);
    EXPECT_EQ(buddy.SizeOf(whole), 8u);
    buddy.Free(whole);
}

TEST(BuddyAllocatorTest, SizesRoundUpToThePowerOfTwoLevels)
{
    BuddyAllocator buddy(kMemTest, 4, 64, 2);
    struct Case
    {
        uint64_t request;
        uint64_t size;
    };
    for (const Case& c : {Case{1, 4}, Case{4, 4}, Case{5, 8}, Case{9, 16}, Case{33, 64}, Case{64, 64}})
    {
        const BuddyAllocator::Chunk chunk = buddy.Allocate(c.request);
        ASSERT_NE(chunk, BuddyAllocator::kInvalidChunk) << c.request;
        EXPECT_EQ(buddy.SizeOf(chunk), c.size) << c.request;
        EXPECT_EQ(buddy.BlockIndex(chunk), BuddyAllocator::BlockOffset(chunk) / c.size);
        buddy.Free(chunk);
    }
    EXPECT_EQ(buddy.Allocate(65), BuddyAllocator::kInvalidChunk);
    EXPECT_TRUE(buddy.Empty());
}

TEST(BuddyAllocatorTest, LiveChunksNeverOverlapAndEverythingMergesBack)
{
    BuddyAllocator buddy(kMemTest, 16, 1024, 3);
    std::mt19937 random(7);
    std::vector<BuddyAllocator::Chunk> live;
    for (int step = 0; step < 4000; ++step)
    {
        if (live.empty() || random() % 3 != 0)
        {
            const BuddyAllocator::Chunk chunk = buddy.Allocate(1 + random() % 1024);
            if (chunk != BuddyAllocator::kInvalidChunk)
                live.push_back(chunk);
        }
        else
        {
            const size_t index = random() % live.size();
            buddy.Free(live[index]);
            live.erase(live.begin() + static_cast<ptrdiff_t>(index));
        }
        if (step % 200 == 0)
        {
            std::vector<std::pair<uint64_t, uint64_t>> ranges;
            for (BuddyAllocator::Chunk chunk : live)
                ranges.emplace_back(BuddyAllocator::BlockOffset(chunk), buddy.SizeOf(chunk));
            std::sort(ranges.begin(), ranges.end());
            for (size_t i = 1; i < ranges.size(); ++i)
                ASSERT_LE(ranges[i - 1].first + ranges[i - 1].second, ranges[i].first);
            if (!ranges.empty())
            {
                ASSERT_LE(ranges.back().first + ranges.back().second, 3u * 1024u);
            }
        }
    }
    for (BuddyAllocator::Chunk chunk : live)
        buddy.Free(chunk);
    EXPECT_TRUE(buddy.Empty());
}

// Freeing a chunk twice would put its range on the free lists twice, and two later requests
// would get the same memory.
TEST(BuddyAllocatorTest, FreeingAFreeChunkIsRefused)
{
    LogCounter log;
    BuddyAllocator buddy(kMemTest, 4, 16, 1);
    const BuddyAllocator::Chunk a = buddy.Allocate(8);
    const BuddyAllocator::Chunk b = buddy.Allocate(8);
    buddy.Free(a);
    buddy.Free(a);
    EXPECT_EQ(log.Count("is already free"), 1);

    // Merged into its parent and split again: the stale handle is still refused.
    buddy.Free(b);
    const BuddyAllocator::Chunk small = buddy.Allocate(4);
    buddy.Free(b);
    EXPECT_EQ(log.Count("is already free"), 2);
    const BuddyAllocator::Chunk next = buddy.Allocate(4);
    ASSERT_NE(next, BuddyAllocator::kInvalidChunk);
    EXPECT_NE(BuddyAllocator::BlockOffset(next), BuddyAllocator::BlockOffset(small));

    buddy.Free(BuddyAllocator::kInvalidChunk);
    buddy.Free((uint64_t(9) << 32) | 0); // a level this allocator does not have
    EXPECT_EQ(log.Count("is not a chunk of this allocator"), 1);
    buddy.Free(small);
    buddy.Free(next);
    EXPECT_TRUE(buddy.Empty());
}

TEST(BuddyAllocatorTest, RangesBeyond32BitOffsetsAreCappedInsteadOfOverlapping)
{
    LogCounter log;
    BuddyAllocator buddy(kMemTest, 1u << 20, 1u << 30, 8);
    EXPECT_EQ(buddy.GetMaxBlockCount(), 4u);
    EXPECT_EQ(log.Count("4 GiB"), 1);
    std::set<uint32_t> offsets;
    std::vector<BuddyAllocator::Chunk> chunks;
    for (BuddyAllocator::Chunk chunk; (chunk = buddy.Allocate(1u << 30)) != BuddyAllocator::kInvalidChunk;)
    {
        EXPECT_TRUE(offsets.insert(BuddyAllocator::BlockOffset(chunk)).second);
        chunks.push_back(chunk);
    }
    EXPECT_EQ(chunks.size(), 4u);
    for (BuddyAllocator::Chunk chunk : chunks)
        buddy.Free(chunk);
    EXPECT_TRUE(buddy.Empty());
}

TEST(BuddyAllocatorTest, ThreadsShareTheAllocatorWithoutLocks)
{
    BuddyAllocator buddy(kMemTest, 64, 64 * 1024, 4);
    constexpr int kThreads = 8;
    std::vector<std::vector<BuddyAllocator::Chunk>> held(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&buddy, &held, t]
            {
                std::mt19937 random(static_cast<unsigned>(t));
                std::vector<BuddyAllocator::Chunk>& mine = held[static_cast<size_t>(t)];
                for (int step = 0; step < 5000; ++step)
                {
                    if (mine.size() < 8 && random() % 2 == 0)
                    {
                        const BuddyAllocator::Chunk chunk = buddy.Allocate(64u << (random() % 8));
                        if (chunk != BuddyAllocator::kInvalidChunk)
                            mine.push_back(chunk);
                    }
                    else if (!mine.empty())
                    {
                        buddy.Free(mine.back());
                        mine.pop_back();
                    }
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& mine : held)
        for (BuddyAllocator::Chunk chunk : mine)
            ranges.emplace_back(BuddyAllocator::BlockOffset(chunk), buddy.SizeOf(chunk));
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_LE(ranges[i - 1].first + ranges[i - 1].second, ranges[i].first);
    for (const auto& mine : held)
        for (BuddyAllocator::Chunk chunk : mine)
            buddy.Free(chunk);
    EXPECT_TRUE(buddy.Empty());
}
} // namespace
