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

    // Allocate, Deallocate and TryDeallocate are inline: a caller that holds the allocator as a
    // TLSAllocator (the class is final) gets the thread-local read and the stack's fast path
    // in place, without a virtual call.
    [[gnu::always_inline]] void* Allocate(size_t size, int align) override
    {
        const ThreadSlot slot = s_ThreadSlot;
        return slot.serial == m_Serial ? slot.stack->AllocateInline(size, align) : nullptr;
    }
    void* Reallocate(void* p, size_t size, int align) override;
    [[gnu::always_inline]] void Deallocate(void* p) override
    {
        const ThreadSlot slot = s_ThreadSlot;
        if (slot.serial != m_Serial || !slot.stack->TryDeallocateInline(p)) [[unlikely]]
            ReportCannotDeallocate(GetCurrentStack());
    }
    [[gnu::always_inline]] bool TryDeallocate(void* p) override
    {
        const ThreadSlot slot = s_ThreadSlot;
        return slot.serial == m_Serial && slot.stack->TryDeallocateInline(p);
    }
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
    // The memory manager's name for the same query.
    size_t GetTempAllocatorSize() const { return GetThreadBlockSize(); }
    // The calling thread's stack, or null.
    StackAllocator* GetCurrentStack() const
    {
        const ThreadSlot slot = s_ThreadSlot;
        return slot.serial == m_Serial ? slot.stack : nullptr;
    }

private:
    // The calling thread's stack and the serial of the instance that made it. A thread has one
    // slot for the whole process; the serial keeps an instance from using a stack that another
    // (or an earlier one at the same address) made. A slot holds a stack exactly when its
    // serial is not 0, and serials start at 1, so a matching serial needs no null test.
    struct ThreadSlot
    {
        uint64_t serial;
        StackAllocator* stack;
    };
    // Initial-exec: the runtime is linked into programs, and the fast path is this one read plus
    // the stack bump. Constant-initialised, so that other files read it without a wrapper call.
    static constinit thread_local ThreadSlot s_ThreadSlot [[gnu::tls_model("initial-exec")]];

    // The warning of a Deallocate that no stack of the calling thread could take.
    void ReportCannotDeallocate(const StackAllocator* stack) const;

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
