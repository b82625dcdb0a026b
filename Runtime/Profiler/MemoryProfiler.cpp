#include "Runtime/Profiler/MemoryProfiler.h"

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

#include <cstring>
#include <new>

namespace
{
// The calling thread's owner stack; its storage is made on the first push of a real root.
struct OwnerStack
{
    AllocationRootWithSalt* entries;
    uint32_t size;
    uint32_t capacity;
};
constinit thread_local OwnerStack t_OwnerStack = {nullptr, 0, 0};
} // namespace

MemoryProfiler::RootRecord* MemoryProfiler::GetRootFromReference(AllocationRootWithSalt root)
{
    if (!root.IsValid())
        return nullptr;
    const uint32_t page = root.m_RootReferenceIndex / kRootsPerPage;
    if (page >= m_RootPageCount)
        return nullptr;
    RootRecord* record = &m_RootPages[page][root.m_RootReferenceIndex % kRootsPerPage];
    return record->salt == root.m_Salt ? record : nullptr;
}

bool MemoryProfiler::AddRootPage()
{
    // Allocated outside the lock: the allocation passes through block registration, which
    // may itself take the lock.
    RootRecord* page =
        static_cast<RootRecord*>(MORVO_MALLOC_NULL(kMemMemoryProfiler, sizeof(RootRecord) * kRootsPerPage));
    if (page == nullptr)
        return false;
    bool installed = false;
    {
        ReadWriteSpinLock::AutoWriteLock lock(m_RootLock);
        if (m_RootPageCount < kMaxRootPages)
        {
            const uint32_t first = m_RootPageCount * kRootsPerPage;
            for (uint32_t i = 0; i < kRootsPerPage; ++i)
            {
                RootRecord* record = new (&page[i]) RootRecord();
                record->referenceCount.store(0, std::memory_order_relaxed);
                // Salts start at 1 so that a zero-filled owner slot never names a live root.
                record->salt = 1;
                record->nextFree = i + 1 < kRootsPerPage ? first + i + 1 : m_FirstFreeRoot;
                record->labelIdentifier = kMemInvalidLabelId;
                record->block = nullptr;
                record->size = 0;
                record->areaName = nullptr;
                record->objectName = nullptr;
            }
            m_RootPages[m_RootPageCount++] = page;
            m_FirstFreeRoot = first;
            installed = true;
        }
    }
    if (!installed)
        MORVO_FREE(kMemMemoryProfiler, page);
    return installed;
}

AllocationRootWithSalt MemoryProfiler::RegisterRootAllocation(void* block, BaseAllocator* allocator, size_t size,
                                                              const MemLabelId& label, const char* areaName,
                                                              const char* objectName)
{
    AllocationRootWithSalt* slot = (allocator && block) ? allocator->GetOwnerSlot(block) : nullptr;
    if (slot == nullptr)
        return AllocationRootWithSalt::kNoRoot;
    // Before the root exists: a block registered on another thread from now on is charged
    // through the full registration.
    g_AllocationRequestFlags.memoryProfilerHasRoots.store(true, std::memory_order_release);
    for (;;)
    {
        {
            ReadWriteSpinLock::AutoWriteLock lock(m_RootLock);
            if (m_FirstFreeRoot != kNoFreeRoot)
            {
                const uint32_t index = m_FirstFreeRoot;
                RootRecord* record = &m_RootPages[index / kRootsPerPage][index % kRootsPerPage];
                m_FirstFreeRoot = record->nextFree;
                record->referenceCount.store(1, std::memory_order_relaxed);
                record->labelIdentifier = label.identifier;
                record->block = block;
                record->size = size;
                record->areaName = areaName;
                record->objectName = objectName;
                const AllocationRootWithSalt root = {record->salt, index};
                *slot = root;
                return root;
            }
        }
        if (!AddRootPage())
            return AllocationRootWithSalt::kNoRoot;
    }
}

bool MemoryProfiler::GetRootInfo(AllocationRootWithSalt root, RootInfo* info)
{
    ReadWriteSpinLock::AutoReadLock lock(m_RootLock);
    const RootRecord* record = GetRootFromReference(root);
    if (record == nullptr)
        return false;
    if (info)
    {
        info->block = record->block;
        info->size = record->size;
        info->labelIdentifier = record->labelIdentifier;
        info->areaName = record->areaName;
        info->objectName = record->objectName;
        info->referenceCount = record->referenceCount.load(std::memory_order_relaxed);
    }
    return true;
}

void MemoryProfiler::RetainRoot(AllocationRootWithSalt root)
{
    if (!root.IsValid())
        return;
    // Under the read lock the record cannot be recycled: that takes the write lock.
    ReadWriteSpinLock::AutoReadLock lock(m_RootLock);
    if (RootRecord* record = GetRootFromReference(root))
        record->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void MemoryProfiler::ReleaseRoot(AllocationRootWithSalt root)
{
    if (!root.IsValid())
        return;
    ReadWriteSpinLock::AutoWriteLock lock(m_RootLock);
    RootRecord* record = GetRootFromReference(root);
    if (record == nullptr)
        return;
    if (record->referenceCount.fetch_sub(1, std::memory_order_relaxed) != 1)
        return;
    // The record is reused with a new salt, so that every reference still around goes stale.
    if (++record->salt == 0)
        record->salt = 1;
    record->block = nullptr;
    record->nextFree = m_FirstFreeRoot;
    m_FirstFreeRoot = root.m_RootReferenceIndex;
}

AllocationRootWithSalt MemoryProfiler::GetCurrentRoot()
{
    const OwnerStack& stack = t_OwnerStack;
    return stack.size > 0 ? stack.entries[stack.size - 1] : AllocationRootWithSalt::kNoRoot;
}

bool MemoryProfiler::PushAllocationRoot(AllocationRootWithSalt root, bool force)
{
    if (t_OwnerStack.entries == nullptr && !root.IsValid())
        return false;
    if (!force && root == GetCurrentRoot())
        return false;
    return PushOwner(root);
}

void MemoryProfiler::PushAllocationRootAlways(AllocationRootWithSalt root)
{
    PushOwner(root);
}

bool MemoryProfiler::PushOwner(AllocationRootWithSalt root)
{
    OwnerStack& stack = t_OwnerStack;
    if (stack.size == stack.capacity)
    {
        const uint32_t capacity = stack.capacity ? stack.capacity * 2 : kOwnerStackInitialCapacity;
        // The new storage is registered (and charged to the current owner) before the stack
        // changes, so registration sees a consistent stack.
        auto* entries = static_cast<AllocationRootWithSalt*>(
            MORVO_MALLOC(kMemMemoryProfiler, capacity * sizeof(AllocationRootWithSalt)));
        if (entries == nullptr)
            return false;
        if (stack.size > 0)
            std::memcpy(entries, stack.entries, stack.size * sizeof(AllocationRootWithSalt));
        AllocationRootWithSalt* old = stack.entries;
        stack.entries = entries;
        stack.capacity = capacity;
        if (old)
            MORVO_FREE(kMemMemoryProfiler, old);
    }
    stack.entries[stack.size++] = root;
    return true;
}

void MemoryProfiler::PopAllocationRoot()
{
    OwnerStack& stack = t_OwnerStack;
    AssertMsg(stack.size > 0, "PopAllocationRoot without a matching push");
    if (stack.size > 0)
        --stack.size;
}

void MemoryProfiler::RegisterAllocation(void* ptr, BaseAllocator* allocator, const MemLabelId& label, const char*, int,
                                        size_t size)
{
    AllocationRootWithSalt* slot = (allocator && ptr) ? allocator->GetOwnerSlot(ptr) : nullptr;
    if (slot == nullptr)
        return;
    const AllocationRootWithSalt root = label.root.IsValid() ? label.root : GetCurrentRoot();
    *slot = root;
    if (!root.IsValid())
        return;
    // A root whose own block is gone (it is being reallocated) takes this block as its new one.
    {
        ReadWriteSpinLock::AutoReadLock lock(m_RootLock);
        const RootRecord* record = GetRootFromReference(root);
        if (record == nullptr || record->block != nullptr)
            return;
    }
    ReadWriteSpinLock::AutoWriteLock lock(m_RootLock);
    RootRecord* record = GetRootFromReference(root);
    if (record != nullptr && record->block == nullptr && record->referenceCount.load(std::memory_order_relaxed) > 0)
    {
        record->block = ptr;
        record->size = size;
        record->referenceCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void MemoryProfiler::UnregisterAllocation(void* ptr, BaseAllocator* allocator, size_t, const MemLabelId&)
{
    AllocationRootWithSalt* slot = (allocator && ptr) ? allocator->GetOwnerSlot(ptr) : nullptr;
    if (slot == nullptr)
        return;
    const AllocationRootWithSalt root = *slot;
    if (!root.IsValid())
        return;
    {
        ReadWriteSpinLock::AutoReadLock lock(m_RootLock);
        const RootRecord* record = GetRootFromReference(root);
        if (record == nullptr || record->block != ptr)
            return;
    }
    // The root's own block is freed: drop the reference it was created with.
    bool release = false;
    {
        ReadWriteSpinLock::AutoWriteLock lock(m_RootLock);
        RootRecord* record = GetRootFromReference(root);
        if (record != nullptr && record->block == ptr)
        {
            record->block = nullptr;
            release = true;
        }
    }
    if (release)
        ReleaseRoot(root);
}

void MemoryProfiler::TransferOwnership(void* ptr, BaseAllocator* allocator, size_t, AllocationRootWithSalt newRoot)
{
    if (AllocationRootWithSalt* slot = (allocator && ptr) ? allocator->GetOwnerSlot(ptr) : nullptr)
        *slot = newRoot;
}

void MemoryProfiler::AddExternalMemory(const void*, size_t)
{
}

void MemoryProfiler::RemoveExternalMemory(const void*, size_t)
{
}

void MemoryProfiler::ThreadCleanup()
{
    OwnerStack& stack = t_OwnerStack;
    AllocationRootWithSalt* entries = stack.entries;
    stack = {nullptr, 0, 0};
    if (entries)
        MORVO_FREE(kMemMemoryProfiler, entries);
}

void MemoryProfiler::Cleanup()
{
    RootRecord* pages[kMaxRootPages];
    uint32_t count = 0;
    {
        ReadWriteSpinLock::AutoWriteLock lock(m_RootLock);
        count = m_RootPageCount;
        std::memcpy(pages, m_RootPages, count * sizeof(RootRecord*));
        m_RootPageCount = 0;
        m_FirstFreeRoot = kNoFreeRoot;
    }
    for (uint32_t i = 0; i < count; ++i)
        MORVO_FREE(kMemMemoryProfiler, pages[i]);
    ThreadCleanup();
}
