// Interim central log: writes every entry to standard error. The full logging path replaces
// this file.
#include "Runtime/Logging/LogAssert.h"

#include <cstdio>
#include <cstdlib>

void DebugStringToFile(const DebugStringToFileData& data)
{
    std::fprintf(stderr, "%s (Filename: %s Line: %d)\n", data.message, data.file ? data.file : "", data.line);
    if (data.mode & kLogMessageFatal)
        std::abort();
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

void printf_consolev(LogType, const char* format, va_list args)
{
    std::vfprintf(stdout, format, args);
}

void printf_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf_consolev(kLogTypeDebug, format, args);
    va_end(args);
}

void DebugStringToFileFormatted(uint32_t mode, const char* file, int line, int instanceID, const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    DebugStringToFileData data;
    data.message = buffer;
    data.file = file;
    data.line = line;
    data.mode = mode;
    data.instanceID = instanceID;
    DebugStringToFile(data);
}
