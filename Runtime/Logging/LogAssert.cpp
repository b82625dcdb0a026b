// The central log path: stack-trace choice, dispatch of an entry to callbacks, clean log
// entry handlers, the console line and the editor's hooks, and the settings behind them.
#include "Runtime/Logging/LogAssert.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Logging/NativeStackTrace.h"
#include "Runtime/Logging/ScriptingStackTraceHook.h"
#include "Runtime/Profiler/ProfilerMarker.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/Mutex.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <new>

namespace
{
// Reports of this unit carry this fixed source path and fixed lines, not the build's own.
const char* const kLogAssertSourcePath = "Runtime/Logging/LogAssert";
constexpr int kCleanedLogFileSetLine = 192;
constexpr int kCleanedLogHandlerRegisteredLine = 193;

// An entry logged from a callback of an entry that was itself logged from a callback is
// dropped: this bounds the recursion of callbacks that log.
constexpr int kMaxLogDispatchDepth = 2;

constexpr uint32_t kErrorClassModes = 0x951;     // 0x1, 0x10, 0x40, 0x100, 0x800
constexpr uint32_t kAssertClassModes = 0x200002; // 0x2, 0x200000
constexpr uint32_t kWarningClassModes = 0x1280;  // 0x80, 0x200, 0x1000
constexpr uint32_t kConsoleLogModes = 0x404;
constexpr uint32_t kConsoleWarningModes = 0x280;
constexpr uint32_t kAlwaysLocatedModes = 0x300; // script errors and warnings always show their source

// Stack-trace settings are single words written by the main thread and read by every
// logging thread; each word is independent, so relaxed atomics are enough.
std::atomic<int32_t> gStackTraceLogTypes[kLogTypeCount] = {
    kStackTraceLogScriptOnly, kStackTraceLogScriptOnly, kStackTraceLogScriptOnly,
    kStackTraceLogNone,       kStackTraceLogScriptOnly, kStackTraceLogScriptOnly,
};
std::atomic<int32_t> gStackTraceLogTypeOverrides[kLogTypeCount] = {
    kStackTraceLogNoOverride, kStackTraceLogNoOverride, kStackTraceLogNoOverride,
    kStackTraceLogNoOverride, kStackTraceLogNoOverride, kStackTraceLogNoOverride,
};

thread_local int tLogDispatchDepth = 0;
// Above 0 while the thread gathers a stack trace for an entry. An entry logged meanwhile (by
// an allocator that fails under the trace, say) gets no trace of its own, so that gathering
// cannot recurse without bound before the dispatch depth counts it.
thread_local int tStackTraceGatheringDepth = 0;

// Hook slots are installed and removed while other threads log. Release stores pair with
// acquire loads so that a hook sees what its owner set up before installing it.
std::atomic<ScriptingStackTraceHook> gScriptingStackTraceHook{nullptr};
std::atomic<LogEntryHook> gConsoleLogEntryHook{nullptr};
std::atomic<LogEntryHook> gAutomatedLogEntryHook{nullptr};
std::atomic<RemoveErrorWithIdentifierHook> gRemoveErrorWithIdentifierHook{nullptr};
std::atomic<ShowConsoleRowHook> gShowConsoleRowHook{nullptr};

// Doubly linked list of clean log entry handlers, guarded by the log lock. A handler may
// remove itself or another while the list is being walked (on the walking thread, as the
// lock is recursive): removed nodes are then only emptied and unlinked after the outermost
// walk.
struct CleanLogEntryHandlerNode
{
    CleanLogEntryHandlerNode* prev = nullptr;
    CleanLogEntryHandlerNode* next = nullptr;
    CleanLogEntryHandler handler = nullptr; // null: removed during a walk
};

struct CleanLogEntryHandlerList
{
    CleanLogEntryHandlerNode* head = nullptr;
    CleanLogEntryHandlerNode* tail = nullptr;
    int walkDepth = 0;
    bool hasRemovedNodes = false;
};

CleanLogEntryHandlerList* gCleanLogEntryHandlers = nullptr;
std::FILE* gCleanedLogFile = nullptr; // guarded by the log lock

const profiling::Marker gLogStringToConsoleMarker(16, "LogStringToConsole");

Mutex& GetLogLock()
{
    // Built on first use (thread-safe) and never destroyed: entries may be logged from any
    // static initialiser or destructor.
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* const lock = new (storage) Mutex();
    return *lock;
}

bool IsValidLogType(LogType type)
{
    return type >= 0 && type < kLogTypeCount;
}

const char* TextOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// A text built on the stack that moves to a TempAlloc block when it outgrows it.
class LogTextBuilder
{
public:
    LogTextBuilder() { m_Data[0] = '\0'; }
    ~LogTextBuilder()
    {
        if (m_Data != m_Stack)
            MORVO_FREE(kMemTempAlloc, m_Data);
    }
    LogTextBuilder(const LogTextBuilder&) = delete;
    LogTextBuilder& operator=(const LogTextBuilder&) = delete;

    void Append(const char* text)
    {
        const size_t length = std::strlen(text);
        Reserve(m_Size + length);
        std::memcpy(m_Data + m_Size, text, length + 1);
        m_Size += length;
    }

    // Every "\r\n" becomes "\n", left to right, as a single pass of replacements would.
    void NormaliseLineBreaks()
    {
        size_t out = 0;
        for (size_t in = 0; in < m_Size; ++in)
        {
            if (m_Data[in] == '\r' && m_Data[in + 1] == '\n')
                continue;
            m_Data[out++] = m_Data[in];
        }
        m_Size = out;
        m_Data[m_Size] = '\0';
    }

    const char* c_str() const { return m_Data; }

private:
    void Reserve(size_t length)
    {
        if (length < m_Capacity)
            return;
        size_t capacity = m_Capacity * 2;
        if (capacity < length + 1)
            capacity = length + 1;
        char* data = static_cast<char*>(MORVO_MALLOC(kMemTempAlloc, capacity));
        std::memcpy(data, m_Data, m_Size + 1);
        if (m_Data != m_Stack)
            MORVO_FREE(kMemTempAlloc, m_Data);
        m_Data = data;
        m_Capacity = capacity;
    }

    char m_Stack[1024];
    char* m_Data = m_Stack;
    size_t m_Size = 0;
    size_t m_Capacity = sizeof(m_Stack);
};

// Called with the log lock held.
size_t CountCleanLogEntryHandlers(CleanLogEntryHandler handler)
{
    size_t count = 0;
    if (gCleanLogEntryHandlers == nullptr)
        return 0;
    for (CleanLogEntryHandlerNode* node = gCleanLogEntryHandlers->head; node != nullptr; node = node->next)
        count += node->handler == handler ? 1 : 0;
    return count;
}

// Called with the log lock held.
void AppendCleanLogEntryHandler(CleanLogEntryHandler handler)
{
    if (gCleanLogEntryHandlers == nullptr)
        gCleanLogEntryHandlers = MORVO_NEW(CleanLogEntryHandlerList, kMemLog)();
    CleanLogEntryHandlerNode* node = MORVO_NEW(CleanLogEntryHandlerNode, kMemLog)();
    node->handler = handler;
    node->prev = gCleanLogEntryHandlers->tail;
    if (gCleanLogEntryHandlers->tail != nullptr)
        gCleanLogEntryHandlers->tail->next = node;
    else
        gCleanLogEntryHandlers->head = node;
    gCleanLogEntryHandlers->tail = node;
}

// Called with the log lock held.
void UnlinkCleanLogEntryHandlerNode(CleanLogEntryHandlerNode* node)
{
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        gCleanLogEntryHandlers->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        gCleanLogEntryHandlers->tail = node->prev;
    MORVO_DELETE(node, kMemLog);
}

// Called with the log lock held, outside any walk.
void SweepRemovedCleanLogEntryHandlers()
{
    CleanLogEntryHandlerNode* node = gCleanLogEntryHandlers->head;
    while (node != nullptr)
    {
        CleanLogEntryHandlerNode* next = node->next;
        if (node->handler == nullptr)
            UnlinkCleanLogEntryHandlerNode(node);
        node = next;
    }
    gCleanLogEntryHandlers->hasRemovedNodes = false;
}

bool WriteToCleanedLogFile(LogType /*type*/, const char* format, va_list args)
{
    // Clean handlers run under the log lock, which also guards the stream.
    if (gCleanedLogFile == nullptr)
        return true;
    std::vfprintf(gCleanedLogFile, format, args);
    std::fflush(gCleanedLogFile);
    return true;
}

void PrintConsoleLine(LogType type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintConsoleLine(LogType type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf_consolev(type, format, args);
    va_end(args);
}

void RaiseDebuggerBreakpoint()
{
    // With a debugger attached it stops here; without one the trap ends the process.
    std::raise(SIGTRAP);
}

LogType ConsoleLineType(uint32_t mode)
{
    if ((mode & kConsoleLogModes) != 0)
        return kLogTypeLog;
    if ((mode & kConsoleWarningModes) != 0)
        return kLogTypeWarning;
    if ((mode & kAssertClassModes) != 0)
        return kLogTypeAssert;
    return kLogTypeError;
}

void WriteConsoleLine(const DebugStringToFileData& data, LogType type)
{
    const LogType consoleType = ConsoleLineType(data.mode);
    const bool withLocation =
        ((data.mode & kLogMessageNoStackTrace) == 0 && GetStackTraceLogType(type) != kStackTraceLogNone) ||
        (data.mode & kAlwaysLocatedModes) != 0;
    if (!withLocation)
    {
        PrintConsoleLine(consoleType, "%s\n", data.message);
        return;
    }

    LogTextBuilder text;
    text.Append(data.message);
    if (data.stackTrace != nullptr && data.stackTrace[0] != '\0')
    {
        text.Append("\n");
        text.Append(data.stackTrace);
    }
    text.NormaliseLineBreaks();
    // Every entry that came through DebugStringToFile carries a trace pointer, so it prints in
    // the multi-line form even when the trace is empty.
    const bool multiLine = data.stackTrace != nullptr || std::strchr(text.c_str(), '\n') != nullptr;
    PrintConsoleLine(consoleType, "%s %s(Filename: %s Line: %i)%s", text.c_str(), multiLine ? "\n" : "", data.file,
                     data.line, multiLine ? "\n\n" : "\n");
}

void DispatchLogEntry(const DebugStringToFileData& data)
{
    const LogType type = LogMessageFlagsToLogType(data.mode);
    const int depth = ++tLogDispatchDepth;
    if (depth <= kMaxLogDispatchDepth)
    {
        if (depth == 1 && data.invokeLogCallbacks)
            GlobalCallbacks::Get().logCallback.Invoke(data, type, CurrentThreadIsMainThread());

        if (type == kLogTypeAssert)
        {
            LogTextBuilder text;
            text.Append(data.message);
            if (data.strippedStackTrace[0] != '\0')
            {
                text.Append("\n");
                text.Append(data.strippedStackTrace);
            }
            InvokeCleanLogEntryHandlers(kLogTypeAssert, "Assertion failed: %s\n\n", text.c_str());
        }
        else
        {
            InvokeCleanLogEntryHandlers(type, "%s\n\n", data.message);
        }

        WriteConsoleLine(data, type);

        if (LogEntryHook hook = gConsoleLogEntryHook.load(std::memory_order_acquire))
            hook(data);
        if (LogEntryHook hook = gAutomatedLogEntryHook.load(std::memory_order_acquire))
            hook(data);
    }
    // A fatal entry stops even when the depth rule dropped it: its caller does not expect to
    // continue.
    if ((data.mode & kLogMessageFatal) != 0)
        RaiseDebuggerBreakpoint();
    --tLogDispatchDepth;
}
} // namespace

LogType LogMessageFlagsToLogType(uint32_t mode)
{
    if ((mode & kLogMessageException) != 0)
        return kLogTypeException;
    if ((mode & kErrorClassModes) != 0)
        return kLogTypeError;
    if ((mode & kAssertClassModes) != 0)
        return kLogTypeAssert;
    if ((mode & kWarningClassModes) != 0)
        return kLogTypeWarning;
    return kLogTypeLog;
}

uint32_t LogTypeToLogMessageFlags(LogType type, int options)
{
    uint32_t mode;
    switch (type)
    {
    case kLogTypeError:
        mode = kLogMessageScriptingError;
        break;
    case kLogTypeWarning:
        mode = kLogMessageWarning;
        break;
    case kLogTypeLog:
        mode = kLogMessageScriptingLog;
        break;
    case kLogTypeException:
        mode = kLogMessageException;
        break;
    default:
        mode = kLogMessageScriptingAssert;
        break;
    }
    if ((options & 1) != 0)
        mode |= kLogMessageNoStackTrace;
    return mode;
}

// Not inlined: native traces leave out exactly this frame.
__attribute__((noinline)) void DebugStringToFile(const DebugStringToFileData& data)
{
    profiler_begin(&gLogStringToConsoleMarker);
    // What the log path allocates is charged to no caller.
    const bool pushedOwner = PushMemoryOwner(kMemDefault);

    DebugStringToFileData entry = data;
    entry.message = TextOrEmpty(data.message);
    entry.reservedText = TextOrEmpty(data.reservedText);
    entry.strippedStackTrace = TextOrEmpty(data.strippedStackTrace);
    entry.file = TextOrEmpty(data.file);

    const LogType type = LogMessageFlagsToLogType(entry.mode);
    const StackTraceLogType kind =
        (entry.mode & kLogMessageNoStackTrace) != 0 ? kStackTraceLogNone : GetStackTraceLogType(type);
    // An entry that the dispatch depth will drop needs no trace either.
    const bool gatheringAllowed = tStackTraceGatheringDepth == 0 && tLogDispatchDepth < kMaxLogDispatchDepth;

    if ((entry.mode & kLogMessageHasStackTrace) != 0 && kind != kStackTraceLogNone)
    {
        DispatchLogEntry(entry);
    }
    else
    {
        core::string fullTrace(kMemTempAlloc);
        core::string strippedTrace(kMemTempAlloc);
        core::string file(kMemTempAlloc);
        ++tStackTraceGatheringDepth;
        if (kind == kStackTraceLogFull && gatheringAllowed)
        {
            // Leaves out this function's frame: the trace starts at the caller.
            GetNativeStackTrace(fullTrace, 1);
            strippedTrace = fullTrace;
        }
        else if (kind == kStackTraceLogScriptOnly && gatheringAllowed)
        {
            if (ScriptingStackTraceHook hook = gScriptingStackTraceHook.load(std::memory_order_acquire))
            {
                file = entry.file;
                const core::string message(entry.message, kMemTempAlloc);
                hook(message, strippedTrace, fullTrace, file, entry.line, entry.column, entry.mode, entry.instanceID);
                entry.file = file.c_str();
            }
        }
        --tStackTraceGatheringDepth;
        // Without a trace of its kind, a record that came with traces loses them.
        entry.strippedStackTrace = strippedTrace.c_str();
        entry.stackTrace = fullTrace.c_str();
        DispatchLogEntry(entry);
    }

    if (pushedOwner)
        PopMemoryOwner();
    profiler_end(&gLogStringToConsoleMarker);
}

void ReportAssertionFailure(const char* file, int line, int column, const char* message)
{
    DebugStringToFileData data;
    data.message = message;
    data.file = file;
    data.line = line;
    data.column = column;
    data.mode = kLogMessageAssert;
    DebugStringToFile(data);
}

void DebugStringToFileFormatted(uint32_t mode, const char* file, int line, int instanceID, const char* format, ...)
{
    char onStack[1024];
    char* message = onStack;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(onStack, sizeof(onStack), format, measure);
    va_end(measure);
    if (length < 0)
        onStack[0] = '\0';
    else if (static_cast<size_t>(length) >= sizeof(onStack))
    {
        message = static_cast<char*>(MORVO_MALLOC(kMemTempAlloc, static_cast<size_t>(length) + 1));
        std::vsnprintf(message, static_cast<size_t>(length) + 1, format, args);
    }
    va_end(args);

    DebugStringToFileData data;
    data.message = message;
    data.file = file;
    data.line = line;
    data.mode = mode;
    data.instanceID = instanceID;
    DebugStringToFile(data);

    if (message != onStack)
        MORVO_FREE(kMemTempAlloc, message);
}

StackTraceLogType GetStackTraceLogType(LogType type)
{
    if (!IsValidLogType(type))
        return kStackTraceLogNone;
    return static_cast<StackTraceLogType>(gStackTraceLogTypes[type].load(std::memory_order_relaxed));
}

void SetStackTraceLogType(LogType type, StackTraceLogType kind)
{
    if (!CurrentThreadIsMainThread())
        ReportAssertionFailure(__FILE__, __LINE__, -1, "SetStackTraceLogType should be called only from main thread");
    if (!IsValidLogType(type))
    {
        AssertString(MORVO_ASSERTION_TEXT("type >= 0 && type < kLogTypeCount"));
        return;
    }
    const int32_t overrideKind = gStackTraceLogTypeOverrides[type].load(std::memory_order_relaxed);
    gStackTraceLogTypes[type].store(overrideKind != kStackTraceLogNoOverride ? overrideKind : kind,
                                    std::memory_order_relaxed);
}

void SetStackTraceLogTypeForAll(StackTraceLogType kind)
{
    for (int type = 0; type < kLogTypeCount; ++type)
        SetStackTraceLogType(static_cast<LogType>(type), kind);
}

void SetStackTraceLogTypeOverride(LogType type, StackTraceLogType kind)
{
    if (!IsValidLogType(type))
    {
        AssertString(MORVO_ASSERTION_TEXT("type >= 0 && type < kLogTypeCount"));
        return;
    }
    gStackTraceLogTypeOverrides[type].store(kind, std::memory_order_relaxed);
    if (kind != kStackTraceLogNoOverride)
        SetStackTraceLogType(type, kind);
}

void SetStackTraceLogTypeOverrideForAll(StackTraceLogType kind)
{
    for (int type = 0; type < kLogTypeCount; ++type)
        SetStackTraceLogTypeOverride(static_cast<LogType>(type), kind);
}

void SetScriptingStackTraceHook(ScriptingStackTraceHook hook)
{
    gScriptingStackTraceHook.store(hook, std::memory_order_release);
}

void AddCleanLogEntryHandler(CleanLogEntryHandler handler)
{
    // Taken although registration normally happens at start-up: the player connection adds
    // and removes its handler while other threads log.
    Mutex::AutoLock lock(GetLogLock());
    AppendCleanLogEntryHandler(handler);
}

void RemoveCleanLogEntryHandler(CleanLogEntryHandler handler)
{
    Mutex::AutoLock lock(GetLogLock());
    if (gCleanLogEntryHandlers == nullptr)
        return;
    CleanLogEntryHandlerNode* node = gCleanLogEntryHandlers->head;
    while (node != nullptr)
    {
        CleanLogEntryHandlerNode* next = node->next;
        if (node->handler == handler)
        {
            if (gCleanLogEntryHandlers->walkDepth > 0)
            {
                node->handler = nullptr;
                gCleanLogEntryHandlers->hasRemovedNodes = true;
            }
            else
            {
                UnlinkCleanLogEntryHandlerNode(node);
            }
        }
        node = next;
    }
}

void InvokeCleanLogEntryHandlers(LogType type, const char* format, ...)
{
    Mutex::AutoLock lock(GetLogLock());
    if (gCleanLogEntryHandlers == nullptr)
        return;
    va_list args;
    va_start(args, format);
    ++gCleanLogEntryHandlers->walkDepth;
    for (CleanLogEntryHandlerNode* node = gCleanLogEntryHandlers->head; node != nullptr; node = node->next)
    {
        if (node->handler == nullptr)
            continue;
        va_list handlerArgs;
        va_copy(handlerArgs, args);
        node->handler(type, format, handlerArgs);
        va_end(handlerArgs);
    }
    --gCleanLogEntryHandlers->walkDepth;
    va_end(args);
    if (gCleanLogEntryHandlers->walkDepth == 0 && gCleanLogEntryHandlers->hasRemovedNodes)
        SweepRemovedCleanLogEntryHandlers();
}

void SetCleanedLogFile(std::FILE* stream)
{
    bool fileWasSet;
    bool handlerWasRegistered;
    {
        Mutex::AutoLock lock(GetLogLock());
        fileWasSet = gCleanedLogFile != nullptr;
        handlerWasRegistered = CountCleanLogEntryHandlers(WriteToCleanedLogFile) != 0;
    }
    // Reported outside the lock, so that the reports reach the previous cleaned log file like
    // any other entry.
    if (fileWasSet)
        ReportAssertionFailure(kLogAssertSourcePath, kCleanedLogFileSetLine, -1,
                               MORVO_ASSERTION_TEXT("gCleanedLogFile == NULL"));
    if (handlerWasRegistered)
        ReportAssertionFailure(kLogAssertSourcePath, kCleanedLogHandlerRegisteredLine, -1,
                               MORVO_ASSERTION_TEXT("gCleanLogEntryHandlers == NULL || "
                                                    "count(gCleanLogEntryHandlers->begin(), "
                                                    "gCleanLogEntryHandlers->end(), handler) == 0"));

    Mutex::AutoLock lock(GetLogLock());
    gCleanedLogFile = stream;
    // A second registration would write every entry twice into the cleaned log.
    if (CountCleanLogEntryHandlers(WriteToCleanedLogFile) == 0)
        AppendCleanLogEntryHandler(WriteToCleanedLogFile);
}

void SetLogEntryHook(LogEntryHook hook)
{
    gAutomatedLogEntryHook.store(hook, std::memory_order_release);
}

void SetConsoleLogEntryHook(LogEntryHook hook)
{
    gConsoleLogEntryHook.store(hook, std::memory_order_release);
}

void ClearConsoleLogEntryHook(LogEntryHook hook)
{
    // Clears the slot only while it still holds this hook; another installed hook stays.
    gConsoleLogEntryHook.compare_exchange_strong(hook, nullptr, std::memory_order_acq_rel);
}

void SetRemoveErrorWithIdentifierHook(RemoveErrorWithIdentifierHook hook)
{
    gRemoveErrorWithIdentifierHook.store(hook, std::memory_order_release);
}

int RemoveErrorWithIdentifierFromConsole(int identifier)
{
    const RemoveErrorWithIdentifierHook hook = gRemoveErrorWithIdentifierHook.load(std::memory_order_acquire);
    return hook != nullptr ? hook(identifier) : 0;
}

void SetShowConsoleRowHook(ShowConsoleRowHook hook)
{
    gShowConsoleRowHook.store(hook, std::memory_order_release);
}

void ShowConsoleRowForMode(uint32_t modeMask)
{
    if (ShowConsoleRowHook hook = gShowConsoleRowHook.load(std::memory_order_acquire))
        hook(modeMask);
}

void ResetLogDispatchDepth()
{
    tLogDispatchDepth = 0;
    tStackTraceGatheringDepth = 0;
}

void CleanupLogging()
{
    {
        Mutex::AutoLock lock(GetLogLock());
        if (gCleanLogEntryHandlers != nullptr)
        {
            CleanLogEntryHandlerNode* node = gCleanLogEntryHandlers->head;
            while (node != nullptr)
            {
                CleanLogEntryHandlerNode* next = node->next;
                MORVO_DELETE(node, kMemLog);
                node = next;
            }
            MORVO_DELETE(gCleanLogEntryHandlers, kMemLog);
            gCleanLogEntryHandlers = nullptr;
        }
    }
    CloseLogFile();
}
