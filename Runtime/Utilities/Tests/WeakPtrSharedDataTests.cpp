#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/WeakPtrSharedData.h"

namespace
{
struct TestBlock : WeakPtrSharedData
{
    TestBlock(const MemLabelId& label, void* target) : WeakPtrSharedData(label), m_Target(target) {}
    void* GetTarget() const override { return m_Target; }
    void* m_Target;
};

std::vector<std::string>& ConsoleLines()
{
    static std::vector<std::string> s_Lines;
    return s_Lines;
}

bool CaptureConsole(LogType, const char* format, va_list args)
{
    char buffer[512];
    vsnprintf(buffer, sizeof(buffer), format, args);
    ConsoleLines().push_back(buffer);
    return false;
}

class WeakPtrSharedDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Blocks of earlier tests are gone; start from an empty report.
        m_Previous = GetLogEntryHandler();
        SetLogEntryHandler(&CaptureConsole);
        WeakPtrSharedData::ReportLeaks();
        ConsoleLines().clear();
    }
    void TearDown() override { SetLogEntryHandler(m_Previous); }

    LogEntryHandler m_Previous = nullptr;
};

TEST_F(WeakPtrSharedDataTest, NoLiveBlocksReportsNone)
{
    WeakPtrSharedData::ReportLeaks();
    ASSERT_EQ(ConsoleLines().size(), 2u);
    EXPECT_EQ(ConsoleLines()[0], "Checking for leaked weakptr:\n");
    EXPECT_EQ(ConsoleLines()[1], "  Found no leaked weakptrs.\n");
}

TEST_F(WeakPtrSharedDataTest, LiveBlocksAreReportedOldestFirstAndUnlinked)
{
    const int32_t liveBefore = WeakPtrSharedData::GetLiveCount();
    int targetA = 0;
    int targetB = 0;
    TestBlock* a = MORVO_NEW(TestBlock, kMemDefault)(kMemDefault, &targetA);
    a->SetName("first");
    TestBlock* b = MORVO_NEW(TestBlock, kMemDefault)(kMemDefault, &targetB);
    b->SetName("second");
    b->Retain();
    EXPECT_EQ(WeakPtrSharedData::GetLiveCount(), liveBefore + 2);

    WeakPtrSharedData::ReportLeaks();
    ASSERT_EQ(ConsoleLines().size(), 3u);
    char expectedA[128];
    char expectedB[128];
    snprintf(expectedA, sizeof(expectedA), "  Leaking weakptr %p - count=1, name=first\n",
             static_cast<void*>(&targetA));
    snprintf(expectedB, sizeof(expectedB), "  Leaking weakptr %p - count=2, name=second\n",
             static_cast<void*>(&targetB));
    EXPECT_EQ(ConsoleLines()[1], expectedA);
    EXPECT_EQ(ConsoleLines()[2], expectedB);

    // Blocks released after the report leave the emptied list alone.
    a->Release();
    b->Release();
    b->Release();
    EXPECT_EQ(WeakPtrSharedData::GetLiveCount(), liveBefore);
    ConsoleLines().clear();
    WeakPtrSharedData::ReportLeaks();
    ASSERT_EQ(ConsoleLines().size(), 2u);
    EXPECT_EQ(ConsoleLines()[1], "  Found no leaked weakptrs.\n");
}

TEST_F(WeakPtrSharedDataTest, ReleasedBlocksLeaveTheList)
{
    TestBlock* a = MORVO_NEW(TestBlock, kMemDefault)(kMemDefault, nullptr);
    TestBlock* b = MORVO_NEW(TestBlock, kMemDefault)(kMemDefault, nullptr);
    TestBlock* c = MORVO_NEW(TestBlock, kMemDefault)(kMemDefault, nullptr);
    b->SetName("middle");
    a->Release();
    c->Release();
    WeakPtrSharedData::ReportLeaks();
    ASSERT_EQ(ConsoleLines().size(), 2u);
    EXPECT_NE(ConsoleLines()[1].find("name=middle"), std::string::npos);
    b->Release();
}
} // namespace
