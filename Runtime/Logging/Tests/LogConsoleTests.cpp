#include "Runtime/Logging/LogAssert.h"

#include "Runtime/Logging/Tests/LogTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using logtest::ConsoleCapture;
using logtest::ReadWholeFile;

namespace
{
// "2020-01-31T23:59:58.123Z|0x1a2c|": digits where the pattern has 'd', lower-case hex
// digits where it has 'h'.
bool HasTimestampPrefix(const std::string& text)
{
    const char* pattern = "dddd-dd-ddTdd:dd:dd.dddZ|0x";
    size_t i = 0;
    for (; pattern[i] != '\0'; ++i)
    {
        if (i >= text.size())
            return false;
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i])
            return false;
    }
    const size_t hexStart = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
        ++i;
    return i > hexStart && i < text.size() && text[i] == '|';
}

// A scratch folder per test, and the standard descriptors put back after every redirection
// into a log file (which the log itself never undoes).
class LogFileTest : public logtest::LogTest
{
protected:
    void SetUp() override
    {
        logtest::LogTest::SetUp();
        SetLogEntryHandler(nullptr);
        unsetenv("MORVO_LOG_FILE");
        std::fflush(stdout);
        std::fflush(stderr);
        m_Stdout = dup(STDOUT_FILENO);
        m_Stderr = dup(STDERR_FILENO);
    }

    void TearDown() override
    {
        RestoreStandardDescriptors();
        close(m_Stdout);
        close(m_Stderr);
        unsetenv("MORVO_LOG_FILE");
        logtest::LogTest::TearDown();
        RemoveFolder();
    }

    // A scratch folder, made on first use.
    const std::string& Folder()
    {
        if (m_Folder.empty())
        {
            char pattern[] = "/tmp/morvo-log-test-XXXXXX";
            if (mkdtemp(pattern) != nullptr)
                m_Folder = pattern;
        }
        return m_Folder;
    }

    void RemoveFolder()
    {
        if (m_Folder.empty())
            return;
        const std::string command = "rm -rf '" + m_Folder + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
        m_Folder.clear();
    }

    void RestoreStandardDescriptors()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_Stdout, STDOUT_FILENO);
        dup2(m_Stderr, STDERR_FILENO);
    }

    bool SetLogFileAndRestore(const std::string& path, bool append)
    {
        const bool result = SetLogFile(path.c_str(), append);
        RestoreStandardDescriptors();
        return result;
    }

    std::string m_Folder;
    int m_Stdout = -1;
    int m_Stderr = -1;
};
} // namespace

TEST_F(LogFileTest, NoLogFilePathBeforeTheFirstSetLogFile)
{
    EXPECT_STREQ("", GetConsoleLogPath());
}

TEST_F(LogFileTest, DashAndEmptyPathMeanStandardOutput)
{
    EXPECT_TRUE(SetLogFile("-", false));
    EXPECT_STREQ("-", GetConsoleLogPath());
    EXPECT_TRUE(SetLogFile("", false));
    EXPECT_STREQ("", GetConsoleLogPath());
    EXPECT_FALSE(SetLogFile(nullptr, false));
    EXPECT_STREQ("", GetConsoleLogPath());
}

TEST_F(LogFileTest, FileInNewFoldersGetsLinesAndStandardOutput)
{
    const std::string path = Folder() + "/a/b/Editor.log";
    ASSERT_TRUE(SetLogFile(path.c_str(), false));
    EXPECT_EQ(path, GetConsoleLogPath());
    printf_console("line %d\n", 1);
    // Output of the C runtime and of child code lands in the log as well.
    std::printf("raw stdout\n");
    std::fflush(stdout);
    std::fprintf(stderr, "raw stderr\n");
    RestoreStandardDescriptors();
    LogString("entry");
    EXPECT_EQ("line 1\nraw stdout\nraw stderr\nentry\n", ReadWholeFile(path));
}

TEST_F(LogFileTest, TruncateOrAppend)
{
    const std::string path = Folder() + "/Editor.log";
    ASSERT_TRUE(SetLogFileAndRestore(path, false));
    printf_console("first\n");
    ASSERT_TRUE(SetLogFileAndRestore(path, true));
    printf_console("second\n");
    EXPECT_EQ("first\nsecond\n", ReadWholeFile(path));
    ASSERT_TRUE(SetLogFileAndRestore(path, false));
    printf_console("third\n");
    EXPECT_EQ("third\n", ReadWholeFile(path));
}

TEST_F(LogFileTest, EnvironmentPathWinsWhenNotEmpty)
{
    const std::string fromEnvironment = Folder() + "/env.log";
    const std::string fromArgument = Folder() + "/arg.log";
    setenv("MORVO_LOG_FILE", "", 1);
    ASSERT_TRUE(SetLogFileAndRestore(fromArgument, false));
    EXPECT_EQ(fromArgument, GetConsoleLogPath());
    setenv("MORVO_LOG_FILE", fromEnvironment.c_str(), 1);
    ASSERT_TRUE(SetLogFileAndRestore(fromArgument, false));
    EXPECT_EQ(fromEnvironment, GetConsoleLogPath());
    printf_console("here\n");
    EXPECT_EQ("here\n", ReadWholeFile(fromEnvironment));
}

TEST_F(LogFileTest, UnopenableFileFailsAndLinesFallBackToStandardOutput)
{
    ASSERT_EQ(0, mkdir((Folder() + "/folder").c_str(), 0777));
    EXPECT_FALSE(SetLogFileAndRestore(Folder() + "/folder", false));
    SetLogEntryHandler(ConsoleCapture::CaptureAndSuppress);
    printf_console("still printed\n");
    EXPECT_EQ(std::vector<std::string>{"still printed\n"}, ConsoleCapture::Get().Texts());
}

TEST_F(LogFileTest, HandlerDecidesWhetherTheLineIsWritten)
{
    const std::string path = Folder() + "/Editor.log";
    ASSERT_TRUE(SetLogFileAndRestore(path, false));
    SetLogEntryHandler(ConsoleCapture::CaptureAndSuppress);
    printf_console_warning("swallowed %s\n", "line");
    SetLogEntryHandler(ConsoleCapture::CaptureAndPass);
    printf_console_error("passed %d\n", 2);
    EXPECT_EQ("passed 2\n", ReadWholeFile(path));
    const auto lines = ConsoleCapture::Get().Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(kLogTypeWarning, lines[0].type);
    EXPECT_EQ("swallowed %s\n", lines[0].format);
    EXPECT_EQ(kLogTypeError, lines[1].type);
    EXPECT_EQ(GetLogEntryHandler(), &ConsoleCapture::CaptureAndPass);
}

TEST_F(LogFileTest, TypedPrintsCarryTheirType)
{
    SetLogEntryHandler(ConsoleCapture::CaptureAndSuppress);
    printf_console("d\n");
    printf_console_error("e\n");
    printf_console_assert("a\n");
    printf_console_warning("w\n");
    printf_console_log("l\n");
    const LogType expected[] = {kLogTypeDebug, kLogTypeError, kLogTypeAssert, kLogTypeWarning, kLogTypeLog};
    const auto lines = ConsoleCapture::Get().Lines();
    ASSERT_EQ(5u, lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(expected[i], lines[i].type) << i;
}

TEST_F(LogFileTest, TimestampPrefixLeavesTheArgumentsAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Timestamps stay on for the rest of a process, so this runs in a child.
    EXPECT_EXIT(
        {
            SetLogEntryHandler(ConsoleCapture::CaptureAndSuppress);
            EnableLogTimestamps();
            printf_console("value %d of %s\n", 42, "x");
            const auto lines = ConsoleCapture::Get().Lines();
            const bool ok = lines.size() == 1 && HasTimestampPrefix(lines[0].format) && lines[0].format.size() > 20 &&
                            lines[0].format.substr(lines[0].format.size() - 15) == "value %d of %s\n" &&
                            lines[0].text.size() > 14 &&
                            lines[0].text.substr(lines[0].text.size() - 14) == "value 42 of x\n";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LogFileTest, PrintLineByLineSplitsAtBreaksAndCutsLongLines)
{
    struct Case
    {
        std::string text;
        int maxLength;
        std::vector<std::string> lines;
    };
    const std::string longLine(2500, 'z');
    const Case cases[] = {
        {"\n\nab\r\ncd", -1, {"ab\n", "cd\n"}},
        {"\n\nab\r\ncd", 1, {"a\n", "b\n", "c\n", "d\n"}},
        {"ab\n\n\r\ncd\n", 2, {"ab\n", "cd\n"}},
        {"", -1, {}},
        {"\r\n", -1, {}},
        {"abc", 0, {"abc\n"}},
        {longLine, -1, {std::string(1023, 'z') + "\n", std::string(1023, 'z') + "\n", std::string(454, 'z') + "\n"}},
        {longLine, 2000, {std::string(2000, 'z') + "\n", std::string(500, 'z') + "\n"}},
    };
    SetLogEntryHandler(ConsoleCapture::CaptureAndSuppress);
    for (const Case& c : cases)
    {
        ConsoleCapture::Get().Clear();
        PrintConsoleLineByLine(c.text.c_str(), c.maxLength);
        EXPECT_EQ(c.lines, ConsoleCapture::Get().Texts()) << c.maxLength << " " << c.text.size();
    }
    ConsoleCapture::Get().Clear();
    PrintConsoleFileLine("at ", "File.cpp", 12);
    EXPECT_EQ(std::vector<std::string>{"at File.cpp:12\n"}, ConsoleCapture::Get().Texts());
}

TEST_F(LogFileTest, OpenConsoleFileReportsItIsUnsupported)
{
    static std::string file;
    static int line = 0;
    static uint32_t mode = 0;
    SetConsoleLogEntryHook(
        [](const DebugStringToFileData& data)
        {
            file = data.file;
            line = data.line;
            mode = data.mode;
        });
    SetLogEntryHandler(ConsoleCapture::CaptureAndSuppress);
    OpenConsoleFile();
    EXPECT_EQ("Runtime/Logging/LogAssert", file);
    EXPECT_EQ(1123, line);
    EXPECT_EQ(kLogMessageError, mode);
    const auto texts = ConsoleCapture::Get().Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(0u, texts[0].find("Opening Console File is not supported on this platform."));
}

TEST_F(LogFileTest, SavedConsoleIsTheOneBeforeTheFirstRedirection)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string first = Folder() + "/first.log";
    const std::string second = Folder() + "/second.log";
    // Runs in a child: the descriptors saved by the first redirection stay for the process.
    EXPECT_EXIT(
        {
            int console[2];
            if (pipe(console) != 0)
                std::exit(2);
            dup2(console[1], STDOUT_FILENO);
            WriteToSavedConsole("before|", 7, false);
            SetLogFile(first.c_str(), false);
            SetLogFile(second.c_str(), false);
            WriteToSavedConsole("after", 5, true);
            close(console[1]);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            char buffer[64] = {};
            const ssize_t got = read(console[0], buffer, sizeof(buffer) - 1);
            const bool ok = got == 12 && std::string(buffer) == "before|after" && ReadWholeFile(first).empty() &&
                            ReadWholeFile(second).empty();
            // The child made its own scratch folder.
            RemoveFolder();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LogFileTest, SwitchingTheLogFileWhileThreadsPrintLosesAndTearsNoLine)
{
    // Every line printed while the file is switched lands whole in one of the files (or on
    // standard output between a close and the next open); a write to a closed stream would
    // be a use after free.
    const int nullDevice = open("/dev/null", O_WRONLY);
    ASSERT_GE(nullDevice, 0);
    dup2(nullDevice, STDOUT_FILENO);
    close(nullDevice);

    const std::string paths[2] = {Folder() + "/one.log", Folder() + "/two.log"};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
    {
        writers.emplace_back(
            [&stop, t]
            {
                for (int i = 0; !stop.load(); ++i)
                    printf_console("writer %d line %d end\n", t, i);
            });
    }
    for (int i = 0; i < 200; ++i)
        SetLogFile(paths[i % 2].c_str(), (i % 4) < 2);
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
    CloseLogFile();
    RestoreStandardDescriptors();

    for (const std::string& path : paths)
    {
        const std::string content = ReadWholeFile(path);
        size_t start = 0;
        while (start < content.size())
        {
            const size_t end = content.find('\n', start);
            ASSERT_NE(std::string::npos, end) << path;
            const std::string line = content.substr(start, end - start);
            int writer = -1;
            int number = -1;
            int consumed = 0;
            const bool whole = std::sscanf(line.c_str(), "writer %d line %d end%n", &writer, &number, &consumed) == 2 &&
                               static_cast<size_t>(consumed) == line.size();
            EXPECT_TRUE(whole) << line;
            start = end + 1;
        }
    }
}
