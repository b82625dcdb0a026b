#include "Runtime/Logging/LogAssert.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Logging/ScriptingStackTraceHook.h"
#include "Runtime/Logging/Tests/LogTestSupport.h"
#include "Runtime/Profiler/ProfilerMarker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using logtest::ConsoleCapture;
using logtest::LogTest;

namespace
{
void LogEntry(uint32_t mode, const char* message, const char* file = "File.cpp", int line = 7)
{
    DebugStringToFileData data;
    data.message = message;
    data.file = file;
    data.line = line;
    data.mode = mode;
    DebugStringToFile(data);
}

// Records of the hooks, in call order.
struct HookCall
{
    std::string hook;
    std::string message;
    std::string strippedStackTrace;
    std::string file;
    int line;
    int column;
    uint32_t mode;
    int instanceID;
    int identifier;
    void* context;
};
std::vector<HookCall> gHookCalls;

HookCall RecordOf(const char* hook, const DebugStringToFileData& data)
{
    return {hook,        data.message, data.strippedStackTrace, data.file,       data.line,
            data.column, data.mode,    data.instanceID,         data.identifier, data.context};
}
void ConsoleHook(const DebugStringToFileData& data)
{
    gHookCalls.push_back(RecordOf("console", data));
}
void OtherConsoleHook(const DebugStringToFileData& data)
{
    gHookCalls.push_back(RecordOf("other", data));
}
void AutomatedHook(const DebugStringToFileData& data)
{
    gHookCalls.push_back(RecordOf("automated", data));
}

// Clean handler records: (type, format, formatted text).
struct CleanCall
{
    LogType type;
    std::string format;
    std::string text;
};
std::vector<CleanCall> gCleanCalls;

std::string Format(const char* format, va_list args)
{
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}

bool RecordingCleanHandler(LogType type, const char* format, va_list args)
{
    gCleanCalls.push_back({type, format, Format(format, args)});
    return true;
}

bool LoggingCleanHandler(LogType type, const char* format, va_list args)
{
    gCleanCalls.push_back({type, format, Format(format, args)});
    ErrorString("logged from a clean handler");
    return true;
}

bool SelfRemovingCleanHandler(LogType type, const char* format, va_list args)
{
    gCleanCalls.push_back({type, format, Format(format, args)});
    RemoveCleanLogEntryHandler(SelfRemovingCleanHandler);
    RemoveCleanLogEntryHandler(RecordingCleanHandler);
    return true;
}

class CentralLogTest : public LogTest
{
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        gHookCalls.clear();
        gCleanCalls.clear();
    }
    void TearDown() override
    {
        SetScriptingStackTraceHook(nullptr);
        RemoveCleanLogEntryHandler(RecordingCleanHandler);
        RemoveCleanLogEntryHandler(LoggingCleanHandler);
        RemoveCleanLogEntryHandler(SelfRemovingCleanHandler);
        LogTest::TearDown();
    }
};
} // namespace

TEST(LogMessageFlags, LogTypeFollowsTheFirstMatchingClass)
{
    struct Case
    {
        uint32_t mode;
        LogType type;
    };
    const Case cases[] = {
        {0x20001, kLogTypeException}, {0x20000, kLogTypeException}, {0x1, kLogTypeError},
        {0x10, kLogTypeError},        {0x40, kLogTypeError},        {0x100, kLogTypeError},
        {0x800, kLogTypeError},       {0x804, kLogTypeError},       {0x8011, kLogTypeError},
        {0x2, kLogTypeAssert},        {0x200000, kLogTypeAssert},   {0x202, kLogTypeAssert},
        {0x80, kLogTypeWarning},      {0x200, kLogTypeWarning},     {0x1000, kLogTypeWarning},
        {0x40200, kLogTypeWarning},   {0x4, kLogTypeLog},           {0x400, kLogTypeLog},
        {0x0, kLogTypeLog},           {0x4000, kLogTypeLog},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, LogMessageFlagsToLogType(c.mode)) << std::hex << c.mode;
}

TEST(LogMessageFlags, ManagedLogCallModes)
{
    struct Case
    {
        LogType type;
        int options;
        uint32_t mode;
    };
    const Case cases[] = {
        {kLogTypeError, 0, 0x100},       {kLogTypeWarning, 0, 0x200},   {kLogTypeLog, 0, 0x400},
        {kLogTypeException, 0, 0x20000}, {kLogTypeAssert, 0, 0x200000}, {kLogTypeDebug, 0, 0x200000},
        {kLogTypeError, 1, 0x40100},     {kLogTypeLog, 3, 0x40400},     {kLogTypeWarning, 2, 0x200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.mode, LogTypeToLogMessageFlags(c.type, c.options)) << c.type << " " << c.options;
}

TEST_F(CentralLogTest, StackTraceKindsStartWithScriptTracesForAllButLog)
{
    const StackTraceLogType expected[kLogTypeCount] = {kStackTraceLogScriptOnly, kStackTraceLogScriptOnly,
                                                       kStackTraceLogScriptOnly, kStackTraceLogNone,
                                                       kStackTraceLogScriptOnly, kStackTraceLogScriptOnly};
    for (int type = 0; type < kLogTypeCount; ++type)
        EXPECT_EQ(expected[type], GetStackTraceLogType(static_cast<LogType>(type))) << type;
}

TEST_F(CentralLogTest, OverrideWinsOverLaterSettingsUntilRemoved)
{
    SetStackTraceLogTypeOverride(kLogTypeError, kStackTraceLogFull);
    SetStackTraceLogType(kLogTypeError, kStackTraceLogNone);
    EXPECT_EQ(kStackTraceLogFull, GetStackTraceLogType(kLogTypeError));

    SetStackTraceLogTypeOverride(kLogTypeError, kStackTraceLogNoOverride);
    EXPECT_EQ(kStackTraceLogFull, GetStackTraceLogType(kLogTypeError));
    SetStackTraceLogType(kLogTypeError, kStackTraceLogNone);
    EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(kLogTypeError));

    SetStackTraceLogTypeOverrideForAll(kStackTraceLogNone);
    SetStackTraceLogTypeForAll(kStackTraceLogFull);
    for (int type = 0; type < kLogTypeCount; ++type)
        EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(static_cast<LogType>(type))) << type;

    // A plain -1 removes an override, as the command line and managed settings pass it.
    SetStackTraceLogTypeOverride(kLogTypeError, -1);
    SetStackTraceLogType(kLogTypeError, kStackTraceLogScriptOnly);
    EXPECT_EQ(kStackTraceLogScriptOnly, GetStackTraceLogType(kLogTypeError));
    SetStackTraceLogTypeOverrideForAll(-1);
    SetStackTraceLogTypeForAll(kStackTraceLogFull);
    for (int type = 0; type < kLogTypeCount; ++type)
        EXPECT_EQ(kStackTraceLogFull, GetStackTraceLogType(static_cast<LogType>(type))) << type;
    EXPECT_TRUE(ConsoleCapture::Get().Lines().empty());
}

TEST_F(CentralLogTest, SettingStackTraceKindOffTheMainThreadReportsAndStillApplies)
{
    std::thread([] { SetStackTraceLogType(kLogTypeLog, kStackTraceLogFull); }).join();
    EXPECT_EQ(kStackTraceLogFull, GetStackTraceLogType(kLogTypeLog));
    const auto lines = ConsoleCapture::Get().Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(kLogTypeAssert, lines[0].type);
    EXPECT_EQ(0u, lines[0].text.find("SetStackTraceLogType should be called only from main thread \n(Filename: "))
        << lines[0].text;
}

TEST_F(CentralLogTest, InvalidLogTypesAreReportedNotStored)
{
    SetStackTraceLogType(static_cast<LogType>(6), kStackTraceLogFull);
    SetStackTraceLogTypeOverride(static_cast<LogType>(-1), kStackTraceLogFull);
    EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(static_cast<LogType>(6)));
    const auto texts = ConsoleCapture::Get().Texts();
    ASSERT_EQ(2u, texts.size());
    for (const std::string& text : texts)
        EXPECT_EQ(0u, text.find("Assertion failed on expression: 'type >= 0 && type < kLogTypeCount'")) << text;
}

TEST_F(CentralLogTest, ConsoleLineFormAndType)
{
    struct Case
    {
        uint32_t mode;
        StackTraceLogType kindOfItsType;
        const char* message;
        LogType consoleType;
        const char* line;
    };
    const Case cases[] = {
        // Script warnings and errors always show their source; one-line entries of the central
        // path still use the multi-line form.
        {0x200, kStackTraceLogNone, "w", kLogTypeWarning, "w \n(Filename: File.cpp Line: 7)\n\n"},
        {0x100, kStackTraceLogNone, "e", kLogTypeError, "e \n(Filename: File.cpp Line: 7)\n\n"},
        {0x4, kStackTraceLogNone, "l", kLogTypeLog, "l\n"},
        {0x4, kStackTraceLogScriptOnly, "l", kLogTypeLog, "l \n(Filename: File.cpp Line: 7)\n\n"},
        {0x1, kStackTraceLogScriptOnly, "a\r\nb\r\r\n", kLogTypeError, "a\nb\r\n \n(Filename: File.cpp Line: 7)\n\n"},
        {0x40001, kStackTraceLogScriptOnly, "quiet", kLogTypeError, "quiet\n"},
        {0x40200, kStackTraceLogScriptOnly, "w", kLogTypeWarning, "w \n(Filename: File.cpp Line: 7)\n\n"},
        {0x804, kStackTraceLogNone, "s", kLogTypeLog, "s\n"},
        {0x2, kStackTraceLogNone, "a", kLogTypeAssert, "a\n"},
        {0x200000, kStackTraceLogNone, "a", kLogTypeAssert, "a\n"},
        {0x80, kStackTraceLogNone, "w", kLogTypeWarning, "w\n"},
        {0x1000, kStackTraceLogNone, "w", kLogTypeError, "w\n"},
        {0x20000, kStackTraceLogNone, "x", kLogTypeError, "x\n"},
        {0x40, kStackTraceLogNone, "e", kLogTypeError, "e\n"},
    };
    for (const Case& c : cases)
    {
        SetStackTraceLogType(LogMessageFlagsToLogType(c.mode), c.kindOfItsType);
        ConsoleCapture::Get().Clear();
        LogEntry(c.mode, c.message);
        const auto lines = ConsoleCapture::Get().Lines();
        ASSERT_EQ(1u, lines.size()) << std::hex << c.mode;
        EXPECT_EQ(c.consoleType, lines[0].type) << std::hex << c.mode;
        EXPECT_EQ(c.line, lines[0].text) << std::hex << c.mode;
        logtest::RestoreDefaultLogSettings();
        SetLogEntryHandler(ConsoleCapture::CaptureAndSuppress);
    }
}

TEST_F(CentralLogTest, NullTextsOfARecordLogAsEmpty)
{
    DebugStringToFileData data;
    data.message = nullptr;
    data.file = nullptr;
    data.strippedStackTrace = nullptr;
    data.mode = kLogMessageError;
    DebugStringToFile(data);
    EXPECT_EQ(std::vector<std::string>{" \n(Filename:  Line: 0)\n\n"}, ConsoleCapture::Get().Texts());
}

TEST_F(CentralLogTest, CallerTracesStayOnlyWhenFlaggedAndTheKindIsNotNone)
{
    struct Case
    {
        uint32_t mode;
        StackTraceLogType kind;
        const char* line;
    };
    const Case cases[] = {
        {kLogMessageError | kLogMessageHasStackTrace, kStackTraceLogScriptOnly,
         "m\nfull \n(Filename: File.cpp Line: 7)\n\n"},
        {kLogMessageError | kLogMessageHasStackTrace, kStackTraceLogNone, "m\r\n"},
        {kLogMessageError, kStackTraceLogScriptOnly, "m\r \n(Filename: File.cpp Line: 7)\n\n"},
    };
    for (const Case& c : cases)
    {
        SetStackTraceLogType(kLogTypeError, c.kind);
        ConsoleCapture::Get().Clear();
        gHookCalls.clear();
        SetConsoleLogEntryHook(ConsoleHook);
        DebugStringToFileData data;
        data.message = "m\r";
        data.stackTrace = "full";
        data.strippedStackTrace = "stripped";
        data.file = "File.cpp";
        data.line = 7;
        data.mode = c.mode;
        DebugStringToFile(data);
        EXPECT_EQ(std::vector<std::string>{c.line}, ConsoleCapture::Get().Texts()) << c.kind;
        ASSERT_EQ(1u, gHookCalls.size());
        const bool kept = (c.mode & kLogMessageHasStackTrace) != 0 && c.kind != kStackTraceLogNone;
        EXPECT_EQ(kept ? "stripped" : "", gHookCalls[0].strippedStackTrace) << c.kind;
    }
}

TEST_F(CentralLogTest, AssertionsReachCleanHandlersWithTheirStrippedTrace)
{
    AddCleanLogEntryHandler(RecordingCleanHandler);

    DebugStringToFileData data;
    data.message = "broken";
    data.strippedStackTrace = "at Caller()";
    data.mode = kLogMessageAssert | kLogMessageHasStackTrace;
    DebugStringToFile(data);
    ReportAssertionFailure("File.cpp", 3, -1, "plain");
    WarningString("careful");

    ASSERT_EQ(3u, gCleanCalls.size());
    EXPECT_EQ(kLogTypeAssert, gCleanCalls[0].type);
    EXPECT_EQ("Assertion failed: %s\n\n", gCleanCalls[0].format);
    EXPECT_EQ("Assertion failed: broken\nat Caller()\n\n", gCleanCalls[0].text);
    EXPECT_EQ("Assertion failed: plain\n\n", gCleanCalls[1].text);
    EXPECT_EQ(kLogTypeWarning, gCleanCalls[2].type);
    EXPECT_EQ("%s\n\n", gCleanCalls[2].format);
    EXPECT_EQ("careful\n\n", gCleanCalls[2].text);
}

TEST_F(CentralLogTest, AssertMacrosWriteTheExpressionAndContinue)
{
    SetConsoleLogEntryHook(ConsoleHook);
    bool continued = false;
    Assert(1 + 1 == 3);
    AssertMsg(false, "custom text");
    AssertFormatMsg(false, "value %d", 42);
    Assert(true);
    continued = true;
    EXPECT_TRUE(continued);
    ASSERT_EQ(3u, gHookCalls.size());
    EXPECT_EQ("Assertion failed on expression: '1 + 1 == 3'", gHookCalls[0].message);
    EXPECT_EQ("custom text", gHookCalls[1].message);
    EXPECT_EQ("value 42", gHookCalls[2].message);
    for (const HookCall& call : gHookCalls)
    {
        EXPECT_EQ(kLogMessageAssert, call.mode);
        EXPECT_NE(std::string::npos, call.file.find("LogAssertTests.cpp"));
        EXPECT_GT(call.line, 0);
    }
    EXPECT_EQ(-1, gHookCalls[0].column);
}

TEST_F(CentralLogTest, FormattedMessagesLongerThanTheStackBufferStayWhole)
{
    SetConsoleLogEntryHook(ConsoleHook);
    const std::string longText(5000, 'x');
    ErrorStringMsg("<%s>", longText.c_str());
    ASSERT_EQ(1u, gHookCalls.size());
    EXPECT_EQ("<" + longText + ">", gHookCalls[0].message);
}

TEST_F(CentralLogTest, HooksSeeTheWholeRecordConsoleFirst)
{
    SetConsoleLogEntryHook(ConsoleHook);
    SetLogEntryHook(AutomatedHook);
    int context = 0;
    DebugStringToFileData data;
    data.message = "hello";
    data.file = "Some.cpp";
    data.line = 12;
    data.column = 4;
    data.mode = kLogMessageLog | 0x8;
    data.instanceID = -42;
    data.identifier = 77;
    data.context = &context;
    DebugStringToFile(data);

    ASSERT_EQ(2u, gHookCalls.size());
    EXPECT_EQ("console", gHookCalls[0].hook);
    EXPECT_EQ("automated", gHookCalls[1].hook);
    for (const HookCall& call : gHookCalls)
    {
        EXPECT_EQ("hello", call.message);
        EXPECT_EQ("Some.cpp", call.file);
        EXPECT_EQ(12, call.line);
        EXPECT_EQ(4, call.column);
        EXPECT_EQ(0xCu, call.mode);
        EXPECT_EQ(-42, call.instanceID);
        EXPECT_EQ(77, call.identifier);
        EXPECT_EQ(&context, call.context);
    }
}

TEST_F(CentralLogTest, ClearingTheConsoleHookLeavesAnotherHookInPlace)
{
    SetConsoleLogEntryHook(OtherConsoleHook);
    ClearConsoleLogEntryHook(ConsoleHook);
    LogString("first");
    ClearConsoleLogEntryHook(OtherConsoleHook);
    LogString("second");
    ASSERT_EQ(1u, gHookCalls.size());
    EXPECT_EQ("other", gHookCalls[0].hook);
    EXPECT_EQ("first", gHookCalls[0].message);
}

TEST_F(CentralLogTest, RemoveErrorAndShowRowGoThroughTheirHooks)
{
    EXPECT_EQ(0, RemoveErrorWithIdentifierFromConsole(5));
    ShowConsoleRowForMode(0x800);

    static int removedIdentifier = 0;
    static uint32_t shownMask = 0;
    SetRemoveErrorWithIdentifierHook(
        [](int identifier)
        {
            removedIdentifier = identifier;
            return 3;
        });
    SetShowConsoleRowHook([](uint32_t mask) { shownMask = mask; });
    EXPECT_EQ(3, RemoveErrorWithIdentifierFromConsole(5));
    EXPECT_EQ(5, removedIdentifier);
    ShowConsoleRowForMode(0x800);
    EXPECT_EQ(0x800u, shownMask);
}

TEST_F(CentralLogTest, CleanHandlerThatLogsAgainIsCutOffAtDepthTwo)
{
    AddCleanLogEntryHandler(LoggingCleanHandler);
    LogString("outer");
    // The outer entry at depth 1, its nested entry at depth 2; the entry the second call logs
    // is dropped.
    ASSERT_EQ(2u, gCleanCalls.size());
    EXPECT_EQ("outer\n\n", gCleanCalls[0].text);
    EXPECT_EQ("logged from a clean handler\n\n", gCleanCalls[1].text);
    const auto texts = ConsoleCapture::Get().Texts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(0u, texts[0].find("logged from a clean handler"));
    EXPECT_EQ("outer\n", texts[1]);

    // The depth is back to zero: the next entry is dispatched in full.
    gCleanCalls.clear();
    LogString("again");
    EXPECT_EQ(2u, gCleanCalls.size());
}

TEST_F(CentralLogTest, HandlersRemovedDuringAWalkAreSkippedSafely)
{
    AddCleanLogEntryHandler(SelfRemovingCleanHandler);
    AddCleanLogEntryHandler(RecordingCleanHandler);
    LogString("first");
    LogString("second");
    // The self-removing handler saw the first entry and removed both itself and the handler
    // behind it before that one ran.
    ASSERT_EQ(1u, gCleanCalls.size());
    EXPECT_EQ("first\n\n", gCleanCalls[0].text);

    AddCleanLogEntryHandler(RecordingCleanHandler);
    LogString("third");
    ASSERT_EQ(2u, gCleanCalls.size());
    EXPECT_EQ("third\n\n", gCleanCalls[1].text);
}

TEST_F(CentralLogTest, DispatchDepthIsPerThread)
{
    // While the main thread dispatches a nested entry (depth 2), another thread's entries are
    // dispatched in full, its own nested entry included. (Clean handlers run under the log
    // lock, so the nesting goes through the console hook.)
    SetConsoleLogEntryHook(
        [](const DebugStringToFileData& data)
        {
            const std::string message = data.message;
            if (message == "outer")
                LogString("nested");
            else if (message == "nested")
                std::thread([] { LogString("other outer"); }).join();
            else if (message == "other outer")
                LogString("other nested");
        });
    AddCleanLogEntryHandler(RecordingCleanHandler);
    LogString("outer");
    std::vector<std::string> texts;
    for (const CleanCall& call : gCleanCalls)
        texts.push_back(call.text);
    EXPECT_EQ((std::vector<std::string>{"outer\n\n", "nested\n\n", "other outer\n\n", "other nested\n\n"}), texts);
}

namespace
{
jmp_buf gAbandonDispatch;
}

TEST_F(CentralLogTest, ResetDispatchDepthForgetsAbandonedDispatches)
{
    AddCleanLogEntryHandler(RecordingCleanHandler);
    // Two dispatches left by a non-local jump leave the thread at depth 2, so the next entry
    // would be dropped; the reset at the jump target makes it log again.
    SetConsoleLogEntryHook([](const DebugStringToFileData&) { longjmp(gAbandonDispatch, 1); });
    for (int i = 0; i < 2; ++i) // i does not change between setjmp and the jump
    {
        if (setjmp(gAbandonDispatch) == 0)
            LogString("abandoned");
    }
    SetConsoleLogEntryHook(nullptr);
    LogString("dropped");
    ResetLogDispatchDepth();
    LogString("kept");
    ASSERT_EQ(3u, gCleanCalls.size());
    EXPECT_EQ("abandoned\n\n", gCleanCalls[1].text);
    EXPECT_EQ("kept\n\n", gCleanCalls[2].text);
}

TEST_F(CentralLogTest, CleanedLogFileGetsMessagesWithoutLocations)
{
    std::FILE* cleaned = std::tmpfile();
    ASSERT_NE(nullptr, cleaned);
    SetCleanedLogFile(cleaned);
    ErrorString("plain error");
    Assert(false);
    EXPECT_EQ("plain error\n\nAssertion failed: Assertion failed on expression: 'false'\n\n",
              logtest::ReadWholeStream(cleaned));

    // Setting it again reports both broken expectations into the previous file, and the new
    // file then gets each entry once.
    std::FILE* second = std::tmpfile();
    ASSERT_NE(nullptr, second);
    std::fseek(cleaned, 0, SEEK_END);
    SetCleanedLogFile(second);
    LogString("once");
    const std::string first = logtest::ReadWholeStream(cleaned);
    EXPECT_NE(std::string::npos,
              first.find("Assertion failed: Assertion failed on expression: 'gCleanedLogFile == NULL'"));
    EXPECT_NE(std::string::npos, first.find("'gCleanLogEntryHandlers == NULL || count(gCleanLogEntryHandlers->begin(), "
                                            "gCleanLogEntryHandlers->end(), handler) == 0'"));
    EXPECT_EQ("once\n\n", logtest::ReadWholeStream(second));

    SetConsoleLogEntryHook(ConsoleHook);
    CleanupLogging();
    SetCleanedLogFile(second);
    EXPECT_TRUE(gHookCalls.size() == 1 && gHookCalls[0].line == 192 &&
                gHookCalls[0].file == "Runtime/Logging/LogAssert")
        << gHookCalls.size();
    CleanupLogging();
    std::fclose(cleaned);
    std::fclose(second);
}

TEST_F(CentralLogTest, FatalEntryIsDispatchedThenStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The console line goes to standard error here so that the death test can see it.
    EXPECT_EXIT(
        {
            SetLogEntryHandler(
                [](LogType, const char* format, va_list args)
                {
                    std::vfprintf(stderr, format, args);
                    return false;
                });
            FatalErrorString("cannot go on");
        },
        ::testing::KilledBySignal(SIGTRAP), "cannot go on");
}

TEST_F(CentralLogTest, FatalEntryDroppedByTheDepthRuleStillStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AddCleanLogEntryHandler(
                [](LogType, const char*, va_list)
                {
                    static int depth = 0;
                    if (++depth == 2)
                        FatalErrorString("fatal at depth three");
                    else if (depth == 1)
                        ErrorString("nested");
                    return true;
                });
            LogString("outer");
            std::fprintf(stderr, "carried on");
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

namespace
{
struct CallbackCall
{
    std::string message;
    LogType type;
    bool onMainThread;
};
std::vector<CallbackCall> gCallbackCalls;

void RecordingLogCallback(const DebugStringToFileData& data, LogType type, bool onMainThread)
{
    gCallbackCalls.push_back({data.message, type, onMainThread});
}

void LoggingLogCallback(const DebugStringToFileData& data, LogType type, bool onMainThread)
{
    gCallbackCalls.push_back({data.message, type, onMainThread});
    WarningString("logged from a log callback");
}

// Registered for one test.
class ScopedLogCallback
{
public:
    explicit ScopedLogCallback(GlobalCallbacks::LogCallbacks::FunctionType callback) : m_Callback(callback)
    {
        gCallbackCalls.clear();
        GlobalCallbacks::Get().logCallback.Register(callback);
    }
    ~ScopedLogCallback() { GlobalCallbacks::Get().logCallback.Unregister(m_Callback); }

private:
    GlobalCallbacks::LogCallbacks::FunctionType m_Callback;
};
} // namespace

TEST_F(CentralLogTest, LogCallbacksSeeEntriesOfEveryThreadUnlessAskedNotTo)
{
    ScopedLogCallback callback(RecordingLogCallback);
    ErrorString("main");
    std::thread([] { WarningString("worker"); }).join();
    DebugStringToFileData data;
    data.message = "quiet";
    data.invokeLogCallbacks = false;
    DebugStringToFile(data);

    ASSERT_EQ(2u, gCallbackCalls.size());
    EXPECT_EQ("main", gCallbackCalls[0].message);
    EXPECT_EQ(kLogTypeError, gCallbackCalls[0].type);
    EXPECT_TRUE(gCallbackCalls[0].onMainThread);
    EXPECT_EQ("worker", gCallbackCalls[1].message);
    EXPECT_EQ(kLogTypeWarning, gCallbackCalls[1].type);
    EXPECT_FALSE(gCallbackCalls[1].onMainThread);
    EXPECT_EQ(3u, ConsoleCapture::Get().Lines().size());
}

TEST_F(CentralLogTest, LogCallbackThatLogsAgainIsCalledOnce)
{
    ScopedLogCallback callback(LoggingLogCallback);
    AddCleanLogEntryHandler(LoggingCleanHandler);
    SetConsoleLogEntryHook(ConsoleHook);
    LogString("outer");

    // The nested entry is dispatched at depth 2 without the log callbacks; what its clean
    // handler logs meanwhile is dropped.
    ASSERT_EQ(1u, gCallbackCalls.size());
    EXPECT_EQ("outer", gCallbackCalls[0].message);
    std::vector<std::string> hookMessages;
    for (const HookCall& call : gHookCalls)
        hookMessages.push_back(call.message);
    EXPECT_EQ((std::vector<std::string>{"logged from a log callback", "logged from a clean handler", "outer"}),
              hookMessages);
}

TEST_F(CentralLogTest, ScriptingHookGivesScriptOnlyEntriesTheirTraceAndLocation)
{
    static std::string seenMessage;
    static uint32_t seenMode = 0;
    static int seenInstance = 0;
    SetScriptingStackTraceHook(
        [](const core::string& message, core::string& stripped, core::string& full, core::string& file, int32_t& line,
           int32_t& column, uint32_t mode, int32_t instanceID)
        {
            seenMessage = message.c_str();
            seenMode = mode;
            seenInstance = instanceID;
            stripped = "Script.Caller()";
            full = "Script.Caller()\r\n[Assets/Script.cs line 12]";
            file.append(" -> Assets/Script.cs");
            line = 12;
            column = 3;
        });
    SetConsoleLogEntryHook(ConsoleHook);
    DebugStringToFileData data;
    data.message = "from script";
    data.file = "Native.cpp";
    data.line = 1;
    data.mode = kLogMessageScriptingError;
    data.instanceID = 9;
    DebugStringToFile(data);
    LogString("log entries carry no trace by default");

    EXPECT_EQ("from script", seenMessage);
    EXPECT_EQ(kLogMessageScriptingError, seenMode);
    EXPECT_EQ(9, seenInstance);
    ASSERT_EQ(2u, gHookCalls.size());
    EXPECT_EQ("Script.Caller()", gHookCalls[0].strippedStackTrace);
    EXPECT_EQ("Native.cpp -> Assets/Script.cs", gHookCalls[0].file);
    EXPECT_EQ(12, gHookCalls[0].line);
    EXPECT_EQ(3, gHookCalls[0].column);
    EXPECT_EQ("", gHookCalls[1].strippedStackTrace);
    const auto texts = ConsoleCapture::Get().Texts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ("from script\nScript.Caller()\n[Assets/Script.cs line 12] \n"
              "(Filename: Native.cpp -> Assets/Script.cs Line: 12)\n\n",
              texts[0]);
}

TEST_F(CentralLogTest, EntryLoggedWhileATraceIsGatheredGetsNoTraceOfItsOwn)
{
    // Without this rule a scripting hook (or an allocator under the native walker) that logs
    // would recurse before the dispatch depth could count it.
    static int hookCalls = 0;
    hookCalls = 0;
    SetScriptingStackTraceHook(
        [](const core::string&, core::string& stripped, core::string&, core::string&, int32_t&, int32_t&, uint32_t,
           int32_t)
        {
            ++hookCalls;
            stripped = "outer trace";
            ErrorString("logged while gathering");
        });
    SetConsoleLogEntryHook(ConsoleHook);
    ErrorString("outer");
    EXPECT_EQ(1, hookCalls);
    ASSERT_EQ(2u, gHookCalls.size());
    EXPECT_EQ("logged while gathering", gHookCalls[0].message);
    EXPECT_EQ("", gHookCalls[0].strippedStackTrace);
    EXPECT_EQ("outer", gHookCalls[1].message);
    EXPECT_EQ("outer trace", gHookCalls[1].strippedStackTrace);

    ErrorString("next");
    EXPECT_EQ(2, hookCalls);
}

// External, so that the trace can name it.
__attribute__((noinline)) void LogWithFullTraceFromHere();
void LogWithFullTraceFromHere()
{
    ErrorString("with native trace");
}

TEST_F(CentralLogTest, FullKindTakesTheNativeStackStartingAtTheCaller)
{
    SetStackTraceLogType(kLogTypeError, kStackTraceLogFull);
    SetConsoleLogEntryHook(ConsoleHook);
    LogWithFullTraceFromHere();
    ASSERT_EQ(1u, gHookCalls.size());
    const std::string& trace = gHookCalls[0].strippedStackTrace;
    EXPECT_EQ(0u, trace.find("0x")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("GetNativeStackTrace")) << trace;
    EXPECT_NE(std::string::npos, trace.find("LogWithFullTraceFromHere")) << trace;
    const auto texts = ConsoleCapture::Get().Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(0u, texts[0].find("with native trace\n0x")) << texts[0];
}

namespace
{
std::atomic<int> gConcurrentHookCalls{0};
std::atomic<int> gConcurrentCleanCalls{0};
void CountingHook(const DebugStringToFileData&)
{
    ++gConcurrentHookCalls;
}
bool CountingCleanHandler(LogType, const char*, va_list)
{
    ++gConcurrentCleanCalls;
    return true;
}
void CountingScriptingHook(const core::string&, core::string& stripped, core::string&, core::string&, int32_t&,
                           int32_t&, uint32_t, int32_t)
{
    stripped = "trace";
}
} // namespace

TEST_F(CentralLogTest, HooksAndHandlersChangeWhileThreadsLog)
{
    gConcurrentHookCalls = 0;
    gConcurrentCleanCalls = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    ErrorString("concurrent");
                    ++logged;
                }
            });
    }
    for (int i = 0; i < 2000 || logged.load() < 2000; ++i)
    {
        SetConsoleLogEntryHook(i % 2 == 0 ? CountingHook : nullptr);
        SetLogEntryHook(i % 3 == 0 ? CountingHook : nullptr);
        SetScriptingStackTraceHook(i % 2 == 0 ? CountingScriptingHook : nullptr);
        if (i % 2 == 0)
            AddCleanLogEntryHandler(CountingCleanHandler);
        else
            RemoveCleanLogEntryHandler(CountingCleanHandler);
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    RemoveCleanLogEntryHandler(CountingCleanHandler);
    SetScriptingStackTraceHook(nullptr);
    EXPECT_GT(logged.load(), 0);
    EXPECT_LE(gConcurrentCleanCalls.load(), logged.load());
    EXPECT_LE(gConcurrentHookCalls.load(), 2 * logged.load());
}

TEST(LogStringToConsoleMarker, IsRegisteredAtStartUp)
{
    const profiling::Marker* found = nullptr;
    for (const profiling::Marker* marker = profiling::Marker::GetStaticMarkerListHead(); marker != nullptr;
         marker = marker->GetNextStaticMarker())
    {
        if (std::strcmp(marker->GetName(), "LogStringToConsole") == 0)
            found = marker;
    }
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(16, found->GetCategory());
    EXPECT_EQ(0, found->GetFlags());
    EXPECT_EQ(profiling::Marker::kUnregisteredId, found->GetId());
}
