// Console lines and the log file: where printf_console and the central log's console line
// end up (an installed log entry handler, then the log file or standard output).
#include "Runtime/Logging/LogAssert.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/CurrentThread.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t kStackBufferSize = 1024;
constexpr int kDefaultConsoleLineLength = 1023;

// Two locks, both constant-initialised so that static initialisers can print before this
// unit's own initialisers ran, and never destroyed so that static destructors still can.
//
// gLogFileSwitchLock serialises the switch operations (SetLogFile, OpenLogFile, CloseLogFile,
// SetLogFilePath) and guards the path and the append flag; it is recursive because SetLogFile
// is built from the others. gLogStreamLock guards the stream pointer: console writers hold it
// shared while they print and flush, the switch holds it exclusively while it closes the old
// stream and opens the new one, so a stream is never closed under a writer and no writer sees
// the gap between the two. Nothing that can print runs while it is held exclusively, or a
// printing allocator would deadlock against it. The stream lock
// prefers the switch over new writers, so that a stream of console lines cannot starve it;
// no writer takes it twice, so the preference cannot deadlock a writer.
pthread_mutex_t gLogFileSwitchLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
pthread_rwlock_t gLogStreamLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

std::FILE* gLogStream = nullptr; // null: standard output
char* gLogFilePath = nullptr;
bool gLogFileAppend = false;

// Descriptors of the console the process was started from, saved once before the first
// redirection into a log file; -1 until then. Atomic because WriteToSavedConsole may run on
// any thread.
std::atomic<int> gSavedStdout{-1};
std::atomic<int> gSavedStderr{-1};

std::atomic<bool> gLogTimestamps{false};
std::atomic<LogEntryHandler> gLogEntryHandler{nullptr};

class LogFileSwitchLock
{
public:
    LogFileSwitchLock() { pthread_mutex_lock(&gLogFileSwitchLock); }
    ~LogFileSwitchLock() { pthread_mutex_unlock(&gLogFileSwitchLock); }
    LogFileSwitchLock(const LogFileSwitchLock&) = delete;
    LogFileSwitchLock& operator=(const LogFileSwitchLock&) = delete;
};

char* CopyText(const char* text, const MemLabelId& label)
{
    if (text == nullptr)
        return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MORVO_MALLOC(label, size));
    std::memcpy(copy, text, size);
    return copy;
}

// Creates every missing directory above the file named by path.
void CreateParentDirectories(const char* path)
{
    const char* lastSlash = std::strrchr(path, '/');
    if (lastSlash == nullptr || lastSlash == path)
        return;
    const size_t length = static_cast<size_t>(lastSlash - path);
    char* directory = static_cast<char*>(MORVO_MALLOC(kMemTempAlloc, length + 1));
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    for (size_t i = 1; i <= length; ++i)
    {
        if (directory[i] != '/' && directory[i] != '\0')
            continue;
        const char saved = directory[i];
        directory[i] = '\0';
        // An existing directory (or a file, which the open then reports) is not an error here.
        mkdir(directory, 0777);
        directory[i] = saved;
    }
    MORVO_FREE(kMemTempAlloc, directory);
}

void WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0)
    {
        const ssize_t written = write(fd, text, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Opens the stored path as the log stream (standard output for no path, "" or "-"), first
// closing the previous stream when asked. Called with the switch lock held.
bool SwitchLogStream(bool closePrevious)
{
    const char* path = gLogFilePath;
    const bool toStandardOutput = path == nullptr || path[0] == '\0' || std::strcmp(path, "-") == 0;
    if (!toStandardOutput)
        CreateParentDirectories(path);

    // Nothing in this section may print: a printing thread waits for the lock.
    pthread_rwlock_wrlock(&gLogStreamLock);
    if (closePrevious && gLogStream != nullptr && gLogStream != stdout)
        std::fclose(gLogStream);
    gLogStream = nullptr;
    bool opened = true;
    if (toStandardOutput)
    {
        gLogStream = stdout;
    }
    else if (std::FILE* file = std::fopen(path, gLogFileAppend ? "a+e" : "w+e"))
    {
        // "e" above: the stream's own descriptor is not inherited; children write through
        // the redirected standard descriptors instead. Pending console output belongs to the
        // console, not to the file.
        std::fflush(stdout);
        std::fflush(stderr);
        // Only the first redirection saves the descriptors: later ones would save the
        // previous log file instead of the console the process was started from.
        if (gSavedStdout.load(std::memory_order_relaxed) < 0)
        {
            gSavedStdout.store(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), std::memory_order_relaxed);
            gSavedStderr.store(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0), std::memory_order_relaxed);
        }
        dup2(fileno(file), STDOUT_FILENO);
        dup2(fileno(file), STDERR_FILENO);
        gLogStream = file;
    }
    else
    {
        opened = false;
    }
    pthread_rwlock_unlock(&gLogStreamLock);
    return opened;
}

void PrintTyped(LogType type, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void PrintTyped(LogType type, const char* format, va_list args)
{
    printf_consolev(type, format, args);
}
} // namespace

void printf_consolev(LogType type, const char* format, va_list args)
{
    char prefixedOnStack[kStackBufferSize];
    char* prefixedOnHeap = nullptr;

    if (gLogTimestamps.load(std::memory_order_relaxed))
    {
        timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        tm utc = {};
        gmtime_r(&now.tv_sec, &utc);
        char prefix[96];
        const int prefixLength = std::snprintf(prefix, sizeof(prefix), "%d-%02d-%02dT%02d:%02d:%02d.%03dZ|0x%llx|",
                                               utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                               utc.tm_sec, static_cast<int>(now.tv_nsec / 1000000),
                                               static_cast<unsigned long long>(GetCurrentThreadID()));
        // The prefix holds digits and separators only, so it is safe inside a format.
        const size_t formatLength = std::strlen(format);
        const size_t size = static_cast<size_t>(prefixLength) + formatLength + 1;
        char* prefixed = prefixedOnStack;
        if (size > sizeof(prefixedOnStack))
            prefixed = prefixedOnHeap = static_cast<char*>(MORVO_MALLOC(kMemTempAlloc, size));
        std::memcpy(prefixed, prefix, static_cast<size_t>(prefixLength));
        std::memcpy(prefixed + prefixLength, format, formatLength + 1);
        format = prefixed;
    }

    // Acquire pairs with the release of SetLogEntryHandler: whatever the handler's owner set
    // up before installing it is visible to the handler.
    const LogEntryHandler handler = gLogEntryHandler.load(std::memory_order_acquire);
    bool print = true;
    if (handler != nullptr)
    {
        va_list handlerArgs;
        va_copy(handlerArgs, args);
        print = handler(type, format, handlerArgs);
        va_end(handlerArgs);
    }

    if (print)
    {
        pthread_rwlock_rdlock(&gLogStreamLock);
        std::FILE* stream = gLogStream != nullptr ? gLogStream : stdout;
        std::vfprintf(stream, format, args);
        std::fflush(stream);
        pthread_rwlock_unlock(&gLogStreamLock);
    }

    if (prefixedOnHeap != nullptr)
        MORVO_FREE(kMemTempAlloc, prefixedOnHeap);
}

void printf_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintTyped(kLogTypeDebug, format, args);
    va_end(args);
}

void printf_console_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintTyped(kLogTypeError, format, args);
    va_end(args);
}

void printf_console_assert(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintTyped(kLogTypeAssert, format, args);
    va_end(args);
}

void printf_console_warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintTyped(kLogTypeWarning, format, args);
    va_end(args);
}

void printf_console_log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintTyped(kLogTypeLog, format, args);
    va_end(args);
}

void SetLogEntryHandler(LogEntryHandler handler)
{
    // Release publishes the handler owner's set-up to the writers' acquire load.
    gLogEntryHandler.store(handler, std::memory_order_release);
}

LogEntryHandler GetLogEntryHandler()
{
    return gLogEntryHandler.load(std::memory_order_acquire);
}

void EnableLogTimestamps()
{
    // Only the flag itself is shared; relaxed is enough.
    gLogTimestamps.store(true, std::memory_order_relaxed);
}

bool SetLogFile(const char* path, bool append)
{
    if (path == nullptr)
        return false;
    LogFileSwitchLock lock;
    const char* fromEnvironment = std::getenv("MORVO_LOG_FILE");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0')
        path = fromEnvironment;
    // Closing the previous stream and opening the new one happen in one exclusive section, so
    // that a line printed meanwhile goes to either file whole, never to the standard output
    // that still points into the previous file.
    const bool closePrevious = !gLogFileAppend;
    SetLogFilePath(path, append);
    return SwitchLogStream(closePrevious);
}

void SetLogFilePath(const char* path, bool append)
{
    char* copy = CopyText(path, kMemLog);
    LogFileSwitchLock lock;
    if (gLogFilePath != nullptr)
        MORVO_FREE(kMemLog, gLogFilePath);
    gLogFilePath = copy;
    gLogFileAppend = append;
}

bool OpenLogFile()
{
    LogFileSwitchLock lock;
    return SwitchLogStream(false);
}

void CloseLogFile()
{
    LogFileSwitchLock lock;
    // The exclusive section waits for every writer that could still hold the stream.
    pthread_rwlock_wrlock(&gLogStreamLock);
    if (gLogStream != nullptr && gLogStream != stdout && !gLogFileAppend)
        std::fclose(gLogStream);
    gLogStream = nullptr;
    pthread_rwlock_unlock(&gLogStreamLock);
    if (gLogFilePath != nullptr)
        MORVO_FREE(kMemLog, gLogFilePath);
    gLogFilePath = nullptr;
    gLogFileAppend = false;
}

const char* GetConsoleLogPath()
{
    LogFileSwitchLock lock;
    return gLogFilePath != nullptr ? gLogFilePath : "";
}

void OpenConsoleFile()
{
    DebugStringToFileData data;
    data.message = "Opening Console File is not supported on this platform.";
    data.file = "Runtime/Logging/LogAssert";
    data.line = 1123;
    data.column = -1;
    data.mode = kLogMessageError;
    DebugStringToFile(data);
}

void WriteToSavedConsole(const char* text, size_t length, bool /*attachParentConsole*/)
{
    // A process here keeps the console it was started from (the saved descriptors), so there
    // is no parent console to attach to.
    if (text == nullptr)
        return;
    const int savedStdout = gSavedStdout.load(std::memory_order_relaxed);
    if (savedStdout >= 1)
    {
        WriteAll(savedStdout, text, length);
        return;
    }
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

void PrintConsoleLineByLine(const char* text, int maxLength)
{
    if (text == nullptr)
        return;
    // -1 asks for the default; zero or another negative length would never advance.
    if (maxLength < 1)
        maxLength = kDefaultConsoleLineLength;
    const size_t limit = static_cast<size_t>(maxLength);

    char lineOnStack[kStackBufferSize];
    char* line = lineOnStack;
    if (limit + 1 > sizeof(lineOnStack))
        line = static_cast<char*>(MORVO_MALLOC(kMemTempAlloc, limit + 1));

    text += std::strspn(text, "\r\n");
    while (*text != '\0')
    {
        size_t length = std::strcspn(text, "\r\n");
        const bool cut = length > limit;
        if (cut)
            length = limit;
        std::memcpy(line, text, length);
        line[length] = '\0';
        printf_console("%s\n", line);
        text += length;
        if (!cut)
            text += std::strspn(text, "\r\n");
    }

    if (line != lineOnStack)
        MORVO_FREE(kMemTempAlloc, line);
}

void PrintConsoleFileLine(const char* prefix, const char* file, int line)
{
    printf_console("%s%s:%d\n", prefix, file, line);
}
