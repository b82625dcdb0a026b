#pragma once
// The central log: every message and every failed assertion of the program passes through
// DebugStringToFile as one DebugStringToFileData record.

#include <cstdarg>
#include <cstdint>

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

void DebugStringToFile(const DebugStringToFileData& data);

// Logs message as an assert-type entry with file and line; the caller continues.
void ReportAssertionFailure(const char* file, int line, int column, const char* message);

// Console lines (log type debug for printf_console). The format carries its own line break.
void printf_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_consolev(LogType type, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Formats into a temporary buffer and logs it with the given mode; used by the macros below.
void DebugStringToFileFormatted(uint32_t mode, const char* file, int line, int instanceID, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Assertions report and continue. The expression is written as
// "Assertion failed on expression: '<expression>'".
#define MORVO_ASSERTION_TEXT(expr) "Assertion failed on expression: '" expr "'"

#define Assert(expr)                                                                   \
    do {                                                                               \
        if (!(expr)) [[unlikely]]                                                      \
            ReportAssertionFailure(__FILE__, __LINE__, -1, MORVO_ASSERTION_TEXT(#expr)); \
    } while (0)

#define AssertMsg(expr, message)                                  \
    do {                                                          \
        if (!(expr)) [[unlikely]]                                 \
            ReportAssertionFailure(__FILE__, __LINE__, -1, message); \
    } while (0)

#define AssertFormatMsg(expr, ...)                                                              \
    do {                                                                                        \
        if (!(expr)) [[unlikely]]                                                               \
            DebugStringToFileFormatted(kLogMessageAssert, __FILE__, __LINE__, 0, __VA_ARGS__);  \
    } while (0)

// Raises an assertion with a plain text (no expression).
#define AssertString(message) ReportAssertionFailure(__FILE__, __LINE__, -1, message)

#if defined(NDEBUG)
#define DebugAssert(expr) do { (void)sizeof(!(expr)); } while (0)
#define DebugAssertMsg(expr, message) do { (void)sizeof(!(expr)); } while (0)
#else
#define DebugAssert(expr) Assert(expr)
#define DebugAssertMsg(expr, message) AssertMsg(expr, message)
#endif

#define MORVO_LOG_ENTRY(mode, message)                       \
    do {                                                     \
        DebugStringToFileData data_;                         \
        data_.message = (message);                           \
        data_.file = __FILE__;                               \
        data_.line = __LINE__;                               \
        data_.mode = (mode);                                 \
        DebugStringToFile(data_);                            \
    } while (0)

#define ErrorString(message) MORVO_LOG_ENTRY(kLogMessageError, message)
#define WarningString(message) MORVO_LOG_ENTRY(kLogMessageWarning, message)
#define LogString(message) MORVO_LOG_ENTRY(kLogMessageLog, message)
#define FatalErrorString(message) MORVO_LOG_ENTRY(kLogMessageError | kLogMessageFatal, message)

#define ErrorStringMsg(...) DebugStringToFileFormatted(kLogMessageError, __FILE__, __LINE__, 0, __VA_ARGS__)
#define WarningStringMsg(...) DebugStringToFileFormatted(kLogMessageWarning, __FILE__, __LINE__, 0, __VA_ARGS__)
#define LogStringMsg(...) DebugStringToFileFormatted(kLogMessageLog, __FILE__, __LINE__, 0, __VA_ARGS__)
#define FatalErrorMsg(...) DebugStringToFileFormatted(kLogMessageError | kLogMessageFatal, __FILE__, __LINE__, 0, __VA_ARGS__)
