#pragma once
// The central log: every message and every failed assertion of the program passes through
// DebugStringToFile as one DebugStringToFileData record, and every console line through
// printf_consolev. Works on any thread, before the memory manager exists, and from inside
// its own callbacks.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum LogType : int32_t
{
    kLogTypeError = 0,
    kLogTypeAssert = 1,
    kLogTypeWarning = 2,
    kLogTypeLog = 3,
    kLogTypeException = 4,
    kLogTypeDebug = 5,
    kLogTypeCount = 6,
};

// The mode word of an entry. Bits that the log path does not interpret travel unchanged to
// the callbacks and hooks.
enum LogMessageFlags : uint32_t
{
    kLogMessageNone = 0,
    kLogMessageError = 0x1,
    kLogMessageAssert = 0x2,
    kLogMessageLog = 0x4,
    kLogMessageFatal = 0x10,
    kLogMessageScriptingError = 0x100,
    kLogMessageWarning = 0x200,
    kLogMessageScriptingLog = 0x400,
    kLogMessageManagedLog = 0x4000,
    kLogMessageOutOfMemory = 0x8000,
    kLogMessageException = 0x20000,
    kLogMessageNoStackTrace = 0x40000,
    kLogMessageScriptingAssert = 0x200000,
    kLogMessageHasStackTrace = 0x400000,
};

// Which stack trace entries of a log type carry.
enum StackTraceLogType : int32_t
{
    kStackTraceLogNoOverride = -1, // for the override functions only: no override
    kStackTraceLogNone = 0,
    kStackTraceLogScriptOnly = 1,
    kStackTraceLogFull = 2,
};

// One log record, filled by the caller on its stack. Every text is borrowed and
// zero-terminated; the caller keeps it alive for the call.
struct DebugStringToFileData
{
    const char* message = "";
    const char* reservedText = "";
    const char* strippedStackTrace = "";
    const char* stackTrace = "";
    const char* file = "";
    int32_t line = 0;
    int32_t column = -1;
    uint32_t mode = 0;
    int32_t instanceID = 0;
    int32_t identifier = 0;
    void* context = nullptr;
    bool invokeLogCallbacks = true;
};

// Logs one entry. An entry with kLogMessageFatal is dispatched in full and then stops the
// thread at a debugger breakpoint (SIGTRAP; without a debugger the process ends).
void DebugStringToFile(const DebugStringToFileData& data);

// Logs message as an assert-type entry with file and line; the caller continues.
void ReportAssertionFailure(const char* file, int line, int column, const char* message);

// Formats into a temporary buffer and logs it with the given mode; used by the macros below.
void DebugStringToFileFormatted(uint32_t mode, const char* file, int line, int instanceID, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Log type of a mode word: exception, then error, assert and warning classes, else log.
LogType LogMessageFlagsToLogType(uint32_t mode);
// Mode of a managed log call; bit 0 of options asks for no stack trace.
uint32_t LogTypeToLogMessageFlags(LogType type, int options);

// Stack-trace kind per log type. An override (set from the command line) wins over later
// SetStackTraceLogType calls until it is removed with kStackTraceLogNoOverride.
StackTraceLogType GetStackTraceLogType(LogType type);
void SetStackTraceLogType(LogType type, StackTraceLogType kind);
void SetStackTraceLogTypeForAll(StackTraceLogType kind);
void SetStackTraceLogTypeOverride(LogType type, StackTraceLogType kind);
void SetStackTraceLogTypeOverrideForAll(StackTraceLogType kind);
// The kinds are 32-bit numbers to the command line and managed settings, which remove an
// override with a plain -1.
inline void SetStackTraceLogTypeOverride(LogType type, int32_t kind)
{
    SetStackTraceLogTypeOverride(type, static_cast<StackTraceLogType>(kind));
}
inline void SetStackTraceLogTypeOverrideForAll(int32_t kind)
{
    SetStackTraceLogTypeOverrideForAll(static_cast<StackTraceLogType>(kind));
}

// Handlers that see every dispatched entry as a printf format and its arguments (the cleaned
// log file is one). The result is ignored.
typedef bool (*CleanLogEntryHandler)(LogType type, const char* format, va_list args);
void AddCleanLogEntryHandler(CleanLogEntryHandler handler);
void RemoveCleanLogEntryHandler(CleanLogEntryHandler handler);
void InvokeCleanLogEntryHandlers(LogType type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Makes an opened stream the cleaned log file: messages without file names, lines or native
// stack traces. The caller keeps ownership of the stream.
void SetCleanedLogFile(std::FILE* stream);

// Hooks through which the editor console and the automated-test mode see every entry.
typedef void (*LogEntryHook)(const DebugStringToFileData& data);
typedef int (*RemoveErrorWithIdentifierHook)(int identifier);
typedef void (*ShowConsoleRowHook)(uint32_t modeMask);
void SetLogEntryHook(LogEntryHook hook);
void SetConsoleLogEntryHook(LogEntryHook hook);
// Clears the console hook only when it still holds this hook.
void ClearConsoleLogEntryHook(LogEntryHook hook);
void SetRemoveErrorWithIdentifierHook(RemoveErrorWithIdentifierHook hook);
// The hook's result, or 0 when no hook is installed.
int RemoveErrorWithIdentifierFromConsole(int identifier);
void SetShowConsoleRowHook(ShowConsoleRowHook hook);
void ShowConsoleRowForMode(uint32_t modeMask);

// For a non-local jump that leaves a dispatch without unwinding it.
void ResetLogDispatchDepth();
// Shutdown: frees the clean log entry handlers and closes the log file.
void CleanupLogging();

// Console lines. The format carries its own line break. printf_console prints as log type
// debug; the typed variants carry their type to the log entry handler.
void printf_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_console_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_console_assert(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_console_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_console_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_consolev(LogType type, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Sees every console line before it is written; returning false suppresses it.
typedef bool (*LogEntryHandler)(LogType type, const char* format, va_list args);
void SetLogEntryHandler(LogEntryHandler handler);
LogEntryHandler GetLogEntryHandler();

// Prefixes every later console line with its UTC time and thread id.
void EnableLogTimestamps();

// The log file. Path "-" or "" means standard output; the environment variable
// MORVO_LOG_FILE, when set and not empty, replaces the path. On success standard output
// and standard error are redirected into the file. Returns false for a null path or a file
// that cannot be opened (console lines then go to standard output).
bool SetLogFile(const char* path, bool append);
void SetLogFilePath(const char* path, bool append);
bool OpenLogFile();
void CloseLogFile();
// The stored path, or the empty text; valid until the next SetLogFile or CloseLogFile.
const char* GetConsoleLogPath();
void OpenConsoleFile();
// Writes past the log file to the console the process was started from.
void WriteToSavedConsole(const char* text, size_t length, bool attachParentConsole);
// Prints a long text as console lines of at most maxLength characters (-1: 1023).
void PrintConsoleLineByLine(const char* text, int maxLength);
void PrintConsoleFileLine(const char* prefix, const char* file, int line);

// Assertions report and continue. The expression is written as
// "Assertion failed on expression: '<expression>'".
#define MORVO_ASSERTION_TEXT(expr) "Assertion failed on expression: '" expr "'"

#define Assert(expr)                                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(expr)) [[unlikely]]                                                                                      \
            ReportAssertionFailure(__FILE__, __LINE__, -1, MORVO_ASSERTION_TEXT(#expr));                               \
    } while (0)

#define AssertMsg(expr, message)                                                                                       \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(expr)) [[unlikely]]                                                                                      \
            ReportAssertionFailure(__FILE__, __LINE__, -1, message);                                                   \
    } while (0)

#define AssertFormatMsg(expr, ...)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(expr)) [[unlikely]]                                                                                      \
            DebugStringToFileFormatted(kLogMessageAssert, __FILE__, __LINE__, 0, __VA_ARGS__);                         \
    } while (0)

// Raises an assertion with a plain text (no expression).
#define AssertString(message) ReportAssertionFailure(__FILE__, __LINE__, -1, message)

#if defined(NDEBUG)
#define DebugAssert(expr)                                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        (void)sizeof(!(expr));                                                                                         \
    } while (0)
#define DebugAssertMsg(expr, message)                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        (void)sizeof(!(expr));                                                                                         \
    } while (0)
#else
#define DebugAssert(expr) Assert(expr)
#define DebugAssertMsg(expr, message) AssertMsg(expr, message)
#endif

// The parameters are named apart from the record's fields, which the expansion names too.
#define MORVO_LOG_ENTRY(logMode, logMessage)                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        DebugStringToFileData data_;                                                                                   \
        data_.message = (logMessage);                                                                                  \
        data_.file = __FILE__;                                                                                         \
        data_.line = __LINE__;                                                                                         \
        data_.mode = (logMode);                                                                                        \
        DebugStringToFile(data_);                                                                                      \
    } while (0)

#define ErrorString(message) MORVO_LOG_ENTRY(kLogMessageError, message)
#define WarningString(message) MORVO_LOG_ENTRY(kLogMessageWarning, message)
#define LogString(message) MORVO_LOG_ENTRY(kLogMessageLog, message)
#define FatalErrorString(message) MORVO_LOG_ENTRY(kLogMessageError | kLogMessageFatal, message)

#define ErrorStringMsg(...) DebugStringToFileFormatted(kLogMessageError, __FILE__, __LINE__, 0, __VA_ARGS__)
#define WarningStringMsg(...) DebugStringToFileFormatted(kLogMessageWarning, __FILE__, __LINE__, 0, __VA_ARGS__)
#define LogStringMsg(...) DebugStringToFileFormatted(kLogMessageLog, __FILE__, __LINE__, 0, __VA_ARGS__)
#define FatalErrorMsg(...)                                                                                             \
    DebugStringToFileFormatted(kLogMessageError | kLogMessageFatal, __FILE__, __LINE__, 0, __VA_ARGS__)
