#include "Runtime/Utilities/DisplayDialog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Runtime/Logging/Tests/LogTestSupport.h"
#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Utilities/Argv.h"

namespace
{
class DisplayDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCount = GetArgumentCount();
        m_SavedArray = GetArgumentArray();
        logtest::ConsoleCapture::Get().Clear();
        SetLogEntryHandler(logtest::ConsoleCapture::CaptureAndSuppress);
    }

    void TearDown() override
    {
        SetLogEntryHandler(nullptr);
        logtest::ConsoleCapture::Get().Clear();
        SetupCommandLine(m_SavedCount, m_SavedArray);
    }

    void UseCommandLine(bool batchmode)
    {
        static const char* const kInteractive[] = {"/opt/morvo/Morvo"};
        static const char* const kBatchmode[] = {"/opt/morvo/Morvo", "-batchmode"};
        if (batchmode)
            SetupCommandLine(2, kBatchmode);
        else
            SetupCommandLine(1, kInteractive);
    }

private:
    int m_SavedCount = 0;
    const char* const* m_SavedArray = nullptr;
};

TEST_F(DisplayDialogTest, WithoutAWindowSystemTheDialogGoesToTheConsoleAndIsNotAccepted)
{
    UseCommandLine(false);
    LogCapture log;
    EXPECT_FALSE(DisplayDialog("Title %s", "Message %d", "OK", ""));
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ((std::vector<std::string>{"Title %s\nMessage %d\n"}), logtest::ConsoleCapture::Get().Texts());
}

TEST_F(DisplayDialogTest, InBatchmodeTheDialogIsRefused)
{
    UseCommandLine(true);
    LogCapture log;
    EXPECT_FALSE(DisplayDialog("Title", "Message", "OK", "Cancel"));
    EXPECT_EQ(
        (std::vector<std::string>{"Cancelling DisplayDialog: Title Message\nThis should not be called in batch mode."}),
        log.Take());
}

TEST_F(DisplayDialogTest, OffTheMainThreadTheDialogIsRefused)
{
    UseCommandLine(false);
    LogCapture log;
    bool accepted = true;
    std::thread worker([&accepted] { accepted = DisplayDialog("Title", "Message", "OK", "Cancel"); });
    worker.join();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(
        (std::vector<std::string>{
            "Cancelling DisplayDialog because it was run from a thread that is not the main thread: Title Message\n"}),
        log.Take());
}
} // namespace
