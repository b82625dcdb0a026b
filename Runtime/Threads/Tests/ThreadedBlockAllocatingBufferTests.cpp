#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Threads/ThreadedBlockAllocatingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// The owner's block callbacks, recording what they did.
std::mutex g_BlocksMutex;
std::vector<uint32_t> g_Allocated;
std::vector<std::pair<void*, uint32_t>> g_Freed;

void* AllocateBlock(uint32_t size)
{
    std::lock_guard<std::mutex> lock(g_BlocksMutex);
    g_Allocated.push_back(size);
    return std::malloc(size);
}

void FreeBlock(void* block, uint32_t size)
{
    std::lock_guard<std::mutex> lock(g_BlocksMutex);
    g_Freed.emplace_back(block, size);
    std::free(block);
}

class ThreadedBlockAllocatingBufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Allocated.clear();
        g_Freed.clear();
        m_Buffer.Create(256, &AllocateBlock, &FreeBlock);
        m_Buffer.SetReadOnly(false);
    }

    ThreadedBlockAllocatingBuffer m_Buffer;
};
} // namespace

TEST_F(ThreadedBlockAllocatingBufferTest, BlocksAreTheMinimumSizeOrExactlyTheValuesSize)
{
    EXPECT_EQ(128u, m_Buffer.GetMaxNonStreamedSize());
    m_Buffer.WriteValueType<uint32_t>(1);
    m_Buffer.GetWriteDataPointer(1001); // rounded to 1004
    m_Buffer.WriteSubmitData();
    EXPECT_EQ((std::vector<uint32_t>{256, 1004}), g_Allocated);
}

TEST_F(ThreadedBlockAllocatingBufferTest, TheReaderFollowsTheWriterAcrossBlocks)
{
    constexpr uint32_t kValues = 20000;
    std::thread writer(
        [&]
        {
            for (uint32_t i = 0; i < kValues; ++i)
            {
                // 12-byte values do not divide 256: every block leaves an unused tail.
                uint32_t* value = static_cast<uint32_t*>(m_Buffer.GetWriteDataPointer(12));
                value[0] = i;
                value[1] = i * 3;
                value[2] = ~i;
                if (i % 5 == 0)
                    m_Buffer.WriteSubmitData();
            }
            m_Buffer.WriteSubmitData(ThreadedStreamBuffer::kSignalModeGuaranteed);
        });
    bool inOrder = true;
    for (uint32_t i = 0; i < kValues; ++i)
    {
        const uint32_t* value = static_cast<const uint32_t*>(m_Buffer.GetReadDataPointer(12));
        inOrder &= value[0] == i && value[1] == i * 3 && value[2] == ~i;
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(g_Allocated.size(), m_Buffer.GetBlockCount());
}

TEST_F(ThreadedBlockAllocatingBufferTest, WritingWhileReadOnlyIsLoggedPerNewBlockAndStillWritten)
{
    m_Buffer.WriteValueType<uint32_t>(1);
    m_Buffer.SetReadOnly(true);
    EXPECT_TRUE(m_Buffer.IsReadOnly());
    LogCapture log;
    for (int i = 0; i < 10; ++i)
        m_Buffer.WriteValueType<uint32_t>(2); // one new block, then room in it
    const std::vector<std::string> messages = log.Take();
    EXPECT_EQ(1u, messages.size());
    EXPECT_NE(std::string::npos, messages[0].find("Not allowed to write to a readonly ThreadedBlockAllocatingBuffer"));
    EXPECT_EQ(2u, g_Allocated.size());
}

namespace
{
std::atomic<int> g_Ticks{0};
void Tick(ThreadedStreamBuffer*)
{
    ++g_Ticks;
}
} // namespace

TEST_F(ThreadedBlockAllocatingBufferTest, AWakeUpRunsTheTickAndTheReaderWaitsOnForItsBlock)
{
    g_Ticks = 0;
    m_Buffer.SetReaderTickCallback(&Tick);
    std::atomic<uint32_t> read{0};
    std::thread reader([&] { read = m_Buffer.ReadValueType<uint32_t>(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m_Buffer.WakeReader();
    while (g_Ticks.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(0u, read.load());

    m_Buffer.WriteValueType<uint32_t>(42);
    m_Buffer.WriteSubmitData(ThreadedStreamBuffer::kSignalModeGuaranteed);
    reader.join();
    EXPECT_EQ(42u, read.load());
}

TEST_F(ThreadedBlockAllocatingBufferTest, ResetFreesEveryBlockWithItsSize)
{
    m_Buffer.GetWriteDataPointer(100);
    m_Buffer.GetWriteDataPointer(200); // does not fit the rest: second block
    m_Buffer.GetWriteDataPointer(600); // larger than the minimum: a block of its own size
    m_Buffer.WriteSubmitData();
    ASSERT_EQ((std::vector<uint32_t>{256, 256, 600}), g_Allocated);
    m_Buffer.Reset();
    ASSERT_EQ(3u, g_Freed.size());
    for (size_t i = 0; i < g_Freed.size(); ++i)
        EXPECT_EQ(g_Allocated[i], g_Freed[i].second);
    EXPECT_EQ(0u, m_Buffer.GetBlockCount());

    // The buffer records afresh after the reset.
    m_Buffer.WriteValueType<uint32_t>(9);
    m_Buffer.WriteSubmitData();
    EXPECT_EQ(9u, m_Buffer.ReadValueType<uint32_t>());
}
