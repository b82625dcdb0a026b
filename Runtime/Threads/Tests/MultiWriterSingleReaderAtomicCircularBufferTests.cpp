#include "Runtime/Threads/MultiWriterSingleReaderAtomicCircularBuffer.h"
#include "Runtime/Threads/Tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Buffer = MultiWriterSingleReaderAtomicCircularBuffer;

bool Write(Buffer& buffer, const std::string& text)
{
    void* slot = buffer.Reserve(static_cast<int32_t>(text.size()));
    if (slot == nullptr)
        return false;
    buffer.Commit(slot, text.data(), 0, static_cast<int32_t>(text.size()));
    return true;
}

std::string ReadText(Buffer& buffer)
{
    const int32_t size = buffer.GetNextPayloadSize();
    std::string text(static_cast<size_t>(size), '\0');
    EXPECT_TRUE(buffer.Read(text.data(), size));
    return text;
}
} // namespace

TEST(MultiWriterSingleReaderAtomicCircularBuffer, FillsUntilTheNextMessageWouldReachTheReadOffset)
{
    Buffer buffer(64);
    EXPECT_EQ(0, buffer.GetNextPayloadSize());
    EXPECT_TRUE(Write(buffer, "twelve bytes")); // 16 bytes with the header
    EXPECT_TRUE(Write(buffer, "twelve bytes"));
    EXPECT_TRUE(Write(buffer, "twelve bytes"));
    EXPECT_FALSE(Write(buffer, "twelve bytes")); // would end exactly at the read offset
    EXPECT_EQ(12, buffer.GetNextPayloadSize());
    EXPECT_EQ("twelve bytes", ReadText(buffer));
    EXPECT_TRUE(Write(buffer, "twelve bytes")); // wraps to offset 0
    EXPECT_TRUE(Write(buffer, "x"));            // ends at 8
    EXPECT_FALSE(Write(buffer, "x"));           // would end at 16, the read offset
}

TEST(MultiWriterSingleReaderAtomicCircularBuffer, AMessageAcrossTheEndComesBackIntact)
{
    Buffer buffer(64);
    EXPECT_TRUE(Write(buffer, "first message of 20 "));
    EXPECT_TRUE(Write(buffer, "second message of 20"));
    EXPECT_EQ("first message of 20 ", ReadText(buffer));
    EXPECT_TRUE(Write(buffer, "third crosses the end")); // header at 48, payload wraps
    EXPECT_EQ("second message of 20", ReadText(buffer));
    EXPECT_EQ(21, buffer.GetNextPayloadSize()); // the exact size, not the rounded one
    EXPECT_EQ("third crosses the end", ReadText(buffer));
    EXPECT_EQ(0, buffer.GetNextPayloadSize());
    char byte;
    EXPECT_FALSE(buffer.Read(&byte, 1));
}

TEST(MultiWriterSingleReaderAtomicCircularBuffer, AMessageLargerThanTheRingIsRefused)
{
    Buffer buffer(64);
    EXPECT_EQ(nullptr, buffer.Reserve(60)); // 64 bytes with the header: the whole ring
    EXPECT_EQ(nullptr, buffer.Reserve(100));
    EXPECT_EQ(nullptr, buffer.Reserve(0x7FFFFFFF));
    EXPECT_EQ(nullptr, buffer.Reserve(-4));
    EXPECT_TRUE(Write(buffer, "ok"));
    EXPECT_EQ("ok", ReadText(buffer));
    EXPECT_TRUE(Write(buffer, std::string(56, 'z'))); // the largest that fits
    EXPECT_EQ(std::string(56, 'z'), ReadText(buffer));
}

TEST(MultiWriterSingleReaderAtomicCircularBuffer, WritesAndReadsThatDoNotFitAreRefused)
{
    Buffer buffer(64);
    LogCapture log;
    void* slot = buffer.Reserve(4);
    buffer.WriteToSlot(slot, "12345678", 2, 8);
    EXPECT_TRUE(log.Contains("Assertion failed on expression: 'offset + size <= fullSize'"));
    buffer.Commit(slot, "abcd", 0, 4);

    char small[2];
    EXPECT_FALSE(buffer.Read(small, 2));
    EXPECT_TRUE(log.Contains("Assertion failed on expression: 'realSize <= maxSize'"));
    EXPECT_EQ("abcd", ReadText(buffer)); // the message stayed
}

TEST(MultiWriterSingleReaderAtomicCircularBuffer, ASizeThatIsNotAPowerOfTwoIsReported)
{
    LogCapture log;
    Buffer buffer(100);
    EXPECT_TRUE(log.Contains("Assertion failed on expression: 'size > 0 && ACB_IsPowerOfTwo(size)'"));
    EXPECT_TRUE(Write(buffer, "still usable"));
    EXPECT_EQ("still usable", ReadText(buffer));
}

TEST(MultiWriterSingleReaderAtomicCircularBuffer, CommitsBecomeVisibleInReservationOrder)
{
    Buffer buffer(256);
    void* a = buffer.Reserve(1);
    void* b = buffer.Reserve(1);
    std::atomic<bool> bCommitted{false};
    std::thread committer(
        [&]
        {
            buffer.Commit(b, "B", 0, 1);
            bCommitted = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bCommitted.load());
    EXPECT_EQ(0, buffer.GetNextPayloadSize());
    buffer.Commit(a, "A", 0, 1);
    committer.join();
    EXPECT_EQ("A", ReadText(buffer));
    EXPECT_EQ("B", ReadText(buffer));
}

TEST(MultiWriterSingleReaderAtomicCircularBuffer, ManyWritersOneReaderLoseNothing)
{
    Buffer buffer(1024);
    constexpr int kWriters = 4;
    constexpr uint32_t kMessages = 5000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
    {
        writers.emplace_back(
            [&buffer, w]
            {
                for (uint32_t i = 0; i < kMessages; ++i)
                {
                    // Writer, sequence number, then a tail whose length varies.
                    uint32_t message[8] = {static_cast<uint32_t>(w), i};
                    const int32_t size = static_cast<int32_t>(8 + (i % 7) * 3);
                    void* slot;
                    while ((slot = buffer.Reserve(size)) == nullptr)
                        std::this_thread::yield();
                    buffer.Commit(slot, message, 0, size);
                }
            });
    }
    uint32_t next[kWriters] = {};
    bool inOrder = true;
    uint32_t received = 0;
    while (received < kWriters * kMessages)
    {
        uint32_t message[8];
        if (!buffer.Read(message, sizeof(message)))
        {
            std::this_thread::yield();
            continue;
        }
        inOrder &= message[0] < static_cast<uint32_t>(kWriters) && message[1] == next[message[0]]++;
        ++received;
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_TRUE(inOrder);
}
