#include "Runtime/Containers/basic_ringbuffer.h"
#include "Runtime/Containers/dynamic_ringbuffer.h"
#include "Runtime/Threads/Tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr size_t kCapacity = 8;

// Each kind built with a capacity of 8; the dynamic one with its threshold there, so that it
// does not grow and behaves like the other two.
template<typename Ring>
std::unique_ptr<Ring> MakeRing();
template<>
std::unique_ptr<static_ringbuffer<uint32_t, kCapacity>> MakeRing()
{
    return std::make_unique<static_ringbuffer<uint32_t, kCapacity>>();
}
template<>
std::unique_ptr<fixed_ringbuffer<uint32_t>> MakeRing()
{
    return std::make_unique<fixed_ringbuffer<uint32_t>>(kCapacity, kMemDefault);
}
template<>
std::unique_ptr<dynamic_ringbuffer<uint32_t>> MakeRing()
{
    return std::make_unique<dynamic_ringbuffer<uint32_t>>(kCapacity, kCapacity, kMemDefault);
}

template<typename Ring>
class RingBufferKinds : public ::testing::Test
{
protected:
    std::unique_ptr<Ring> m_Ring = MakeRing<Ring>();
};

using RingTypes =
    ::testing::Types<static_ringbuffer<uint32_t, kCapacity>, fixed_ringbuffer<uint32_t>, dynamic_ringbuffer<uint32_t>>;
TYPED_TEST_SUITE(RingBufferKinds, RingTypes);
} // namespace

TYPED_TEST(RingBufferKinds, NewRingIsEmptyWithItsCapacity)
{
    auto& ring = *this->m_Ring;
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(kCapacity, ring.capacity());
    EXPECT_EQ(nullptr, ring.front_ptr());

    size_t count = kCapacity;
    ring.read_ptr(count);
    EXPECT_EQ(0u, count);
    count = kCapacity;
    ring.write_ptr(count);
    EXPECT_EQ(kCapacity, count);
    count = 0;
    EXPECT_NE(nullptr, ring.read_ptr(count));
    EXPECT_EQ(0u, count);
}

TYPED_TEST(RingBufferKinds, PushBackFillsExactlyTheCapacityInOrder)
{
    auto& ring = *this->m_Ring;
    for (uint32_t i = 0; i < kCapacity; ++i)
        EXPECT_TRUE(ring.push_back(100 + i));
    EXPECT_FALSE(ring.push_back(999));
    EXPECT_EQ(100u, ring.front());
    EXPECT_EQ(100u, *ring.front_ptr());
    for (uint32_t i = 0; i < kCapacity; ++i)
        EXPECT_EQ(100 + i, ring.pop_front());
    EXPECT_TRUE(ring.empty());
}

// On a full ring push_back refuses before it looks at its argument, which may therefore refer
// to anything (here freed memory: a read would be caught by the address sanitizer).
TYPED_TEST(RingBufferKinds, PushBackOnAFullRingDoesNotReadItsArgument)
{
    auto& ring = *this->m_Ring;
    for (uint32_t i = 0; i < kCapacity; ++i)
        ASSERT_TRUE(ring.push_back(i));
    uint32_t* freed = new uint32_t(5);
    const uint32_t& dangling = *freed;
    delete freed;
    EXPECT_FALSE(ring.push_back(dangling));
    EXPECT_EQ(0u, ring.pop_front());
}

TYPED_TEST(RingBufferKinds, RangesWrapAroundAndCopyTheOldestFirst)
{
    auto& ring = *this->m_Ring;
    std::vector<uint32_t> values(20);
    for (uint32_t i = 0; i < values.size(); ++i)
        values[i] = i;

    // Move the counters so that the next ranges cross the end of the slots.
    EXPECT_EQ(5u, ring.push_range(values.data(), values.data() + 5));
    EXPECT_EQ(5u, ring.pop_range(5));

    EXPECT_EQ(kCapacity, ring.push_range(values.data(), values.data() + values.size()));
    std::vector<uint32_t> out(3, 0xDEAD);
    EXPECT_EQ(3u, ring.pop_range(out.data(), out.data() + out.size()));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), out);
    EXPECT_EQ(3u, ring.push_range(values.data() + 8, values.data() + 20));

    std::vector<uint32_t> rest(20, 0xDEAD);
    EXPECT_EQ(kCapacity, ring.pop_range(rest.data(), rest.data() + rest.size()));
    rest.resize(kCapacity);
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9, 10}), rest);
}

TYPED_TEST(RingBufferKinds, EmptyRangesAndEmptyRingsTouchNothing)
{
    auto& ring = *this->m_Ring;
    EXPECT_EQ(0u, ring.push_range(nullptr, nullptr));
    EXPECT_EQ(0u, ring.pop_range(static_cast<uint32_t*>(nullptr), nullptr));
    EXPECT_EQ(0u, ring.pop_range(3));
    uint32_t target[2] = {7, 7};
    EXPECT_EQ(0u, ring.pop_range(target, target + 2));
    EXPECT_EQ(7u, target[0]);
    EXPECT_EQ(7u, target[1]);
}

TYPED_TEST(RingBufferKinds, PoppingAnEmptyRingIsRefused)
{
    auto& ring = *this->m_Ring;
    LogCapture log;
    EXPECT_EQ(0u, ring.pop_front());
    EXPECT_TRUE(log.Contains("pop_front on an empty ring buffer"));

    // Nothing was consumed: the counters still agree and the ring works as before.
    EXPECT_TRUE(ring.empty());
    EXPECT_TRUE(ring.push_back(42));
    EXPECT_EQ(42u, ring.pop_front());
    for (uint32_t i = 0; i < kCapacity; ++i)
        EXPECT_TRUE(ring.push_back(i));
    EXPECT_FALSE(ring.push_back(99));
}

TYPED_TEST(RingBufferKinds, CommitAtAnotherSlotIsReportedAndCarriedOut)
{
    auto& ring = *this->m_Ring;
    size_t count = 2;
    uint32_t* slot = ring.write_ptr(count);
    ASSERT_EQ(2u, count);
    slot[0] = 1;
    slot[1] = 2;
    LogCapture log;
    ring.write_commit(slot + 1, 2);
    EXPECT_TRUE(log.Contains("Assertion failed on expression: 'ptr == &(data()[result % capacity()])'"));
    size_t readable = 8;
    ring.read_ptr(readable);
    EXPECT_EQ(2u, readable);
}

TEST(StaticRingBuffer, NewStaticAndFixedRingsHoldNothing)
{
    static_ringbuffer<uint32_t, 16> fixedAtCompileTime;
    EXPECT_EQ(0u, fixedAtCompileTime.size());
    EXPECT_TRUE(fixedAtCompileTime.empty());
    EXPECT_EQ(16u, fixedAtCompileTime.capacity());
    fixed_ringbuffer<uint32_t> fixedAtConstruction(12, kMemDefault);
    EXPECT_EQ(0u, fixedAtConstruction.size());
    EXPECT_TRUE(fixedAtConstruction.empty());
    EXPECT_EQ(12u, fixedAtConstruction.capacity());
    EXPECT_TRUE(fixedAtConstruction.push_back(3));
    EXPECT_EQ(1u, fixedAtConstruction.size());
}

TEST(StaticRingBuffer, SizeCountsStoredElements)
{
    static_ringbuffer<uint8_t, 5> ring; // not a power of two
    EXPECT_EQ(0u, ring.size());
    for (int round = 0; round < 7; ++round)
    {
        const uint8_t values[4] = {1, 2, 3, 4};
        EXPECT_EQ(4u, ring.push_range(values, values + 4));
        EXPECT_EQ(4u, ring.size());
        EXPECT_EQ(3u, ring.pop_range(3));
        EXPECT_EQ(1u, ring.size());
        EXPECT_EQ(4, ring.pop_front());
    }
}

TEST(DynamicRingBuffer, GrowsByDoublingUpToTheThreshold)
{
    dynamic_ringbuffer<uint32_t> ring(1, 64, kMemDefault);
    uint32_t pushed = 0;
    while (ring.push_back(pushed))
        ++pushed;
    EXPECT_EQ(127u, pushed); // blocks of 1, 2, 4, ... 64
    EXPECT_EQ(127u, ring.capacity());

    for (uint32_t i = 0; i < pushed; ++i)
        ASSERT_EQ(i, ring.pop_front());
    EXPECT_TRUE(ring.empty());
    EXPECT_LE(ring.capacity(), 64u);
}

TEST(DynamicRingBuffer, PushRangeStopsAtTheThreshold)
{
    dynamic_ringbuffer<uint32_t> ring(1, 64, kMemDefault);
    std::vector<uint32_t> values(128, 5);
    const size_t pushed = ring.push_range(values.data(), values.data() + values.size());
    EXPECT_GE(pushed, 64u);
    EXPECT_LT(pushed, 128u);
}

TEST(DynamicRingBuffer, AnEmptyFirstBlockStillGrows)
{
    dynamic_ringbuffer<uint32_t> ring(0, 4, kMemDefault);
    EXPECT_TRUE(ring.push_back(1));
    EXPECT_TRUE(ring.push_back(2));
    EXPECT_EQ(1u, ring.pop_front());
    EXPECT_EQ(2u, ring.pop_front());
}

namespace
{
// Streams a long sequence from a producer thread to the calling thread in batches of the
// given size and checks that every element arrives once and in order.
template<typename Ring>
void StreamThrough(Ring& ring, size_t batch, uint32_t total)
{
    std::thread producer(
        [&]
        {
            std::vector<uint32_t> values(batch);
            uint32_t next = 0;
            while (next < total)
            {
                const size_t n = std::min<size_t>(batch, total - next);
                for (size_t i = 0; i < n; ++i)
                    values[i] = next + static_cast<uint32_t>(i);
                size_t done = 0;
                while (done < n)
                {
                    done += ring.push_range(values.data() + done, values.data() + n);
                    if (done < n)
                        std::this_thread::yield();
                }
                next += static_cast<uint32_t>(n);
            }
        });
    std::vector<uint32_t> received(batch);
    uint32_t expected = 0;
    bool inOrder = true;
    while (expected < total)
    {
        const size_t n = ring.pop_range(received.data(), received.data() + batch);
        if (n == 0)
            std::this_thread::yield();
        for (size_t i = 0; i < n; ++i)
            inOrder &= received[i] == expected++;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(ring.empty());
}

class RingBufferStreaming : public ::testing::TestWithParam<size_t>
{
};
} // namespace

TEST_P(RingBufferStreaming, EveryKindDeliversEveryElementOnceInOrder)
{
    const size_t batch = GetParam();
    constexpr uint32_t kTotal = 200000;
    {
        static_ringbuffer<uint32_t, 64> ring;
        StreamThrough(ring, batch, kTotal);
    }
    {
        fixed_ringbuffer<uint32_t> ring(64, kMemDefault);
        StreamThrough(ring, batch, kTotal);
    }
    {
        dynamic_ringbuffer<uint32_t> ring(4, 64, kMemDefault);
        StreamThrough(ring, batch, kTotal);
    }
}
// Batches of 1, 3, the capacity and the capacity plus one.
INSTANTIATE_TEST_SUITE_P(Batches, RingBufferStreaming, ::testing::Values(1, 3, 64, 65));

// Blocks are created by the producer and freed by the consumer while both run: the consumer
// must follow the link only to fully built blocks and free a block only once it is drained.
TEST(DynamicRingBuffer, StreamsAcrossBlocksCreatedAndFreedWhileRunning)
{
    for (int round = 0; round < 20; ++round)
    {
        dynamic_ringbuffer<uint32_t> ring(1, 1024, kMemDefault);
        StreamThrough(ring, 7, 50000);
        EXPECT_LE(ring.capacity(), 1024u);
    }
}
