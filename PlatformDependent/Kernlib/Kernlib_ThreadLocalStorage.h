#pragma once
// The base library's thread-local storage slots: one pointer per thread and slot, null until
// the thread sets it.

#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_ErrorState.h"
#include "PlatformDependent/System/SystemError.h"
#include "PlatformDependent/System/ThreadLocalStorage.h"

// A new slot; running out of slots is fatal (Out of system resources).
uint32_t Kernlib_ThreadLocalStorage_Allocate();
void Kernlib_ThreadLocalStorage_Free(uint32_t slot);

// Setting or reading a slot that was never allocated is a programming error: report and stop.
inline void Kernlib_ThreadLocalStorage_Set(uint32_t slot, void* value)
{
    const bool success = ThreadLocalStorageSet(slot, value);
    KERNLIB_ASSERT(success != 0);
}

inline void* Kernlib_ThreadLocalStorage_Get(uint32_t slot)
{
    void* result = ThreadLocalStorageGet(slot);
    KERNLIB_ASSERT((result != nullptr) || (GetLastSystemError() == 0));
    return result;
}
