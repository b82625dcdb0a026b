#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
uintptr_t OffsetFrom(const void* base, const void* p)
{
    return static_cast<uintptr_t>(static_cast<const char*>(p) - static_cast<const char*>(base));
}
} // namespace

TEST(ThreadedStreamBuffer, ASmallRingCarriesAMillionValuesInOrder)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeRingBuffer, 1024, kMemDefault);
    constexpr uint32_t kCount = 1000000;
    std::thread writer(
        [&]
        {
            for (uint32_t i = 0; i < kCount; ++i)
            {
                stream.WriteValueType<uint32_t>(i);
                if (i % 16 == 15)
                    stream.WriteSubmitData();
            }
            stream.WriteSubmitData(ThreadedStreamBuffer::kSignalModeGuaranteed);
        });
    bool inOrder = true;
    for (uint32_t i = 0; i < kCount; ++i)
    {
        inOrder &= stream.ReadValueType<uint32_t>() == i;
        if (i % 8 == 7)
            stream.ReadReleaseData();
    }
    stream.ReadReleaseData(ThreadedStreamBuffer::kSignalModeGuaranteed);
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(stream.HasDataToRead());
}

TEST(ThreadedStreamBuffer, AValuePastTheRingsEndStartsAtOffsetZeroOnBothSides)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeRingBuffer, 64, kMemDefault);
    const char* ring = static_cast<const char*>(stream.GetBuffer());
    for (int i = 0; i < 3; ++i)
        std::memset(stream.GetWriteDataPointer(16), 'a' + i, 16);
    stream.WriteSubmitData();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ('a' + i, *static_cast<const char*>(stream.GetReadDataPointer(16)));
    stream.ReadReleaseData();

    void* written = stream.GetWriteDataPointer(24); // 48 + 24 passes the end of the ring
    EXPECT_EQ(ring, written);
    std::memset(written, 'z', 24);
    stream.WriteSubmitData();
    const void* read = stream.GetReadDataPointer(24);
    EXPECT_EQ(ring, read);
    EXPECT_EQ('z', static_cast<const char*>(read)[23]);
    stream.ReadReleaseData();
}

TEST(ThreadedStreamBuffer, AGrowableStreamGrowsFrom4096AndKeepsItsContents)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeGrowable, 0, kMemDefault);
    EXPECT_EQ(nullptr, stream.GetBuffer());
    stream.WriteValueType<uint8_t>(1);
    EXPECT_EQ(4u, stream.GetCurrentSize());
    for (uint32_t i = 0; i < 5000; ++i)
        stream.WriteValueType<uint32_t>(i);
    EXPECT_EQ(4u + 4 * 5000, stream.GetCurrentSize());

    ThreadedStreamBuffer reader(stream.GetBuffer(), stream.GetCurrentSize());
    EXPECT_EQ(1u, reader.ReadValueType<uint8_t>());
    bool kept = true;
    for (uint32_t i = 0; i < 5000; ++i)
        kept &= reader.ReadValueType<uint32_t>() == i;
    EXPECT_TRUE(kept);
    EXPECT_FALSE(reader.HasDataToRead());

    stream.ResetGrowable();
    EXPECT_EQ(0u, stream.GetCurrentSize());
}

TEST(ThreadedStreamBuffer, ValuesStartAtTheAlignmentAskedFor)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeGrowable, 0, kMemDefault);
    stream.WriteValueType<uint8_t>(1);
    EXPECT_EQ(0u, stream.GetCurrentSize() % 4);
    for (uint32_t alignment : {16u, 64u, 16u})
    {
        void* p = stream.GetWriteDataPointer(3, alignment);
        EXPECT_EQ(0u, OffsetFrom(stream.GetBuffer(), p) % alignment);
        EXPECT_EQ(0u, stream.GetCurrentSize() % 4);
    }
}

TEST(ThreadedStreamBuffer, ReadingPastTheEndOfAReadOnlyStreamFailsInsteadOfWaiting)
{
    const uint32_t data[2] = {11, 22};
    ThreadedStreamBuffer stream(data, sizeof(data));
    EXPECT_TRUE(stream.HasDataToRead());
    EXPECT_EQ(11u, stream.ReadValueType<uint32_t>());
    EXPECT_TRUE(stream.HasDataToRead());
    EXPECT_EQ(22u, stream.ReadValueType<uint32_t>());
    EXPECT_FALSE(stream.HasDataToRead());

    LogCapture log;
    EXPECT_EQ(nullptr, stream.GetReadDataPointer(4));
    EXPECT_EQ(0u, stream.ReadValueType<uint32_t>());
    EXPECT_TRUE(log.Contains("(m_Mode == kModeRingBuffer) || (m_Mode == kModeBlockAllocating)"));
    uint8_t target[8] = {};
    EXPECT_FALSE(stream.ReadStreamingData(target, sizeof(target)));

    // Nor can anything be written into it.
    EXPECT_EQ(nullptr, stream.GetWriteDataPointer(4));
    EXPECT_TRUE(log.Contains("Assertion failed on expression: 'm_Mode == kModeRingBuffer'"));
}

TEST(ThreadedStreamBuffer, StreamedValuesLargerThanTheRingArriveWhole)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeRingBuffer, 1024, kMemDefault);
    std::vector<uint8_t> source(100000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7);
    std::thread writer(
        [&]
        {
            stream.WriteStreamingData(source.data(), static_cast<uint32_t>(source.size()),
                                      ThreadedStreamBuffer::kSignalModeGuaranteed, 16, 256);
            stream.WriteValueType<uint32_t>(0xC0FFEE);
            stream.WriteSubmitData(ThreadedStreamBuffer::kSignalModeGuaranteed);
        });
    std::vector<uint8_t> target(source.size());
    EXPECT_TRUE(stream.ReadStreamingData(target.data(), static_cast<uint32_t>(target.size()),
                                         ThreadedStreamBuffer::kSignalModeGuaranteed, 16, 256));
    EXPECT_EQ(0xC0FFEEu, stream.ReadValueType<uint32_t>());
    stream.ReadReleaseData(ThreadedStreamBuffer::kSignalModeGuaranteed);
    writer.join();
    EXPECT_EQ(source, target);
}

TEST(ThreadedStreamBuffer, AStreamedSizeMismatchIsReportedAndTheStreamStaysInStep)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeGrowable, 0, kMemDefault);
    const uint8_t bytes[100] = {1, 2, 3};
    stream.WriteStreamingData(bytes, sizeof(bytes), ThreadedStreamBuffer::kSignalModeRelaxed, 4, 32);
    stream.WriteValueType<uint32_t>(77);

    ThreadedStreamBuffer reader(stream.GetBuffer(), stream.GetCurrentSize());
    uint8_t target[50] = {};
    LogCapture log;
    EXPECT_FALSE(reader.ReadStreamingData(target, sizeof(target), ThreadedStreamBuffer::kSignalModeRelaxed, 4, 32));
    EXPECT_TRUE(log.Contains("Serialized stream size doesn't match"));
    EXPECT_EQ(3, target[2]);
    EXPECT_EQ(77u, reader.ReadValueType<uint32_t>());
}

namespace
{
struct Counter
{
    uint32_t next = 0;
    uint32_t total = 0;
};

bool ProduceCounting(void* destination, uint32_t chunkSize, uint32_t* produced, void* userData)
{
    Counter& counter = *static_cast<Counter*>(userData);
    const uint32_t n = counter.total - counter.next < chunkSize ? counter.total - counter.next : chunkSize;
    for (uint32_t i = 0; i < n; ++i)
        static_cast<uint8_t*>(destination)[i] = static_cast<uint8_t>(counter.next + i);
    counter.next += n;
    *produced = n;
    return counter.next < counter.total;
}

void ConsumeCounting(const void* data, uint32_t size, void* userData)
{
    Counter& counter = *static_cast<Counter*>(userData);
    for (uint32_t i = 0; i < size; ++i)
        counter.total += static_cast<const uint8_t*>(data)[i] == static_cast<uint8_t>(counter.next++) ? 0 : 1000000;
}
} // namespace

TEST(ThreadedStreamBuffer, ProvidedChunksReachTheConsumerInOrder)
{
    // Chunks of the default 4096 bytes plus their count: at most half the ring each.
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeRingBuffer, 16384, kMemDefault);
    Counter produced;
    produced.total = 50000;
    std::thread writer([&] { stream.WriteStreamingData(&ProduceCounting, &produced); });
    Counter consumed;
    EXPECT_EQ(50000u, stream.ReadStreamingData(&ConsumeCounting, &consumed));
    writer.join();
    EXPECT_EQ(50000u, consumed.next);
    EXPECT_EQ(0u, consumed.total); // no byte out of place
}

namespace
{
std::atomic<int> g_WaitCalls{0};
void CountWaits(bool)
{
    ++g_WaitCalls;
}
} // namespace

TEST(ThreadedStreamBuffer, SidesSleepWhenTheRingIsEmptyOrFullAndWakeEachOther)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeRingBuffer, 256, kMemDefault);
    stream.SetReaderWaitCallback(&CountWaits);
    stream.SetWriterWaitCallback(&CountWaits);
    g_WaitCalls = 0;

    // The reader waits for data that comes only once it has gone to sleep.
    std::thread lateWriter(
        [&]
        {
            while (g_WaitCalls.load() == 0)
                std::this_thread::yield();
            stream.WriteValueType<uint64_t>(5);
            stream.WriteSubmitData();
        });
    EXPECT_EQ(5u, stream.ReadValueType<uint64_t>());
    stream.ReadReleaseData();
    lateWriter.join();
    EXPECT_GE(g_WaitCalls.load(), 2);

    // The writer waits for room the reader releases late.
    g_WaitCalls = 0;
    std::atomic<bool> writerDone{false};
    std::thread writer(
        [&]
        {
            for (uint32_t i = 0; i < 128; ++i) // 512 bytes through a 256-byte ring
            {
                stream.WriteValueType<uint32_t>(i);
                stream.WriteSubmitData();
            }
            writerDone = true;
        });
    while (g_WaitCalls.load() == 0) // the writer found the ring full and went to sleep
        std::this_thread::yield();
    EXPECT_FALSE(writerDone.load());
    bool inOrder = true;
    for (uint32_t i = 0; i < 128; ++i)
    {
        inOrder &= stream.ReadValueType<uint32_t>() == i;
        stream.ReadReleaseData();
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_GE(g_WaitCalls.load(), 2);
}
