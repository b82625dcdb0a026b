#pragma once
// The temporary-memory allocator: every thread that has been set up for it allocates from a
// stack of its own, found through thread-local storage.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/LowLevelDefaultAllocator.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/Mutex.h"

class LowLevelVirtualAllocator;

// Dispatches the temporary label to the calling thread's StackAllocator and keeps the
// bookkeeping of all threads' stacks and their memory ranges. The memory manager makes one
// instance; the thread-local slot is process-wide, so a second instance is reported.
class TLSAllocator final : public BaseAllocator
{
public:
    TLSAllocator(LowLevelVirtualAllocator* virtualAllocator, const char* name);
    ~TLSAllocator() override;

    void* Allocate(size_t size, int align) override;
    void* Reallocate(void* p, size_t size, int align) override;
    void Deallocate(void* p) override;
    bool TryDeallocate(void* p) override;
    bool Contains(const void* p) const override;
    size_t GetPtrSize(const void* p) const override;
    bool ServesCurrentThread() const override;

    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override;

    // Ends the calling thread's stack and keeps its range for a later thread.
    void ThreadCleanup() override;
    void FrameMaintenance(bool cleanup) override;
    void SetLeakWarningEnabled(bool enabled) override;
    AllocationRootWithSalt* GetOwnerSlot(const void* /*p*/) const override { return nullptr; }
    size_t GetRequestedPtrSize(const void* p) const override { return GetPtrSize(p); }
    bool CheckIntegrity() override;
    void WalkAllocations(AllocationWalkCallback allocationCallback, MemoryRegionWalkCallback regionCallback,
                         WalkFinishCallback finishCallback) override;

    // Gives the calling thread a stack of size bytes (rounded up to pages; it may grow to twice
    // that). Nothing happens when the thread has one already.
    void ThreadInitialize(size_t size);
    // Moves the calling thread's stack to a block of size bytes: at once when it is empty,
    // otherwise at the first FrameMaintenance that finds it empty.
    void SetThreadBlockSize(size_t size);
    // Block size of the calling thread's stack; 0 when it has none.
    size_t GetThreadBlockSize() const;
    // The calling thread's stack, or null.
    StackAllocator* GetCurrentStack() const;

private:
    struct ThreadStackRecord
    {
        ThreadStackRecord* next;
        ThreadStackRecord* prev;
        StackAllocator* stack;
        ThreadId threadId;
    };
    static_assert(sizeof(ThreadStackRecord) == 32);

    struct FreeBlockRecord
    {
        FreeBlockRecord* next;
        FreeBlockRecord* prev;
        char* start;
        size_t size;
    };
    static_assert(sizeof(FreeBlockRecord) == 32);

    // A range of 2 x committed bytes with the first committed bytes committed; false when
    // no memory could be had.
    bool AcquireBlock(size_t size, char** start, size_t* committed, size_t* rangeSize);
    void ReturnBlock(char* start, size_t committed, size_t rangeSize);
    // Moves an empty stack onto a block of size bytes; the old block is kept when no new one
    // can be had.
    void SwitchBlock(StackAllocator* stack, size_t size);

    ThreadStackRecord* m_ThreadStacksHead;
    ThreadStackRecord* m_ThreadStacksTail;
    LowLevelDefaultAllocator m_BlockSource;
    LowLevelVirtualAllocator* m_VirtualAllocator;
    FreeBlockRecord* m_FreeBlocks;
    mutable Mutex m_Lock;
    // Tells this instance's thread slots from those of an earlier instance at the same address.
    uint64_t m_Serial;
};
