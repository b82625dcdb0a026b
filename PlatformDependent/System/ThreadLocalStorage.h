#pragma once
// Process-wide thread-local slots: each slot holds one pointer per thread, null until the
// thread sets it.

#include <cstdint>

inline constexpr uint32_t kInvalidThreadLocalSlot = 0xFFFFFFFFu;

// A new slot, or kInvalidThreadLocalSlot when the system has none left.
uint32_t ThreadLocalStorageAllocate();
// Frees a slot; false for a slot not allocated.
bool ThreadLocalStorageFree(uint32_t slot);
// Sets the calling thread's value; false (error EINVAL) for a slot not allocated.
bool ThreadLocalStorageSet(uint32_t slot, void* value);
// The calling thread's value. For a slot not allocated: null with the last system error set
// to EINVAL; otherwise the last system error is cleared.
void* ThreadLocalStorageGet(uint32_t slot);
