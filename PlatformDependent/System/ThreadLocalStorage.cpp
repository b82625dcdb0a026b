#include "PlatformDependent/System/ThreadLocalStorage.h"

#include "PlatformDependent/System/SystemError.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <pthread.h>

namespace
{
// The system does not check keys it never handed out (using one is undefined), so the
// allocated keys are remembered here.
constexpr uint32_t kMaxSlots = PTHREAD_KEYS_MAX;
std::atomic<uint64_t> g_AllocatedSlots[(kMaxSlots + 63) / 64];

bool IsAllocated(uint32_t slot)
{
    if (slot >= kMaxSlots)
        return false;
    // Acquire pairs with the release of the allocating thread, which published the key.
    return (g_AllocatedSlots[slot / 64].load(std::memory_order_acquire) >> (slot % 64)) & 1;
}
} // namespace

uint32_t ThreadLocalStorageAllocate()
{
    pthread_key_t key;
    int error = pthread_key_create(&key, nullptr);
    if (error != 0)
    {
        SetLastSystemError(error);
        return kInvalidThreadLocalSlot;
    }
    if (key >= kMaxSlots)
    {
        pthread_key_delete(key);
        SetLastSystemError(EAGAIN);
        return kInvalidThreadLocalSlot;
    }
    g_AllocatedSlots[key / 64].fetch_or(uint64_t(1) << (key % 64), std::memory_order_release);
    return static_cast<uint32_t>(key);
}

bool ThreadLocalStorageFree(uint32_t slot)
{
    if (!IsAllocated(slot))
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    g_AllocatedSlots[slot / 64].fetch_and(~(uint64_t(1) << (slot % 64)), std::memory_order_release);
    pthread_key_delete(static_cast<pthread_key_t>(slot));
    return true;
}

bool ThreadLocalStorageSet(uint32_t slot, void* value)
{
    if (!IsAllocated(slot))
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    int error = pthread_setspecific(static_cast<pthread_key_t>(slot), value);
    if (error != 0)
    {
        SetLastSystemError(error);
        return false;
    }
    return true;
}

void* ThreadLocalStorageGet(uint32_t slot)
{
    if (!IsAllocated(slot))
    {
        SetLastSystemError(EINVAL);
        return nullptr;
    }
    SetLastSystemError(0);
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}
