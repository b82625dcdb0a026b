#pragma once
// Error states of the in-house base library: the caller-owned record that every fallible
// base-library call fills on failure, the library's error codes, their explanation text, and
// the library's assertion report and fatal stop.

#include <cstddef>
#include <cstdint>

// The top byte names the area: 0x01 general, 0x02 memory, 0x03 threads, 0x04 network. A plain
// 32-bit integer, as in the library's C interface: callers and bindings store any value in the
// record, and unknown ones are still explained.
typedef uint32_t Kernlib_ErrorCode;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_Success = 0x00000000;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_OutOfMemory = 0x01000000;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_OutOfSystemResources = 0x01000001;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_InvalidAddressRange = 0x01000002;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_InvalidArgument = 0x01000003;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_InvalidBufferSize = 0x01000004;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_InvalidState = 0x01000005;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_NotSupported = 0x01000006;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_Timeout = 0x01000007;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_UnsupportedAlignment = 0x02000000;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_InvalidPageSize = 0x02000001;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_InvalidPageCount = 0x02000002;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_UnsupportedPageState = 0x02000003;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_UninitializedThreadConfig = 0x03000000;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_ThreadEntryPointFunctionNotSet = 0x03000001;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_ThreadCannotJoinSelf = 0x03000002;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_NetworkInitializationError = 0x04000000;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_AddressInUse = 0x04000001;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_AddressUnreachable = 0x04000002;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_AddressFamilyNotSupported = 0x04000003;
inline constexpr Kernlib_ErrorCode Kernlib_ErrorCode_UnexpectedError = 0xFFFFFFFF;

// 8-bit kind of the native code kept with an error.
typedef uint8_t Kernlib_NativeErrorKind;
inline constexpr Kernlib_NativeErrorKind Kernlib_NativeErrorKind_None = 0;
// The native code is the system's error number of the failed call (errno here).
inline constexpr Kernlib_NativeErrorKind Kernlib_NativeErrorKind_SystemError = 1;

// Simple gives the code's text only; Detailed adds the location and the system's message. Only
// the value 1 adds anything: every other value explains as Simple does.
typedef int32_t Kernlib_ErrorState_Verbosity;
inline constexpr Kernlib_ErrorState_Verbosity Kernlib_ErrorState_Verbosity_Simple = 0;
inline constexpr Kernlib_ErrorState_Verbosity Kernlib_ErrorState_Verbosity_Detailed = 1;

// One record per call chain, owned by the caller and zeroed before the first call. Managed
// bindings pass it through unchanged, hence the fixed layout.
struct Kernlib_ErrorState
{
    Kernlib_ErrorCode code;
    Kernlib_NativeErrorKind nativeErrorKind;
    int64_t nativeErrorCode;
    const char* sourceFile;
    const char* function;
    int32_t line;
};
static_assert(sizeof(Kernlib_ErrorState) == 40);
static_assert(offsetof(Kernlib_ErrorState, nativeErrorKind) == 4 && offsetof(Kernlib_ErrorState, nativeErrorCode) == 8);
static_assert(offsetof(Kernlib_ErrorState, sourceFile) == 16 && offsetof(Kernlib_ErrorState, line) == 32);

// True while the record holds an error; every fallible call then does nothing.
inline bool Kernlib_ErrorState_HasError(const Kernlib_ErrorState* errorState)
{
    return errorState->code != Kernlib_ErrorCode_Success;
}

// Records an error unless one is recorded already (the first failure wins). The location
// stays empty.
inline void Kernlib_ErrorState_Raise(Kernlib_ErrorState* errorState, Kernlib_ErrorCode code,
                                     Kernlib_NativeErrorKind nativeErrorKind = Kernlib_NativeErrorKind_None,
                                     int64_t nativeErrorCode = 0)
{
    if (errorState->code != Kernlib_ErrorCode_Success)
        return;
    errorState->code = code;
    errorState->nativeErrorKind = nativeErrorKind;
    errorState->nativeErrorCode = nativeErrorCode;
    errorState->sourceFile = nullptr;
    errorState->function = nullptr;
    errorState->line = 0;
}

// Writes the explanation of errorState into buffer (NUL-terminated prefix when it does not
// fit; buffer may be null) and returns the length of the whole explanation plus one.
uint32_t Kernlib_ErrorState_Explain(const Kernlib_ErrorState* errorState, char* buffer, uint32_t bufferLength,
                                    Kernlib_ErrorState_Verbosity verbosity);

// The fatal stop: ends the process; the code is not reported.
[[noreturn]] void Kernlib_Abort(Kernlib_ErrorCode code);

// printf-style text to the standard error stream, flushed.
void Kernlib_ReportAssertion(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Breaks into an attached debugger; without one the process stops.
[[noreturn]] void Kernlib_DebugBreakAndStop();

// A failed check of one of the library's inline operations, reported under the header and line
// the library gives for that check (message may be null), then the stop.
[[noreturn]] void Kernlib_FailCheck(const char* header, int line, const char* expression, const char* message);

// Checks of conditions that only a programming error can break: report, then stop.
#define KERNLIB_ASSERT(expression)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(expression)) [[unlikely]]                                                                                \
        {                                                                                                              \
            Kernlib_ReportAssertion("%s(%d): Assertion failed (%s)\n", __FILE__, __LINE__, #expression);               \
            Kernlib_DebugBreakAndStop();                                                                               \
        }                                                                                                              \
    } while (0)

#define KERNLIB_ASSERT_MSG(expression, message)                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(expression)) [[unlikely]]                                                                                \
        {                                                                                                              \
            Kernlib_ReportAssertion("%s(%d): Assertion failed (%s) - %s\n", __FILE__, __LINE__, #expression, message); \
            Kernlib_DebugBreakAndStop();                                                                               \
        }                                                                                                              \
    } while (0)
