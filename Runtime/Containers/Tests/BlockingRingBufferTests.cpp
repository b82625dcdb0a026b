#include "Runtime/Containers/blocking_ringbuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
using Ring = blocking_fixed_ringbuffer<uint32_t>;

// Runs body on a thread and reports whether it is still blocked after a short while.
class BlockedCall
{
public:
    template<typename Body>
    explicit BlockedCall(Body body)
        : m_Thread(
              [this, body]
              {
                  body();
                  m_Done = true;
              })
    {
    }
    ~BlockedCall()
    {
        if (m_Thread.joinable())
            m_Thread.join();
    }
    bool StillBlocked()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !m_Done;
    }
    void Join() { m_Thread.join(); }

private:
    std::atomic<bool> m_Done{false};
    std::thread m_Thread;
};

// push_range never waits: it fills a ring without leaving a pending signal behind.
void Fill(Ring& ring)
{
    const uint32_t values[64] = {};
    while (ring.push_range(values, values + 64) != 0)
    {
    }
}
} // namespace

TEST(BlockingRingBuffer, CallsThatCanBeServedReturnAtOnce)
{
    Ring ring(4, kMemDefault);
    EXPECT_TRUE(ring.empty()); // never waits
    size_t count = 4;
    ring.write_ptr(count);
    EXPECT_EQ(4u, count);
    count = 0;
    ring.read_ptr(count); // a request for nothing never waits
    EXPECT_EQ(0u, count);

    EXPECT_TRUE(ring.push_back(9));
    count = 4;
    uint32_t* slot = ring.read_ptr(count);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(9u, *slot);
    ring.read_commit(slot, 1);

    Fill(ring);
    count = 0;
    ring.write_ptr(count);
    EXPECT_EQ(0u, count);
}

TEST(BlockingRingBuffer, AWaitingReaderIsWokenByACommit)
{
    Ring ring(4, kMemDefault);
    size_t got = 0;
    uint32_t value = 0;
    BlockedCall reader(
        [&]
        {
            size_t count = 1;
            uint32_t* slot = ring.read_ptr(count);
            got = count;
            if (count)
                value = *slot;
        });
    EXPECT_TRUE(reader.StillBlocked());
    EXPECT_TRUE(ring.push_back(77));
    reader.Join();
    EXPECT_EQ(1u, got);
    EXPECT_EQ(77u, value);
}

TEST(BlockingRingBuffer, AWaitingWriterIsWokenByACommit)
{
    Ring ring(4, kMemDefault);
    Fill(ring);
    bool pushed = false;
    BlockedCall writer([&] { pushed = ring.push_back(5); });
    EXPECT_TRUE(writer.StillBlocked());
    ring.pop_range(1);
    writer.Join();
    EXPECT_TRUE(pushed);
}

TEST(BlockingRingBuffer, ReleasingWakesBothSidesAndStopsWaiting)
{
    Ring empty(4, kMemDefault);
    size_t readCount = 1;
    BlockedCall reader([&] { empty.read_ptr(readCount); });
    EXPECT_TRUE(reader.StillBlocked());
    empty.set_released(true);
    reader.Join();
    EXPECT_EQ(0u, readCount);

    Ring full(4, kMemDefault);
    Fill(full);
    size_t writeCount = 1;
    BlockedCall writer([&] { full.write_ptr(writeCount); });
    EXPECT_TRUE(writer.StillBlocked());
    full.set_released(true);
    writer.Join();
    EXPECT_EQ(0u, writeCount);

    // While released, nothing waits at all.
    readCount = 1;
    empty.read_ptr(readCount);
    EXPECT_EQ(0u, readCount);
    writeCount = 1;
    full.write_ptr(writeCount);
    EXPECT_EQ(0u, writeCount);
    EXPECT_TRUE(empty.is_released());
    empty.set_released(false);
    EXPECT_FALSE(empty.is_released());
}

namespace
{
// Producer and consumer that rely on waiting instead of spinning; the producer releases the
// ring when it is done so that a consumer waiting on an empty ring wakes and stops.
template<typename BlockingRing>
void StreamWithWaits(BlockingRing& ring, uint32_t total)
{
    std::thread producer(
        [&]
        {
            for (uint32_t i = 0; i < total;)
            {
                if (ring.push_back(i))
                    ++i;
            }
            ring.set_released(true);
        });
    uint32_t expected = 0;
    bool inOrder = true;
    for (;;)
    {
        size_t count = 16;
        uint32_t* slot = ring.read_ptr(count);
        if (count == 0)
        {
            if (ring.is_released() && ring.empty())
                break;
            continue;
        }
        for (size_t i = 0; i < count; ++i)
            inOrder &= slot[i] == expected++;
        ring.read_commit(slot, count);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(total, expected);
}
} // namespace

TEST(BlockingRingBuffer, EveryKindStreamsWithWaiting)
{
    constexpr uint32_t kTotal = 100000;
    {
        blocking_static_ringbuffer<uint32_t, 32> ring;
        StreamWithWaits(ring, kTotal);
    }
    {
        blocking_fixed_ringbuffer<uint32_t> ring(32, kMemDefault);
        StreamWithWaits(ring, kTotal);
    }
    {
        blocking_dynamic_ringbuffer<uint32_t> ring(2, 32, kMemDefault);
        StreamWithWaits(ring, kTotal);
    }
}
