#pragma once
// The process-wide owner of all allocators: routes every allocation, reallocation and free of
// the program to the allocator that serves its label.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/AllocationThreadState.h"
#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Core/Callbacks/CallbackArray.h"
#include "Runtime/Threads/Mutex.h"

class BaseAllocator;
class BucketAllocator;
class TLSAllocator;

// One logged allocation or free as the allocation-log callbacks receive it.
struct AllocationLogDetails
{
    void* ptr;
    size_t size;
    int64_t alignment; // -1 for frees
    MemLabelId label;
    const char* operation; // "Allocate", "Deallocate", "Reallocate (Dealloc)" ...
    const char* file;      // may be null
    int32_t line;
};

// Callbacks told of every logged allocation or free; they run on the allocating thread, so the
// list is the lock-holding form of the engine's callback array.
using AllocationLogCallbacks = ThreadSafeCallbackArray<CallbackArray1<const AllocationLogDetails&>>;
using AllocationLogCallback = AllocationLogCallbacks::FunctionType;

// Process-wide router of allocation requests to allocators by memory label. One instance,
// created by the first allocation of the process in a static boot area and never destroyed.
class MemoryManager
{
public:
    static constexpr int kMaxAllocators = 16;
    static constexpr int kMaxCustomAllocators = kMemMaxCustomLabels;
    static constexpr int32_t kNoLabel = kMemInvalidLabelId; // "none" in the fallback and thread-label columns

    // The address space of the process: reserves, commits, decommits and releases pages,
    // records which allocator owns every reserved 256 MiB block, and hands out allocator
    // identifiers.
    class VirtualAllocator final : public LowLevelVirtualAllocator
    {
    public:
        static constexpr size_t kReserveBlockGranularity = 0x10000000; // 256 MiB per block-info word
        static constexpr size_t kReserveBlockCount = 4096;             // first-level entries, address bits 40..51
        static constexpr size_t kHugeBlockCount = 4096;                // words per second-level page, bits 28..39
        static constexpr uint32_t kMaxAllocators = 2048;               // registry entries; identifier 0 is never used

        VirtualAllocator();
        ~VirtualAllocator() override;

        void* ReserveMemoryBlock(size_t size, uint32_t identifier) override;
        void ReleaseMemoryBlock(void* ptr, size_t size) override;
        size_t CommitMemory(void* ptr, size_t size) override;
        size_t DecommitMemory(void* ptr, size_t size) override;
        void* GetMemoryBlockFromPointer(const void* ptr) const override;
        uint32_t GetBlockInfoFromPointer(const void* ptr) const override;

        size_t GetReservedMemory() const
        {
            return static_cast<size_t>(m_ReservedBytes.load(std::memory_order_relaxed));
        }
        size_t GetCommittedMemory() const
        {
            return static_cast<size_t>(m_CommittedBytes.load(std::memory_order_relaxed));
        }

        // Identifier 1..2047 for a new allocator; 0 (with an error logged) when the registry
        // is full, in which case the allocator is not stored.
        uint16_t RegisterAllocator(BaseAllocator* allocator);
        void UnregisterAllocator(uint16_t identifier);
        // The allocator registered under an identifier, or null.
        BaseAllocator* GetAllocatorFromIdentifier(uint32_t identifier) const;

    private:
        void SetBlockOwner(const void* ptr, size_t size, uint32_t identifier);
        std::atomic<uint32_t>* GetOrCreateBlockInfoPage(size_t index);
        const std::atomic<uint32_t>* GetBlockInfoWord(size_t blockNumber) const;

        Mutex m_Lock;
        // Second-level pages are published with release stores and read with acquire loads
        // without the lock; block-info words are single 32-bit stores read without the lock.
        std::atomic<std::atomic<uint32_t>*> m_BlockInfo[kReserveBlockCount];
        uint16_t m_FirstFreeIdentifier;
        // A value up to kMaxAllocators is a free-list link (kMaxAllocators ends the chain),
        // anything larger an allocator's address.
        std::atomic<uintptr_t> m_Allocators[kMaxAllocators];
        std::atomic<int64_t> m_ReservedBytes;
        std::atomic<int64_t> m_CommittedBytes;
    };

    // Stops all regular-label allocation while a memory snapshot is taken.
    class MemoryLock
    {
    public:
        using LockCallback = void (*)(BaseAllocator* allocator);

        static bool IsLock();
        static int LockRetryCount();

        // Blocks every regular-label request of other threads (except those of allocators
        // that ignore the lock) and returns once no request is inside the manager. The
        // callback is told about each allocator a blocked request was about to use. Unlock
        // on the same thread.
        static void LockAllocations(LockCallback callback);
        static void UnlockAllocations();

        // Passed by every regular-label request before it touches allocator; counts the
        // request as in flight on the calling thread's record until LeaveGate. Unlocked, it
        // costs two stores to the thread's own record and one read of the lock flag.
        static void EnterGate(AllocationThreadState& thread, BaseAllocator* allocator)
        {
            thread.EnterRequest();
            if (g_AllocationRequestFlags.allocationLocked.load(std::memory_order_relaxed) != 0) [[unlikely]]
                WaitAtGate(thread, allocator);
        }
        static void LeaveGate(AllocationThreadState& thread) { thread.LeaveRequest(); }

    private:
        static void WaitAtGate(AllocationThreadState& thread, BaseAllocator* allocator);
    };

    MemoryManager();

    void* Allocate(size_t size, size_t align, const MemLabelId& label, uint32_t options = 0, const char* file = nullptr,
                   int line = 0);
    void Deallocate(void* ptr, const MemLabelId& label, const char* file = nullptr, int line = 0);
    void* Reallocate(void* ptr, size_t size, size_t align, const MemLabelId& label, uint32_t options = 0,
                     const char* file = nullptr, int line = 0);

    // Inline: every request asks.
    BaseAllocator* GetAllocator(const MemLabelId& label)
    {
        const int32_t identifier = label.identifier;
        if (static_cast<uint32_t>(identifier) < static_cast<uint32_t>(kMemLabelCount)) [[likely]]
        {
            if (m_IsDebugAllocatorActive) [[unlikely]]
                return m_Allocators[0];
            return m_LabelInfo[identifier].allocator.load(std::memory_order_relaxed);
        }
        return GetCustomAllocator(identifier);
    }
    BaseAllocator* GetAllocatorContainingPtr(const void* ptr);
    // Usable size of the block, or 0 when no allocator holds it.
    size_t GetRequestedPointerSize(const void* ptr, const MemLabelId& label);

    static const char* GetLabelName(const MemLabelId& label);
    // The label a temporary label falls back to when its allocator is full, for the calling
    // thread; {kNoRoot, kNoLabel} when none.
    MemLabelId GetFallbackLabel(const MemLabelId& label);
    void SetFallbackLabel(const MemLabelId& label, const MemLabelId& mainThreadFallback,
                          const MemLabelId& otherThreadFallback);
    MemLabelId GetCorrespondingThreadLabel(const MemLabelId& label) const;

    // The main thread's temporary stack, and the least a requested size gives.
    static constexpr size_t kMainThreadTempAllocatorSize = 16 * 1024 * 1024;

    // Lifecycle.
    void StartUp();
    void ThreadInitialize(size_t temporaryAllocatorSize);
    void ThreadCleanup();
    void FrameMaintenance(bool cleanup);
    bool IsInitialized() const { return m_IsInitialized; }

    // The calling thread's temporary stack (each asserts and does nothing before start-up).
    void SetTempAllocatorSize(size_t size);
    size_t GetTempAllocatorSize();
    // A size of at least 16 MiB; true once set.
    bool SetTempAllocatorRequestedSize(size_t size);
    // The temporary allocator's frame maintenance (without cleanup) and leak warnings, for
    // loops of worker threads and for scene management.
    void TempAllocatorFrameMaintenance();
    void SetTempAllocatorLeakWarningEnabled(bool enabled);

    VirtualAllocator& GetVirtualAllocator() { return m_VirtualAllocator; }
    BaseAllocator* GetFallbackAllocator() const { return m_FallbackAllocator; }
    BucketAllocator* GetBucketAllocator() const { return m_BucketAllocator; }

    // Statistics. Read without locks; sums are not a consistent snapshot.
    size_t GetAllocatedMemory(const MemLabelId& label);
    size_t GetAllocationCount(const MemLabelId& label);
    size_t GetTotalAllocatedMemory();
    size_t GetTotalReservedMemory();
    size_t GetTotalUnusedReservedMemory();
    size_t GetTotalNumberOfAllocations();
    size_t GetTotalProfilerMemory();
    int GetAllocatorCount();
    BaseAllocator* GetAllocatorAt(int index);

    // Allocation logging. The console-printing callbacks are registered at creation; more may
    // be registered and unregistered at any time, from any thread.
    void StartLoggingAllocations(size_t threshold, bool logTemporaryAllocations);
    void StopLoggingAllocations();
    AllocationLogCallbacks& GetAllocationLogCallbacks() { return m_AllocationLogCallbacks; }
    AllocationLogCallbacks& GetDeallocationLogCallbacks() { return m_DeallocationLogCallbacks; }

    // A window in which the calling thread must not allocate under regular labels; a request
    // made inside it is reported once and then served.
    static void DisallowAllocationsOnThisThread();
    static void AllowAllocationsOnThisThread();
    static void CheckDisallowAllocation(const MemLabelId& label);

    // Custom allocators with their own labels (160 and above).
    MemLabelId AddCustomAllocator(BaseAllocator* allocator);
    BaseAllocator* RemoveCustomAllocator(const MemLabelId& label);

    // Memory obtained outside the manager (graphics driver memory) that should still be
    // counted, charged in the memory profiler to the owner of a related pointer (the pointer
    // itself when none is given). The registry is process-wide.
    void RegisterExternalAllocation(const void* ptr, size_t size, const void* relatedPtr, const char* file, int line);
    void UnregisterExternalAllocation(const void* ptr, const char* file, int line);
    void SetExternalAllocationRelatedPointer(const void* ptr, const void* relatedPtr);
    // Bytes registered and not yet unregistered.
    size_t GetAllocatedMemoryForGraphicsDriver() const;

    // The text appended to out-of-memory reports: one line per allocator.
    void WriteMemoryOverview(char* buffer, size_t capacity);

private:
    friend struct MemoryManagerTestAccess;
    friend MemoryManager* CreateMemoryManager();
    friend void ShutdownMemory();

    // How the label's allocator treats the requests its bucket allocator can take. The default
    // set's pairs and the heaps made with the bucket allocator try it first for every small
    // request, and a bucket block's requested size and owner slot are those of its header. The
    // manager then asks the bucket allocator itself, as the allocator would, and saves the
    // virtual calls through the allocator, which cost more than the small block itself.
    enum BucketRoute : uint8_t
    {
        kBucketRouteNone = 0,        // the allocator decides (any allocator the manager did not make so)
        kBucketRouteValidated = 1,   // bucket first; a bucket block's header is validated before a free (pairs)
        kBucketRouteUnvalidated = 2, // bucket first; bucket blocks pass validation (heaps)
    };

    // Routing of one built-in label: read by every request, written only during set-up.
    struct LabelInfo
    {
        std::atomic<BaseAllocator*> allocator;
        int32_t correspondingThreadLabel;
        int32_t mainThreadFallbackLabel;
        int32_t otherThreadFallbackLabel;
        BucketRoute bucketRoute;
    };

    // Allocated bytes and live blocks of one built-in label, for instances that keep them
    // here rather than in the per-thread records (see m_PerThreadStatistics).
    struct LabelStatistics
    {
        std::atomic<int64_t> allocatedBytes;
        std::atomic<int64_t> allocationCount;
    };

    void InitializeMemory();
    // Opens or closes the entry points' direct road to the temporary allocator after a change
    // of the state it depends on (start-up, main-thread cleanup, logging).
    void UpdateTemporaryAllocatorRoute();
    // The default allocator set behind every built-in label (not used with the debug
    // allocator).
    void InitializeDefaultAllocators();
    struct DualHeap
    {
        BaseAllocator* pair;
        BaseAllocator* mainThread;
        BaseAllocator* otherThread;
    };
    // A main-thread heap without locking and an other-thread heap with locking behind the
    // bucket allocator, appended to the allocators.
    DualHeap AddDualThreadAllocator(const char* name, const char* mainName, size_t mainPoolSize, const char* threadName,
                                    size_t threadPoolSize, bool threadHeapUsesBuckets, bool checkReleased);
    void InstallFallbackAllocator(BaseAllocator* fallback);
    // Appends an allocator to the arrays; -1 (error logged, nothing stored) when all places
    // are taken.
    int AddAllocator(BaseAllocator* allocator, BaseAllocator* mainThreadHeap = nullptr,
                     BaseAllocator* otherThreadHeap = nullptr);
    void SetAllocatorForLabel(int32_t identifier, BaseAllocator* allocator);
    void SetFallbackLabels(int32_t identifier, int32_t mainThreadFallback, int32_t otherThreadFallback);
    void PointAllLabelsAt(BaseAllocator* allocator);
    void AddBucketRoute(BaseAllocator* allocator, BucketRoute route);
    BucketRoute GetBucketRoute(const BaseAllocator* allocator) const;
    // The allocator of a regular label and its bucket route, from the label table when the
    // label is built in and no debug allocator serves everything.
    BaseAllocator* GetRegularAllocator(int32_t identifier, const MemLabelId& label, BucketRoute& route);

    BaseAllocator* GetCustomAllocator(int32_t identifier);
    int32_t GetFallbackIdentifier(int32_t identifier);
    BaseAllocator* GetTemporaryAllocatorFor(const MemLabelId& label);

    // The roads of Allocate and Deallocate: TempAlloc, and every other label. Never inlined into
    // them, which then need no saved registers before they choose.
    [[gnu::noinline]] void* AllocateTemporary(size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                              const char* file, int line);
    [[gnu::noinline]] void* AllocateByLabel(size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                            const char* file, int line);
    [[gnu::noinline]] void DeallocateTemporary(void* ptr, const MemLabelId& label, const char* file, int line);
    [[gnu::noinline]] void DeallocateByLabel(void* ptr, const MemLabelId& label, const char* file, int line);
    void* AllocateOutsideRegularPath(size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                     const char* file, int line);
    void* AllocateAfterFailure(size_t size, size_t align, const MemLabelId& label, uint32_t options, const char* file,
                               int line);
    void DeallocateOutsideRegularPath(void* ptr, const MemLabelId& label, const char* file, int line);
    void DeallocateNotContained(void* ptr, const MemLabelId& label, const char* file, int line);
    void* ReallocateFallback(void* ptr, size_t size, size_t align, const MemLabelId& label, uint32_t options,
                             const char* file, int line);
    void GenericDeallocate(void* ptr, const char* file, int line);
    void RegisterAllocation(void* ptr, BaseAllocator* allocator, size_t size, size_t align, const MemLabelId& label,
                            const char* operation, const char* file, int line);
    void UnregisterAllocation(void* ptr, BaseAllocator* allocator, size_t size, const MemLabelId& label,
                              const char* operation, const char* file, int line);
    // Ends the program with the out-of-memory report (the fatal log entry stops it).
    void ReportOutOfMemory(size_t size, size_t align, const MemLabelId& label, const char* file, int line);

    // The disallow check of a regular-label request: one thread-local read.
    static void CheckDisallowedRegularAllocation(const MemLabelId& label)
    {
        if (t_AllocationDisallowed) [[unlikely]]
            ReportDisallowedAllocation(label);
    }
    static void ReportDisallowedAllocation(const MemLabelId& label);

    void RegisterConsoleLogCallbacks();
    void LogAllocation(void* ptr, BaseAllocator* allocator, size_t size, int64_t align, const MemLabelId& label,
                       const char* operation, const char* file, int line);
    void LogDeallocation(void* ptr, BaseAllocator* allocator, size_t size, const MemLabelId& label,
                         const char* operation, const char* file, int line);
    void LogTemporaryAllocation(void* ptr, size_t size, size_t align, const MemLabelId& label, const char* operation,
                                const char* file, int line);
    void LogGenericDeallocation(void* ptr, BaseAllocator* allocator, const char* file, int line);

    void AddToLabelStatistics(int32_t identifier, int64_t bytes, int64_t count);

    AllocationLogCallbacks m_AllocationLogCallbacks;
    AllocationLogCallbacks m_DeallocationLogCallbacks;
    // The fields every request reads start a cache line that nothing written shares.
    alignas(64) int32_t m_NumAllocators;
    bool m_LogAllocations;
    // The process-wide manager counts label statistics in the per-thread records, so that
    // requests of different threads write no shared memory; other instances (tests) count
    // them in m_LabelStatistics.
    bool m_PerThreadStatistics;
    bool m_StartUpDone;
    bool m_IsInitialized;
    bool m_IsDebugAllocatorActive;
    TLSAllocator* m_TempAllocator;
    // The temporary allocator while TempAlloc may go straight to it (see
    // UpdateTemporaryAllocatorRoute), else null. Stored with release and loaded with acquire, so
    // that a request that finds it finds the allocator constructed.
    std::atomic<TLSAllocator*> m_TemporaryRoute;
    BucketAllocator* m_BucketAllocator;
    BaseAllocator* m_FallbackAllocator;
    BaseAllocator* m_Allocators[kMaxAllocators];
    BaseAllocator* m_MainThreadAllocators[kMaxAllocators];
    BaseAllocator* m_ThreadAllocators[kMaxAllocators];
    // The allocators made with the bucket allocator in front, and how (at most the four pairs,
    // the thread heap of one and the two profiler heaps).
    struct BucketRouteEntry
    {
        const BaseAllocator* allocator;
        BucketRoute route;
    };
    BucketRouteEntry m_BucketRoutes[8];

    // A free custom slot holds the index of the next free one (kMaxCustomAllocators ends the
    // chain); a used slot holds the allocator's address. Guarded by m_CustomLock, which every
    // custom-label request takes: the block starts a cache line of its own.
    alignas(64) uintptr_t m_CustomAllocators[kMaxCustomAllocators];
    int32_t m_CustomFallbackLabels[kMaxCustomAllocators];
    uint32_t m_FirstFreeCustomAllocator;
    int32_t m_NumCustomAllocators;
    Mutex m_CustomLock;

    alignas(64) size_t m_LogThreshold;
    bool m_LogTempAllocations;

    // Routing first and apart from every counter that requests write: the table is read by
    // all threads on every request and must not share cache lines with written data.
    alignas(64) LabelInfo m_LabelInfo[kMemLabelCount];
    alignas(64) LabelStatistics m_LabelStatistics[kMemLabelCount];
    alignas(64) VirtualAllocator m_VirtualAllocator;
};

// The manager, created on first use.
MemoryManager& GetMemoryManager();
// The manager, or null before the first allocation of the process.
MemoryManager* GetMemoryManagerPtr();

// Program shutdown: the memory profiler cleans up and the manager returns to its boot state.
void ShutdownMemory();

// The calling thread's temporary stack through the process-wide manager (see the members of the
// same names: each asserts and does nothing before start-up).
size_t GetTempAllocatorSize();
void SetTempAllocatorSize(size_t size);
bool SetTempAllocatorRequestedSize(size_t size);

// Bytes allocated through the memory manager, for the scripting property of the used heap
// size, the memory snapshot and the editor's memory views. Creates the manager when needed.
uint64_t GetUsedHeapSize();

// Reports a request whose size cannot be represented: a warning when options has
// kAllocateOptionReturnNullIfOutOfMemory, else a fatal error.
void ReportMemoryAllocationOverflow(uint32_t options);
