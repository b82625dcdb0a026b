#pragma once
// The process-wide owner of all allocators: routes every allocation, reallocation and free of
// the program to the allocator that serves its label.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Threads/Mutex.h"

class BaseAllocator;
class BucketAllocator;

// One logged allocation or free as the allocation-log callbacks receive it.
struct AllocationLogDetails
{
    void* ptr;
    size_t size;
    int64_t alignment;  // -1 for frees
    MemLabelId label;
    const char* operation;  // "Allocate", "Deallocate", "Reallocate (Dealloc)" ...
    const char* file;       // may be null
    int32_t line;
};

using AllocationLogCallback = void (*)(const AllocationLogDetails& details);

// Process-wide router of allocation requests to allocators by memory label. One instance,
// created by the first allocation of the process in a static boot area and never destroyed.
class MemoryManager
{
public:
    static constexpr int kMaxAllocators = 16;
    static constexpr int kMaxCustomAllocators = kMemMaxCustomLabels;
    static constexpr int32_t kNoLabel = kMemInvalidLabelId;  // "none" in the fallback and thread-label columns

    // The address space of the process: reserves, commits, decommits and releases pages,
    // records which allocator owns every reserved 256 MiB block, and hands out allocator
    // identifiers.
    class VirtualAllocator final : public LowLevelVirtualAllocator
    {
    public:
        static constexpr size_t kReserveBlockGranularity = 0x10000000;  // 256 MiB per block-info word
        static constexpr size_t kReserveBlockCount = 4096;              // first-level entries, address bits 40..51
        static constexpr size_t kHugeBlockCount = 4096;                 // words per second-level page, bits 28..39
        static constexpr uint32_t kMaxAllocators = 2048;                // registry entries; identifier 0 is never used

        VirtualAllocator();
        ~VirtualAllocator() override;

        void* ReserveMemoryBlock(size_t size, uint32_t identifier) override;
        void ReleaseMemoryBlock(void* ptr, size_t size) override;
        size_t CommitMemory(void* ptr, size_t size) override;
        size_t DecommitMemory(void* ptr, size_t size) override;
        void* GetMemoryBlockFromPointer(const void* ptr) const override;
        uint32_t GetBlockInfoFromPointer(const void* ptr) const override;

        size_t GetReservedMemory() const { return static_cast<size_t>(m_ReservedBytes.load(std::memory_order_relaxed)); }
        size_t GetCommittedMemory() const { return static_cast<size_t>(m_CommittedBytes.load(std::memory_order_relaxed)); }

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
        // request as in flight until LeaveGate.
        static void EnterGate(BaseAllocator* allocator);
        static void LeaveGate();
    };

    MemoryManager();

    void* Allocate(size_t size, size_t align, const MemLabelId& label, uint32_t options = 0, const char* file = nullptr,
                   int line = 0);
    void Deallocate(void* ptr, const MemLabelId& label, const char* file = nullptr, int line = 0);
    void* Reallocate(void* ptr, size_t size, size_t align, const MemLabelId& label, uint32_t options = 0,
                     const char* file = nullptr, int line = 0);

    BaseAllocator* GetAllocator(const MemLabelId& label);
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

    // Lifecycle.
    void StartUp();
    void ThreadInitialize(size_t temporaryAllocatorSize);
    void ThreadCleanup();
    void FrameMaintenance(bool cleanup);
    bool IsInitialized() const { return m_IsInitialized; }

    VirtualAllocator& GetVirtualAllocator() { return m_VirtualAllocator; }
    BaseAllocator* GetFallbackAllocator() const { return m_FallbackAllocator; }
    BucketAllocator* GetBucketAllocator() const { return m_BucketAllocator; }

    // Statistics.
    size_t GetAllocatedMemory(const MemLabelId& label);
    size_t GetAllocationCount(const MemLabelId& label);
    size_t GetTotalAllocatedMemory();
    int GetAllocatorCount();
    BaseAllocator* GetAllocatorAt(int index);

    // Allocation logging.
    void StartLoggingAllocations(size_t threshold, bool logTemporaryAllocations);
    void StopLoggingAllocations();
    bool AddAllocationLogCallback(AllocationLogCallback callback);
    bool AddDeallocationLogCallback(AllocationLogCallback callback);
    void RemoveAllocationLogCallback(AllocationLogCallback callback);
    void RemoveDeallocationLogCallback(AllocationLogCallback callback);

    // A window in which the calling thread must not allocate under regular labels; a request
    // made inside it is reported once and then served.
    static void DisallowAllocationsOnThisThread();
    static void AllowAllocationsOnThisThread();
    static void CheckDisallowAllocation(const MemLabelId& label);

    // Custom allocators with their own labels (160 and above).
    MemLabelId AddCustomAllocator(BaseAllocator* allocator);
    BaseAllocator* RemoveCustomAllocator(const MemLabelId& label);

    // The text appended to out-of-memory reports: one line per allocator.
    void WriteMemoryOverview(char* buffer, size_t capacity);

private:
    friend struct MemoryManagerTestAccess;
    friend MemoryManager* CreateMemoryManager();
    friend void ShutdownMemory();

    struct LabelInfo
    {
        std::atomic<BaseAllocator*> allocator;
        int32_t correspondingThreadLabel;
        int32_t mainThreadFallbackLabel;
        int32_t otherThreadFallbackLabel;
        std::atomic<int64_t> allocatedBytes;
        std::atomic<int64_t> allocationCount;
    };

    static constexpr int kMaxLogCallbacks = 8;
    struct LogCallbacks
    {
        std::atomic<AllocationLogCallback> callbacks[kMaxLogCallbacks];
        bool Add(AllocationLogCallback callback);
        void Remove(AllocationLogCallback callback);
        void Invoke(const AllocationLogDetails& details) const;
    };

    void InitializeMemory();
    void InstallFallbackAllocator(BaseAllocator* fallback);
    // Appends an allocator to the arrays; -1 (error logged, nothing stored) when all places
    // are taken.
    int AddAllocator(BaseAllocator* allocator, BaseAllocator* mainThreadHeap = nullptr,
                     BaseAllocator* otherThreadHeap = nullptr);
    void SetAllocatorForLabel(int32_t identifier, BaseAllocator* allocator);
    void SetFallbackLabels(int32_t identifier, int32_t mainThreadFallback, int32_t otherThreadFallback);
    void PointAllLabelsAt(BaseAllocator* allocator);

    BaseAllocator* GetCustomAllocator(int32_t identifier);
    int32_t GetFallbackIdentifier(int32_t identifier);
    BaseAllocator* GetTemporaryAllocatorFor(const MemLabelId& label);

    void* ReallocateFallback(void* ptr, size_t size, size_t align, const MemLabelId& label, uint32_t options,
                             const char* file, int line);
    void GenericDeallocate(void* ptr, const char* file, int line);
    void RegisterAllocation(void* ptr, BaseAllocator* allocator, size_t size, size_t align, const MemLabelId& label,
                            const char* operation, const char* file, int line);
    void UnregisterAllocation(void* ptr, BaseAllocator* allocator, size_t size, const MemLabelId& label,
                              const char* operation, const char* file, int line);
    // Ends the program with the out-of-memory report (the fatal log entry stops it).
    void ReportOutOfMemory(size_t size, size_t align, const MemLabelId& label, const char* file, int line);

    void RegisterConsoleLogCallbacks();
    void LogAllocation(void* ptr, BaseAllocator* allocator, size_t size, int64_t align, const MemLabelId& label,
                       const char* operation, const char* file, int line);
    void LogDeallocation(void* ptr, BaseAllocator* allocator, size_t size, const MemLabelId& label,
                         const char* operation, const char* file, int line);
    void LogTemporaryAllocation(void* ptr, size_t size, size_t align, const MemLabelId& label, const char* operation,
                                const char* file, int line);
    void LogGenericDeallocation(void* ptr, BaseAllocator* allocator, const char* file, int line);

    LogCallbacks m_AllocationLogCallbacks;
    LogCallbacks m_DeallocationLogCallbacks;
    int32_t m_NumAllocators;
    bool m_LogAllocations;
    bool m_StartUpDone;
    bool m_IsInitialized;
    bool m_IsDebugAllocatorActive;
    BaseAllocator* m_TempAllocator;
    BucketAllocator* m_BucketAllocator;
    BaseAllocator* m_FallbackAllocator;
    BaseAllocator* m_Allocators[kMaxAllocators];
    BaseAllocator* m_MainThreadAllocators[kMaxAllocators];
    BaseAllocator* m_ThreadAllocators[kMaxAllocators];

    // A free custom slot holds the index of the next free one (kMaxCustomAllocators ends the
    // chain); a used slot holds the allocator's address. Guarded by m_CustomLock.
    uintptr_t m_CustomAllocators[kMaxCustomAllocators];
    int32_t m_CustomFallbackLabels[kMaxCustomAllocators];
    uint32_t m_FirstFreeCustomAllocator;
    int32_t m_NumCustomAllocators;
    Mutex m_CustomLock;

    size_t m_LogThreshold;
    bool m_LogTempAllocations;

    LabelInfo m_LabelInfo[kMemLabelCount];
    VirtualAllocator m_VirtualAllocator;
};

// The manager, created on first use.
MemoryManager& GetMemoryManager();
// The manager, or null before the first allocation of the process.
MemoryManager* GetMemoryManagerPtr();

// Program shutdown: the memory profiler cleans up and the manager returns to its boot state.
void ShutdownMemory();

// Reports a request whose size cannot be represented: a warning when options has
// kAllocateOptionReturnNullIfOutOfMemory, else a fatal error.
void ReportMemoryAllocationOverflow(uint32_t options);
