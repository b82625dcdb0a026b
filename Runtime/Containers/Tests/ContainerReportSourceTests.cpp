// Reports of the containers name their own source unit, so that a log entry leads to the
// container that raised it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Containers/CommonStringTable.h"
#include "Runtime/Containers/basic_ringbuffer.h"
#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
using containertest::LoggedMessages;

TEST(ContainerReportSource, RingCommitAtAnotherSlotNamesTheRingCore)
{
    static_ringbuffer<uint32_t, 8> ring;
    size_t count = 2;
    uint32_t* slot = ring.write_ptr(count);
    ASSERT_EQ(2u, count);
    LoggedMessages log;
    ring.write_commit(slot + 1, 2);
    size_t readable = 2;
    uint32_t* read = ring.read_ptr(readable);
    ring.read_commit(read + 1, readable);
    ASSERT_EQ(2u, log.Entries().size());
    for (const LoggedMessages::Entry& entry : log.Entries())
    {
        EXPECT_EQ("Assertion failed on expression: 'ptr == &(data()[result % capacity()])'", entry.message);
        EXPECT_EQ("runtime/containers/basic_ringbuffer.inl", entry.file);
    }
}

TEST(ContainerReportSource, CommonStringSelfCheckNamesTheTable)
{
    std::vector<char> changed(kCommonStringBuffer, kCommonStringBuffer + kCommonStringBufferSize);
    changed[CommonString(int) - kCommonStringBuffer] = 'I';
    LoggedMessages log;
    EXPECT_GE(CheckCommonStringHashes(changed.data(), changed.data() + changed.size()), 1);
    ASSERT_FALSE(log.Entries().empty());
    for (const LoggedMessages::Entry& entry : log.Entries())
        EXPECT_EQ("Runtime/Containers/CommonStringTable", entry.file);
}
} // namespace
