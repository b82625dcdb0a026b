#pragma once
// The base library's thread-local storage slots: one pointer per thread and slot, null until
// the thread sets it.

#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_ErrorState.h"
#include "PlatformDependent/System/SystemError.h"
#include "PlatformDependent/System/ThreadLocalStorage.h"

// Failed checks of Set and Get name the library header that holds them and its lines, so that
// reports read the same in every program that compiles these operations in.
inline constexpr const char* kKernlib_ThreadLocalStorageHeader =
    "PlatformDependent/Win/External/kernlib/builds/Include/C/Kernlib_ThreadLocalStorage.inl";
inline constexpr int kKernlib_ThreadLocalStorageSetCheckLine = 13;
inline constexpr int kKernlib_ThreadLocalStorageGetCheckLine = 19;

// A new slot; running out of slots is fatal (Out of system resources).
uint32_t Kernlib_ThreadLocalStorage_Allocate();
void Kernlib_ThreadLocalStorage_Free(uint32_t slot);

// Setting or reading a slot that was never allocated is a programming error: report and stop.
inline void Kernlib_ThreadLocalStorage_Set(uint32_t slot, void* value)
{
    const bool success = ThreadLocalStorageSet(slot, value);
    if (!success) [[unlikely]]
        Kernlib_FailCheck(kKernlib_ThreadLocalStorageHeader, kKernlib_ThreadLocalStorageSetCheckLine, "success != 0",
                          nullptr);
}

// Null with the last system error 0 is the ordinary value of a slot this thread never set.
inline void* Kernlib_ThreadLocalStorage_Get(uint32_t slot)
{
    void* result = ThreadLocalStorageGet(slot);
    if (result == nullptr && GetLastSystemError() != 0) [[unlikely]]
        Kernlib_FailCheck(kKernlib_ThreadLocalStorageHeader, kKernlib_ThreadLocalStorageGetCheckLine,
                          "(result != NULL) || (GetLastError() == 0L)", nullptr);
    return result;
}
