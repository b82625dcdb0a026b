#pragma once
// Describes a root structure and the arrays its pointer fields refer to, then gets all of them
// with one allocation (and later one free).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Logging/LogAssert.h"

// Collects records of arrays that belong together and commits them as one buffer. While the
// batch is described, the root pointer is 0 and a field pointer's address inside the root is
// its provisional address (the field's position in the root); Commit rewrites every described
// pointer to its real address. The caller frees the buffer (the root pointer) with
// DeallocateWithLabel and the label given to Commit.
//
//     BatchAllocator batch;
//     Root* root;
//     batch.AllocateRoot(root);
//     batch.AllocateField(root, &Root::items, itemCount);
//     batch.Commit(kMemTempJobAlloc);
class BatchAllocator
{
public:
    static constexpr size_t kMaxAllocationCount = 64;

    BatchAllocator() = default;

    template<typename T>
    void AllocateRoot(T*& dstPtr, size_t count = 1, size_t alignment = alignof(T))
    {
        AssertMsg(m_AllocationCount == 0, MORVO_ASSERTION_TEXT("m_AllocationCount == 0"));
        if (m_AllocationCount != 0)
            return;
        dstPtr = nullptr;
        AllocateField(&dstPtr, -1, sizeof(T), count, alignment);
    }

    // The root given by its element size: dstPtr is the address of the root pointer, which is
    // set to its provisional value 0.
    template<typename T>
    void AllocateRoot(T*& dstPtr, size_t elementSize, size_t count, size_t alignment)
    {
        AllocateRoot(static_cast<void*>(&dstPtr), elementSize, count, alignment);
    }
    void AllocateRoot(void* dstPtr, size_t elementSize, size_t count, size_t alignment)
    {
        AssertMsg(m_AllocationCount == 0, MORVO_ASSERTION_TEXT("m_AllocationCount == 0"));
        if (m_AllocationCount != 0 || dstPtr == nullptr)
            return;
        void* const provisional = nullptr;
        std::memcpy(dstPtr, &provisional, sizeof(provisional));
        AllocateField(dstPtr, -1, elementSize, count, alignment);
    }

    // A pointer member of the root: its provisional address is the root's provisional pointer
    // plus the member's position, worked out without touching the root.
    template<typename TRoot, typename T>
    void AllocateField(TRoot* root, T* TRoot::*field, size_t count, size_t alignment = alignof(T))
    {
        AssertMsg(m_AllocationCount >= 1, MORVO_ASSERTION_TEXT("m_AllocationCount >= 1"));
        if (m_AllocationCount >= 1)
            AllocateField(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(root) + FieldOffset(field)), 0, sizeof(T),
                          count, alignment);
    }

    // An array outside the batch whose pointer currently points at sourceCount elements to copy
    // in at commit (at most count of them).
    template<typename T>
    void AllocateFieldWithData(T*& dstPtr, size_t count, size_t sourceCount, size_t alignment = alignof(T))
    {
        AssertMsg(m_AllocationCount >= 1, MORVO_ASSERTION_TEXT("m_AllocationCount >= 1"));
        if (m_AllocationCount >= 1)
            AllocateFieldWithData(&dstPtr, sizeof(T), count, sourceCount, alignment);
    }

    // Adds a record whose pointer lives at dstPtr: inside record rootIndex (dstPtr then being
    // the provisional address) or, with rootIndex -1, outside the batch. A record that breaks
    // the rules is reported and not stored.
    void AllocateField(void* dstPtr, int32_t rootIndex, size_t elementSize, size_t count, size_t alignment);
    void AllocateFieldWithData(void* dstPtr, size_t elementSize, size_t count, size_t sourceCount, size_t alignment);

    // Starts the next record on its own 64-byte line.
    void AlignToCacheLine();

    // Allocates the buffer and fixes up every described pointer; returns the buffer.
    void* Commit(const MemLabelId& label);

    size_t GetBufferSize() const { return m_BufferSize; }
    size_t GetAllocationCount() const { return m_AllocationCount; }
    size_t GetMaxAlignment() const { return m_MaxAlignment; }
    size_t GetOffset(size_t index) const { return index < m_AllocationCount ? m_Allocations[index].offset : 0; }

private:
    // Position of a member, measured on storage that implicitly holds a root (roots are plain
    // records), so that no provisional pointer is ever dereferenced.
    template<typename TRoot, typename T>
    static size_t FieldOffset(T* TRoot::*field)
    {
        alignas(TRoot) unsigned char storage[sizeof(TRoot)];
        TRoot* probe = std::launder(reinterpret_cast<TRoot*>(storage));
        return static_cast<size_t>(reinterpret_cast<unsigned char*>(&(probe->*field)) - storage);
    }

    struct Allocation
    {
        void* destination;
        int32_t rootIndex;
        size_t offset;
        size_t initialDataSize;
        size_t size;
    };

    // Checks a record and stores it; false (reported, nothing stored) when it breaks a rule.
    bool AddRecord(void* dstPtr, int32_t rootIndex, size_t elementSize, size_t count, size_t alignment,
                   size_t initialDataSize);

    size_t m_BufferSize = 0;
    size_t m_AllocationCount = 0;
    size_t m_MaxAlignment = 4;
    Allocation m_Allocations[kMaxAllocationCount];
};
