#include "Runtime/Utilities/Argv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Logging/Tests/LogTestSupport.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Utilities/VersionText.h"

namespace
{
std::vector<std::string> ToStd(const dynamic_array<core::string>& strings)
{
    std::vector<std::string> result;
    for (const core::string& s : strings)
        result.emplace_back(s.c_str(), s.size());
    return result;
}

dynamic_array<core::string> ToList(std::initializer_list<const char*> texts)
{
    dynamic_array<core::string> list;
    for (const char* text : texts)
        list.push_back(core::string(text));
    return list;
}

// Each test stores its own command line and puts back the process's one, with the stack-trace
// settings the options may change.
class ArgvTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCount = GetArgumentCount();
        m_SavedArray = GetArgumentArray();
        for (int type = 0; type < kLogTypeCount; ++type)
            m_SavedStackTraces[type] = GetStackTraceLogType(static_cast<LogType>(type));
    }

    void TearDown() override
    {
        SetStackTraceLogTypeOverrideForAll(kStackTraceLogNoOverride);
        for (int type = 0; type < kLogTypeCount; ++type)
            SetStackTraceLogType(static_cast<LogType>(type), m_SavedStackTraces[type]);
        SetupCommandLine(m_SavedCount, m_SavedArray);
        SetRelaunchArguments(dynamic_array<core::string>());
    }

    // Fills the argument vector: a program path, then the arguments.
    void Prepare(std::vector<const char*> arguments)
    {
        m_Arguments = {"/opt/morvo/Morvo"};
        m_Arguments.insert(m_Arguments.end(), arguments.begin(), arguments.end());
    }

    void Use(std::vector<const char*> arguments)
    {
        Prepare(std::move(arguments));
        SetupCommandLine(static_cast<int>(m_Arguments.size()), m_Arguments.data());
    }

    // For the child of a death test: it becomes the main thread (its thread id is new), and
    // console lines, written to standard output, go to standard error, which the test matches.
    void UseInChild(std::vector<const char*> arguments)
    {
        CurrentThread::RegisterAsMainThread();
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Use(std::move(arguments));
    }

    std::vector<const char*> m_Arguments;

private:
    int m_SavedCount = 0;
    const char* const* m_SavedArray = nullptr;
    StackTraceLogType m_SavedStackTraces[kLogTypeCount] = {};
};

// ---------------------------------------------------------------------------------------------
// Options and values

TEST_F(ArgvTest, AnOptionIsOneDashAndItsNameInAnyCase)
{
    struct Case
    {
        const char* argument;
        bool matches;
    };
    const Case cases[] = {
        {"-batchmode", true},   {"-BatchMode", true},    {"-BATCHMODE", true}, {"--batchmode", false},
        {"/batchmode", false},  {"-batchmode=1", false}, {"batchmode", false}, {"-batchmod", false},
        {"-batchmodes", false}, {"- batchmode", false},  {"", false},          {"-", false},
    };
    for (const Case& c : cases)
    {
        Use({c.argument});
        EXPECT_EQ(c.matches, HasARGV("batchmode")) << c.argument;
        EXPECT_EQ(c.matches, HasARGV(core::string("BatchMode"))) << c.argument;
    }
}

TEST_F(ArgvTest, TheProgramPathIsSearchedToo)
{
    m_Arguments = {"-x", "value"};
    SetupCommandLine(2, m_Arguments.data());
    EXPECT_TRUE(HasARGV("x"));
    EXPECT_EQ("value", std::string(GetFirstValueForARGV("x").c_str()));
}

TEST_F(ArgvTest, ValuesRunFromTheFirstOccurrenceToTheFirstNonValue)
{
    struct Case
    {
        std::vector<const char*> arguments;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {{"-x", "-5"}, {"-5"}},
        {{"-x", "-"}, {"-"}},
        {{"-x", "-y"}, {}},
        {{"-x", "a", "b", "-y"}, {"a", "b"}},
        {{"-x", "a", "-x", "b"}, {"a"}},
        {{"-x", "a", "", "b"}, {"a"}},
        {{"-x", "-0.5", "--", "b"}, {"-0.5"}},
        {{"-x", "a b", "-", "-7", "c"}, {"a b", "-", "-7", "c"}},
        {{"-x"}, {}},
        {{"a", "b"}, {}},
        {{"-X", "upper"}, {"upper"}},
    };
    for (const Case& c : cases)
    {
        Use(c.arguments);
        const std::string context = c.arguments.empty() ? std::string() : c.arguments[0];
        EXPECT_EQ(c.values, ToStd(GetValuesForARGV("x"))) << context;
        EXPECT_EQ(c.values.empty() ? std::string() : c.values[0], std::string(GetFirstValueForARGV("x").c_str()))
            << context;
    }
}

TEST_F(ArgvTest, CommandLineArgumentsLeaveOutTheProgramPath)
{
    Use({"-projectPath", "/tmp/p", "-batchmode"});
    EXPECT_EQ((std::vector<std::string>{"-projectPath", "/tmp/p", "-batchmode"}), ToStd(GetCommandLineArguments()));
    EXPECT_EQ(4, GetArgumentCount());
    EXPECT_EQ(m_Arguments.data(), GetArgumentArray());
    EXPECT_STREQ("/opt/morvo/Morvo", GetArgumentArray()[0]);
}

TEST_F(ArgvTest, AnEmptyCommandLineAnswersEverythingWithNothing)
{
    SetupCommandLine(0, nullptr);
    EXPECT_FALSE(HasARGV("batchmode"));
    EXPECT_FALSE(HasARGV(""));
    EXPECT_TRUE(GetValuesForARGV("x").empty());
    EXPECT_TRUE(GetFirstValueForARGV("x").empty());
    EXPECT_TRUE(GetCommandLineArguments().empty());
    EXPECT_EQ(0, GetArgumentCount());
    EXPECT_TRUE(IsHumanControllingUs());
}

// The memory manager asks for its options while it builds its allocators, when it cannot
// serve a request yet.
TEST_F(ArgvTest, StoringAndAskingForTheAllocatorOptionsAllocatesNothing)
{
    Prepare({"-systemallocator", "-debugallocator", "1", "-stackTraceLogType", "ScriptOnly", "-batchmode"});
    LogCapture log;

    MemoryManager::DisallowAllocationsOnThisThread();
    SetupCommandLine(static_cast<int>(m_Arguments.size()), m_Arguments.data());
    const bool systemAllocator = HasARGV("systemallocator");
    const bool debugAllocator = HasARGV("debugallocator");
    const core::string mode = GetFirstValueForARGV("debugallocator");
    MemoryManager::AllowAllocationsOnThisThread();

    EXPECT_TRUE(systemAllocator);
    EXPECT_TRUE(debugAllocator);
    EXPECT_STREQ("1", mode.c_str());
    EXPECT_TRUE(IsBatchmode());
    EXPECT_FALSE(log.Contains("CheckDisalowAllocation"));

    // The check itself works: a list of values is allocated.
    MemoryManager::DisallowAllocationsOnThisThread();
    const dynamic_array<core::string> values = GetValuesForARGV("debugallocator");
    MemoryManager::AllowAllocationsOnThisThread();
    EXPECT_EQ(1u, values.size());
    EXPECT_TRUE(log.Contains("CheckDisalowAllocation"));
}

// ---------------------------------------------------------------------------------------------
// Malformed vectors

TEST_F(ArgvTest, AMalformedVectorIsReportedAndKeptOnlyUpToItsFault)
{
    LogCapture log;

    SetupCommandLine(-3, nullptr);
    EXPECT_EQ(0, GetArgumentCount());
    EXPECT_TRUE(log.Contains("the argument count -3 is negative"));

    SetupCommandLine(4, nullptr);
    EXPECT_EQ(0, GetArgumentCount());
    EXPECT_FALSE(HasARGV("batchmode"));
    EXPECT_TRUE(log.Contains("4 arguments were announced without an argument array"));

    const char* const withHole[] = {"/opt/morvo/Morvo", "-batchmode", nullptr, "-automated"};
    SetupCommandLine(4, withHole);
    EXPECT_EQ(2, GetArgumentCount());
    EXPECT_TRUE(IsBatchmode());
    EXPECT_FALSE(IsAutomated());
    EXPECT_FALSE(HasARGV("automated"));
    EXPECT_EQ(1u, GetCommandLineArguments().size());
    EXPECT_TRUE(log.Contains("Command line argument 2 of 4 is missing"));

    const char* const valueCutOff[] = {"/opt/morvo/Morvo", "-logFile", nullptr};
    SetupCommandLine(3, valueCutOff);
    EXPECT_TRUE(HasARGV("logFile"));
    EXPECT_TRUE(GetFirstValueForARGV("logFile").empty());
    EXPECT_TRUE(GetValuesForARGV("logFile").empty());
}

// The array stays the caller's: an argument parser that removes its own options in place
// leaves a null entry inside the stored count.
TEST_F(ArgvTest, EntriesNulledAfterStoringReadAsEmptyArguments)
{
    Use({"--gtest_brief=1", "-logFile", "a.log", "b.log"});
    m_Arguments[1] = "-logFile";
    m_Arguments[2] = "a.log";
    m_Arguments[3] = nullptr;
    EXPECT_EQ((std::vector<std::string>{"a.log"}), ToStd(GetValuesForARGV("logFile")));
    EXPECT_EQ((std::vector<std::string>{"-logFile", "a.log", "", "b.log"}), ToStd(GetCommandLineArguments()));
    EXPECT_FALSE(HasARGV(""));
    logtest::ConsoleCapture::Get().Clear();
    SetLogEntryHandler(logtest::ConsoleCapture::CaptureAndSuppress);
    PrintCommandLine();
    SetLogEntryHandler(nullptr);
    EXPECT_EQ(5u, logtest::ConsoleCapture::Get().Texts().size());
}

// ---------------------------------------------------------------------------------------------
// Start-up flags

TEST_F(ArgvTest, ModeOptionsSetTheirFlags)
{
    struct Case
    {
        const char* option;
        bool batchmode, automated, testRun, builtin, editor, anyResources, human;
        StartupFlag flag;
    };
    const Case cases[] = {
        {"-batchmode", true, false, false, false, false, false, false, kStartupBatchmode},
        {"-automated", false, true, false, false, false, false, false, kStartupAutomated},
        {"-runTests", false, false, true, false, false, false, false, kStartupTestRun},
        {"-runEditorTests", false, false, true, false, false, false, false, kStartupTestRun},
        {"-runNativeTests", false, false, true, false, false, false, false, kStartupTestRun},
        {"-buildBuiltinMorvoResources", false, false, false, true, false, true, true, kStartupBuildBuiltinResources},
        {"-buildBuiltinExtras", false, false, false, true, false, true, true, kStartupBuildBuiltinResources},
        {"-buildEditorMorvoResources", false, false, false, false, true, true, true, kStartupBuildEditorResources},
        {"-buildBuiltinPreviews", false, false, false, false, false, true, true, kStartupBuildBuiltinPreviews},
        {"-headless", false, false, false, false, false, false, true, kStartupHeadless},
        {"-nographics", false, false, false, false, false, false, true, kStartupNoGraphics},
    };
    for (const Case& c : cases)
    {
        Use({c.option});
        EXPECT_EQ(c.batchmode, IsBatchmode()) << c.option;
        EXPECT_EQ(c.automated, IsAutomated()) << c.option;
        EXPECT_EQ(c.testRun, IsTestRun()) << c.option;
        EXPECT_EQ(c.builtin, IsBuildingBuiltinResources()) << c.option;
        EXPECT_EQ(c.editor, IsBuildingEditorResources()) << c.option;
        EXPECT_EQ(c.anyResources, IsBuildingAnyResources()) << c.option;
        EXPECT_EQ(c.human, IsHumanControllingUs()) << c.option;
        for (int flag = 0; flag < kStartupFlagCount; ++flag)
            EXPECT_EQ(flag == c.flag, IsStartupFlagSet(static_cast<StartupFlag>(flag))) << c.option << " " << flag;
    }
}

TEST_F(ArgvTest, HeadlessIsTheHeadlessOptionOrBatchModeWithoutGraphics)
{
    struct Case
    {
        std::vector<const char*> options;
        bool headless;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"-headless"}, true},
        {{"-batchmode"}, false},
        {{"-nographics"}, false},
        {{"-batchmode", "-nographics"}, true},
        {{"-nographics", "-batchmode"}, true},
        {{"-headless", "-batchmode"}, true},
    };
    for (const Case& c : cases)
    {
        Use(c.options);
        EXPECT_EQ(c.headless, IsHeadless()) << c.options.size();
    }
}

TEST_F(ArgvTest, ALaterCommandLineClearsFlagsWhoseOptionsAreGone)
{
    Use({"-batchmode", "-nographics", "-runTests"});
    EXPECT_TRUE(IsBatchmode());
    Use({"-nographics"});
    EXPECT_FALSE(IsBatchmode());
    EXPECT_FALSE(IsTestRun());
    EXPECT_TRUE(IsStartupFlagSet(kStartupNoGraphics));
    EXPECT_TRUE(IsHumanControllingUs());
}

TEST_F(ArgvTest, AnUnknownStartupFlagIsReported)
{
    LogCapture log;
    EXPECT_FALSE(IsStartupFlagSet(kStartupFlagCount));
    EXPECT_FALSE(IsStartupFlagSet(static_cast<StartupFlag>(-1)));
    EXPECT_TRUE(log.Contains("Unknown start-up flag"));
}

// ---------------------------------------------------------------------------------------------
// Stack-trace options

TEST_F(ArgvTest, StackTraceLogTypeTakesOnlyTheExactKindNames)
{
    struct Case
    {
        const char* value;
        StackTraceLogType expected; // for every log type; kStackTraceLogNoOverride: unchanged
    };
    const Case cases[] = {
        {"None", kStackTraceLogNone},        {"ScriptOnly", kStackTraceLogScriptOnly}, {"Full", kStackTraceLogFull},
        {"full", kStackTraceLogNoOverride},  {"FULL", kStackTraceLogNoOverride},       {"2", kStackTraceLogNoOverride},
        {"-Full", kStackTraceLogNoOverride},
    };
    for (const Case& c : cases)
    {
        SetStackTraceLogTypeOverrideForAll(kStackTraceLogNoOverride);
        StackTraceLogType before[kLogTypeCount];
        for (int type = 0; type < kLogTypeCount; ++type)
        {
            SetStackTraceLogType(static_cast<LogType>(type),
                                 type == kLogTypeLog ? kStackTraceLogNone : kStackTraceLogScriptOnly);
            before[type] = GetStackTraceLogType(static_cast<LogType>(type));
        }
        Use({"-stackTraceLogType", c.value});
        for (int type = 0; type < kLogTypeCount; ++type)
        {
            const StackTraceLogType expected = c.expected == kStackTraceLogNoOverride ? before[type] : c.expected;
            EXPECT_EQ(expected, GetStackTraceLogType(static_cast<LogType>(type))) << c.value << " " << type;
        }
    }
}

TEST_F(ArgvTest, ForceFullStacktraceSetsTheNamedLogTypesToFull)
{
    SetStackTraceLogTypeOverrideForAll(kStackTraceLogNoOverride);
    for (int type = 0; type < kLogTypeCount; ++type)
        SetStackTraceLogType(static_cast<LogType>(type), kStackTraceLogNone);

    Use({"-forceFullStacktrace", "Error", "Log", "warning", "Bogus", "-x", "Exception"});

    EXPECT_EQ(kStackTraceLogFull, GetStackTraceLogType(kLogTypeError));
    EXPECT_EQ(kStackTraceLogFull, GetStackTraceLogType(kLogTypeLog));
    EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(kLogTypeWarning));
    EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(kLogTypeException));
    EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(kLogTypeAssert));
    EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(kLogTypeDebug));
    // The override wins over later settings.
    SetStackTraceLogType(kLogTypeError, kStackTraceLogNone);
    EXPECT_EQ(kStackTraceLogFull, GetStackTraceLogType(kLogTypeError));
}

// ---------------------------------------------------------------------------------------------
// Relaunch

TEST_F(ArgvTest, PersistentOptionsAreAppendedUnlessTheListHasThem)
{
    struct Case
    {
        std::vector<const char*> process;
        std::vector<const char*> list;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"-mpmServerPort", "80"},
         {"-mpmServerPort", "443", "-some-arg", "some-value"},
         {"-mpmServerPort", "443", "-some-arg", "some-value"}},
        {{"-noMpm", "-some-arg", "some-value"}, {}, {"-noMpm"}},
        {{"-enablePackageManagerTraces", "-noMpm", "-CacheServerIPAddress", "10.0.0.1:8126", "-batchmode"},
         {"-projectPath", "/p"},
         {"-projectPath", "/p", "-CacheServerIPAddress", "10.0.0.1:8126", "-noMpm", "-enablePackageManagerTraces"}},
        {{"-MPMSERVERPORT", "81"}, {"-mpmserverport"}, {"-mpmserverport"}},
        {{"-mpmServerPort", "81"}, {"-mpmServerPort=1"}, {"-mpmServerPort=1", "-mpmServerPort", "81"}},
        {{"-batchmode"}, {"-x"}, {"-x"}},
    };
    for (const Case& c : cases)
    {
        Use(c.process);
        dynamic_array<core::string> list;
        for (const char* text : c.list)
            list.push_back(core::string(text));
        AppendPersistentRelaunchArguments(list);
        EXPECT_EQ(c.expected, ToStd(list)) << c.process[0];
    }
}

TEST_F(ArgvTest, RelaunchArgumentsAreACopyUntilReplaced)
{
    EXPECT_TRUE(GetRelaunchArguments().empty());

    dynamic_array<core::string> arguments = ToList({"-projectPath", "/tmp/a rather long project path", "-noMpm"});
    SetRelaunchArguments(arguments);
    arguments[0] = "-changedAfterwards";
    EXPECT_EQ((std::vector<std::string>{"-projectPath", "/tmp/a rather long project path", "-noMpm"}),
              ToStd(GetRelaunchArguments()));
    EXPECT_EQ(kMemUtilityId, GetRelaunchArguments().get_memory_label().identifier);

    dynamic_array<core::string> copy = GetRelaunchArguments();
    copy.push_back(core::string("-extra"));
    EXPECT_EQ(3u, GetRelaunchArguments().size());

    SetRelaunchArguments(dynamic_array<core::string>());
    EXPECT_TRUE(GetRelaunchArguments().empty());
}

// ---------------------------------------------------------------------------------------------
// Printing

class ArgvPrintTest : public ArgvTest
{
protected:
    std::vector<std::string> Print()
    {
        logtest::ConsoleCapture::Get().Clear();
        SetLogEntryHandler(logtest::ConsoleCapture::CaptureAndSuppress);
        PrintCommandLine();
        SetLogEntryHandler(nullptr);
        return logtest::ConsoleCapture::Get().Texts();
    }
};

TEST_F(ArgvPrintTest, EveryArgumentIsALine)
{
    Use({"-projectPath", "/tmp/p %s %n", "-batchmode"});
    EXPECT_EQ((std::vector<std::string>{"/opt/morvo/Morvo\n", "-projectPath\n", "/tmp/p %s %n\n", "-batchmode\n"}),
              Print());
}

// A password given as "-Password" is found by HasARGV like any option, so it must not be printed
// either.
TEST_F(ArgvPrintTest, ThePasswordIsHiddenWhateverTheCaseOfItsOption)
{
    struct Case
    {
        std::vector<const char*> arguments;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"-password", "s3cret"}, {"-password\n", "(hidden)\n"}},
        {{"-Password", "s3cret"}, {"-Password\n", "(hidden)\n"}},
        {{"-PASSWORD", "s3cret", "-batchmode"}, {"-PASSWORD\n", "(hidden)\n", "-batchmode\n"}},
        {{"-password", "-s3cret"}, {"-password\n", "(hidden)\n"}},
        {{"-password", "-password", "s3cret"}, {"-password\n", "(hidden)\n", "(hidden)\n"}},
        {{"-username", "me", "-password"}, {"-username\n", "me\n", "-password\n"}},
        {{"--password", "shown"}, {"--password\n", "shown\n"}},
    };
    for (const Case& c : cases)
    {
        Use(c.arguments);
        std::vector<std::string> expected = {"/opt/morvo/Morvo\n"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(expected, Print()) << c.arguments[0];
    }
}

// ---------------------------------------------------------------------------------------------
// Batch-mode failures

TEST_F(ArgvTest, AFailureOutsideBatchmodeIsLoggedAndTheProgramGoesOn)
{
    Use({"-automated"});
    LogCapture log;
    ReportErrorAndQuitInBatchmode(core::string());
    EXPECT_TRUE(log.Take().empty());
    ReportErrorAndQuitInBatchmode(core::string("Import failed: 100% of %s"));
    EXPECT_EQ((std::vector<std::string>{"Import failed: 100% of %s"}), log.Take());
}

TEST_F(ArgvTest, AFailureInBatchmodeEndsTheRunWithCode1)
{
    EXPECT_EXIT(
        {
            UseInChild(std::vector<const char*>{"-batchmode"});
            ReportErrorAndQuitInBatchmode(core::string("Import failed: 100% of %s"));
        },
        ::testing::ExitedWithCode(1), "\nAborting batchmode due to failure:\nImport failed: 100% of %s\n\n");
}

// ---------------------------------------------------------------------------------------------
// Options that end the process

TEST_F(ArgvTest, OpenURLWithAStoreLinkAndNothingAfterItStartsNormally)
{
    Use({"-batchmode", "-openurl", "wareloft://content/package/42"});
    EXPECT_TRUE(IsBatchmode());
    EXPECT_EQ("wareloft://content/package/42", std::string(GetFirstValueForARGV("openurl").c_str()));

    // As the last argument it names no link and is ignored.
    Use({"-batchmode", "-openurl"});
    EXPECT_TRUE(IsBatchmode());
}

TEST_F(ArgvTest, OpenURLWithArgumentsAfterTheLinkIsRefused)
{
    EXPECT_EXIT(
        UseInChild(std::vector<const char*>{"-openurl", "wareloft://content/package/42", "-executeMethod", "X"}),
        ::testing::ExitedWithCode(1),
        "Morvo Command Line Argument Error\nAn external application attempted to start Morvo with the "
        "argument `openurl`.\n# For security reasons we do not allow any additional arguments to follow "
        "when using `openurl`.\nMorvo will now quit.");
}

TEST_F(ArgvTest, OpenURLWithALinkOutsideTheStoreIsRefused)
{
    EXPECT_EXIT(UseInChild(std::vector<const char*>{"-OpenURL", "https://example.com/x"}), ::testing::ExitedWithCode(1),
                "argument `openurl`.\n# An invalid URL was provided, only valid Wareloft URLs are "
                "accepted.\nMorvo will now quit.");
    // The bare prefix names nothing.
    EXPECT_EXIT(UseInChild(std::vector<const char*>{"-openurl", "wareloft://content/", "-batchmode"}),
                ::testing::ExitedWithCode(1),
                "accepted.\n# For security reasons we do not allow any additional arguments to follow when using "
                "`openurl`.\nMorvo will now quit.");
}

std::string EscapeForRegex(const char* text)
{
    std::string escaped;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (std::string("\\^$.|?*+()[]{}").find(*c) != std::string::npos)
            escaped += '\\';
        escaped += *c;
    }
    return escaped;
}

TEST_F(ArgvTest, VersionPrintsTheVersionTextAndEndsWithCode0)
{
    EXPECT_EXIT(UseInChild(std::vector<const char*>{"-batchmode", "-version", "-quit"}), ::testing::ExitedWithCode(0),
                "^" + EscapeForRegex(GetVersionText()) + "\n$");
}
} // namespace
