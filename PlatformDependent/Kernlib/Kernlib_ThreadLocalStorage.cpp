#include "PlatformDependent/Kernlib/Kernlib_ThreadLocalStorage.h"

uint32_t Kernlib_ThreadLocalStorage_Allocate()
{
    const uint32_t slot = ThreadLocalStorageAllocate();
    if (slot == kInvalidThreadLocalSlot)
        Kernlib_Abort(Kernlib_ErrorCode_OutOfSystemResources);
    return slot;
}

void Kernlib_ThreadLocalStorage_Free(uint32_t slot)
{
    ThreadLocalStorageFree(slot);
}
