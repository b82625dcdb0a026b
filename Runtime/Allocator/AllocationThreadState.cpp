#include "Runtime/Allocator/AllocationThreadState.h"

#include "PlatformDependent/System/ProcessMemoryBarrier.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Threads/Mutex.h"

#include <new>

namespace
{
constexpr uint32_t kStatesPerChunk = 32;
constexpr uint32_t kMaxChunks = 2048; // 65536 threads alive at once; later ones share a record

// Used by threads that ended their thread-local life, and when no record can be made.
constinit AllocationThreadState g_SharedState(AllocationThreadState::kShared);

// Records live in chunks that are never freed, so that readers can walk them without a lock:
// a chunk is published (release) before the count that makes its records visible.
std::atomic<AllocationThreadState*> g_Chunks[kMaxChunks];
std::atomic<uint32_t> g_StateCount{0};
AllocationThreadState* g_FreeStates = nullptr; // guarded by the registry lock

// Never destroyed: threads end, and allocate, during static destruction.
Mutex& RegistryLock()
{
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* mutex = new (storage) Mutex();
    return *mutex;
}

AllocationThreadState* StateAt(uint32_t index)
{
    AllocationThreadState* chunk = g_Chunks[index / kStatesPerChunk].load(std::memory_order_acquire);
    return chunk + index % kStatesPerChunk;
}

template<typename TRead>
int64_t SumOverStates(TRead read)
{
    int64_t total = read(g_SharedState);
    const uint32_t count = g_StateCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i)
        total += read(*StateAt(i));
    return total;
}
} // namespace

// Gives the record back when the thread ends. Only its destructor matters; it is made on the
// thread's first request, after the record was taken.
struct AllocationThreadExitRelease
{
    bool armed = false;
    ~AllocationThreadExitRelease()
    {
        if (armed)
            AllocationThreadState::Release();
    }
};

namespace
{
thread_local AllocationThreadExitRelease t_ExitRelease;
}

AllocationThreadState* AllocationThreadState::Acquire()
{
    AllocationThreadState* state = nullptr;
    {
        Mutex::AutoLock lock(RegistryLock());
        const Mode mode = IsProcessMemoryBarrierAvailable() ? kOwnedUnfenced : kOwnedFenced;
        if (g_FreeStates != nullptr)
        {
            state = g_FreeStates;
            g_FreeStates = state->m_NextFree;
            state->m_NextFree = nullptr;
        }
        else
        {
            const uint32_t index = g_StateCount.load(std::memory_order_relaxed);
            const uint32_t chunkIndex = index / kStatesPerChunk;
            if (chunkIndex < kMaxChunks)
            {
                AllocationThreadState* chunk = g_Chunks[chunkIndex].load(std::memory_order_relaxed);
                if (chunk == nullptr)
                {
                    // System memory: the manager's own bookkeeping cannot come from the manager.
                    void* memory = LowLevelAllocator::Malloc(sizeof(AllocationThreadState) * kStatesPerChunk,
                                                             alignof(AllocationThreadState));
                    if (memory != nullptr)
                    {
                        chunk = static_cast<AllocationThreadState*>(memory);
                        for (uint32_t i = 0; i < kStatesPerChunk; ++i)
                            new (&chunk[i]) AllocationThreadState(mode);
                        g_Chunks[chunkIndex].store(chunk, std::memory_order_release);
                    }
                }
                if (chunk != nullptr)
                {
                    state = chunk + index % kStatesPerChunk;
                    g_StateCount.store(index + 1, std::memory_order_release);
                }
            }
        }
    }
    if (state == nullptr)
        state = &g_SharedState;
    t_AllocationThreadState = state;
    // Registers the destructor that gives the record back when the thread ends.
    if (state != &g_SharedState)
        t_ExitRelease.armed = true;
    return state;
}

void AllocationThreadState::Release()
{
    AllocationThreadState* state = t_AllocationThreadState;
    // Requests made from here on (later thread-local destructors, the thread library's own
    // clean-up) use the shared record; the thread-local destructor must not be armed again.
    t_AllocationThreadState = &g_SharedState;
    if (state == nullptr || state == &g_SharedState)
        return;
    Mutex::AutoLock lock(RegistryLock());
    state->m_NextFree = g_FreeStates;
    g_FreeStates = state;
}

int64_t AllocationThreadState::SumLabelBytes(int32_t identifier)
{
    if (identifier < 0 || identifier >= kMemLabelCount)
        return 0;
    return SumOverStates([identifier](const AllocationThreadState& s)
                         { return s.m_Labels[identifier].bytes.load(std::memory_order_relaxed); });
}

int64_t AllocationThreadState::SumLabelCount(int32_t identifier)
{
    if (identifier < 0 || identifier >= kMemLabelCount)
        return 0;
    return SumOverStates([identifier](const AllocationThreadState& s)
                         { return s.m_Labels[identifier].count.load(std::memory_order_relaxed); });
}

int64_t AllocationThreadState::SumInFlight()
{
    // Acquire pairs with the release of LeaveRequest.
    return SumOverStates([](const AllocationThreadState& s)
                         { return static_cast<int64_t>(s.m_InFlight.load(std::memory_order_acquire)); });
}
