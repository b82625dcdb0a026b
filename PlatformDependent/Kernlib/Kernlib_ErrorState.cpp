#include "PlatformDependent/Kernlib/Kernlib_ErrorState.h"

#include "PlatformDependent/System/SystemError.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Stores what fits into the caller's buffer (always leaving room for the NUL) and counts
// everything, so the caller learns the size it needs.
class ExplanationSink
{
public:
    ExplanationSink(char* buffer, uint32_t bufferLength)
        : m_Buffer(bufferLength ? buffer : nullptr), m_Capacity(buffer ? bufferLength : 0)
    {
        if (m_Buffer)
            std::memset(m_Buffer, 0, m_Capacity);
    }

    void Append(const char* text)
    {
        for (; *text; ++text)
        {
            if (m_Buffer && m_Stored + 1 < m_Capacity)
                m_Buffer[m_Stored++] = *text;
            else
                ++m_Dropped;
        }
    }

    void AppendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[64];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        Append(text);
    }

    uint32_t Result() const { return m_Stored + m_Dropped + 1; }

private:
    char* m_Buffer;
    uint32_t m_Capacity;
    uint32_t m_Stored = 0;
    uint32_t m_Dropped = 0;
};

const char* CodeText(uint32_t code)
{
    switch (code)
    {
    case Kernlib_ErrorCode_Success:
        return "Success";
    case Kernlib_ErrorCode_OutOfMemory:
        return "Out of memory";
    case Kernlib_ErrorCode_OutOfSystemResources:
        return "Out of system resources";
    case Kernlib_ErrorCode_InvalidAddressRange:
        return "Invalid address range";
    case Kernlib_ErrorCode_InvalidArgument:
        return "Invalid argument";
    case Kernlib_ErrorCode_InvalidBufferSize:
        return "Invalid buffer size";
    case Kernlib_ErrorCode_InvalidState:
        return "Invalid state";
    case Kernlib_ErrorCode_NotSupported:
        return "Not supported";
    case Kernlib_ErrorCode_Timeout:
        return "Time out";
    case Kernlib_ErrorCode_UnsupportedAlignment:
        return "Unsupported alignment";
    case Kernlib_ErrorCode_InvalidPageSize:
        return "Invalid page size";
    case Kernlib_ErrorCode_InvalidPageCount:
        return "Invalid page count";
    case Kernlib_ErrorCode_UnsupportedPageState:
        return "Unsupported page state";
    case Kernlib_ErrorCode_UninitializedThreadConfig:
        return "Uninitialized thread config";
    case Kernlib_ErrorCode_ThreadEntryPointFunctionNotSet:
        return "Thread entry point function not set";
    case Kernlib_ErrorCode_ThreadCannotJoinSelf:
        return "Thread can not join it self";
    case Kernlib_ErrorCode_NetworkInitializationError:
        return "Network initialization error";
    case Kernlib_ErrorCode_AddressInUse:
        return "Address in use";
    case Kernlib_ErrorCode_AddressUnreachable:
        return "Address unreachable";
    case Kernlib_ErrorCode_AddressFamilyNotSupported:
        return "Address family not supported";
    case Kernlib_ErrorCode_UnexpectedError:
        return "Unexpected error";
    }
    return "";
}
} // namespace

uint32_t Kernlib_ErrorState_Explain(const Kernlib_ErrorState* errorState, char* buffer, uint32_t bufferLength,
                                    Kernlib_ErrorState_Verbosity verbosity)
{
    ExplanationSink sink(buffer, bufferLength);
    const bool detailed = verbosity == Kernlib_ErrorState_Verbosity_Detailed;
    const uint32_t code = errorState->code;

    if (detailed && code != Kernlib_ErrorCode_Success)
    {
        if (errorState->sourceFile && errorState->function)
        {
            sink.Append(errorState->sourceFile);
            sink.AppendFormatted("(%d):", errorState->line);
            sink.Append(errorState->function);
        }
        else
        {
            sink.Append("<stripped>");
        }
        sink.Append(": ");
    }

    sink.Append(CodeText(code));
    sink.AppendFormatted(" (0x%08x)", code);

    if (code != Kernlib_ErrorCode_Success && errorState->nativeErrorKind == Kernlib_NativeErrorKind_SystemError)
    {
        const uint32_t native = static_cast<uint32_t>(errorState->nativeErrorCode);
        if (detailed && SystemErrorHasText(static_cast<int32_t>(native)))
        {
            char message[1024];
            sink.Append(" - ");
            sink.Append(GetSystemErrorText(static_cast<int32_t>(native), message, sizeof(message)));
        }
        sink.AppendFormatted(" (WinError:0x%08x)", native);
    }
    return sink.Result();
}

void Kernlib_Abort(Kernlib_ErrorCode)
{
    std::abort();
}

void Kernlib_ReportAssertion(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

void Kernlib_FailCheck(const char* header, int line, const char* expression, const char* message)
{
    if (message != nullptr)
        Kernlib_ReportAssertion("%s(%d): Assertion failed (%s) - %s\n", header, line, expression, message);
    else
        Kernlib_ReportAssertion("%s(%d): Assertion failed (%s)\n", header, line, expression);
    Kernlib_DebugBreakAndStop();
}

void Kernlib_DebugBreakAndStop()
{
    // Without a debugger the trap ends the process; should anything catch it, continuing
    // after a broken check is still not an option.
    std::raise(SIGTRAP);
    std::abort();
}
