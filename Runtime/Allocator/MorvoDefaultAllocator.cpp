#include "Runtime/Allocator/MorvoDefaultAllocator.h"

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Logging/LogAssert.h"

#include <cstring>
#include <new>

namespace
{
// Bitmap pages and directories are bookkeeping of the allocator itself: zeroed system memory.
template<class LLAllocator, typename T>
T* NewZeroed(size_t count)
{
    void* memory = LLAllocator::Malloc(sizeof(T) * count, alignof(T) < 16 ? 16 : alignof(T));
    if (memory != nullptr)
        std::memset(memory, 0, sizeof(T) * count);
    return static_cast<T*>(memory);
}
} // namespace

template<class LLAllocator>
MorvoDefaultAllocator<LLAllocator>::MorvoDefaultAllocator(const char* name) : BaseAllocator(name, false)
{
    for (std::atomic<Directory*>& directory : m_Directories)
        directory.store(nullptr, std::memory_order_relaxed);
}

template<class LLAllocator>
MorvoDefaultAllocator<LLAllocator>::~MorvoDefaultAllocator()
{
    for (std::atomic<Directory*>& slot : m_Directories)
    {
        Directory* directory = slot.load(std::memory_order_acquire);
        if (directory == nullptr)
            continue;
        for (std::atomic<std::atomic<uint64_t>*>& page : directory->pages)
            LLAllocator::Free(page.load(std::memory_order_acquire));
        LLAllocator::Free(directory);
    }
}

// Pages and directories are published with a compare-exchange (release) and read with acquire,
// so a thread that finds one sees it zeroed; a thread that loses the race frees its own.
template<class LLAllocator>
std::atomic<uint64_t>* MorvoDefaultAllocator<LLAllocator>::FindWord(const void* p, bool create, uint64_t* bit) const
{
    const uintptr_t granule = reinterpret_cast<uintptr_t>(p) >> kGranuleShift;
    if ((reinterpret_cast<uintptr_t>(p) >> kAddressBits) != 0)
        return nullptr;
    const size_t top = granule >> (kPageBits + kDirectoryBits);
    const size_t middle = (granule >> kPageBits) & (kDirectorySize - 1);
    const size_t inPage = granule & ((size_t(1) << kPageBits) - 1);

    Directory* directory = m_Directories[top].load(std::memory_order_acquire);
    if (directory == nullptr)
    {
        if (!create)
            return nullptr;
        Directory* made = NewZeroed<LLAllocator, Directory>(1);
        if (made == nullptr)
            return nullptr;
        if (m_Directories[top].compare_exchange_strong(directory, made, std::memory_order_acq_rel))
            directory = made;
        else
            LLAllocator::Free(made);
    }
    std::atomic<uint64_t>* page = directory->pages[middle].load(std::memory_order_acquire);
    if (page == nullptr)
    {
        if (!create)
            return nullptr;
        std::atomic<uint64_t>* made = NewZeroed<LLAllocator, std::atomic<uint64_t>>(kPageWords);
        if (made == nullptr)
            return nullptr;
        if (directory->pages[middle].compare_exchange_strong(page, made, std::memory_order_acq_rel))
            page = made;
        else
            LLAllocator::Free(made);
    }
    *bit = uint64_t(1) << (inPage % 64);
    return &page[inPage / 64];
}

template<class LLAllocator>
bool MorvoDefaultAllocator<LLAllocator>::MarkLive(const void* p)
{
    uint64_t bit = 0;
    std::atomic<uint64_t>* word = FindWord(p, true, &bit);
    if (word == nullptr)
        return false;
    // Release: a thread that finds the bit (acquire) also finds the header written before.
    word->fetch_or(bit, std::memory_order_release);
    return true;
}

template<class LLAllocator>
void MorvoDefaultAllocator<LLAllocator>::MarkFree(const void* p)
{
    uint64_t bit = 0;
    if (std::atomic<uint64_t>* word = FindWord(p, false, &bit))
        word->fetch_and(~bit, std::memory_order_relaxed);
}

template<class LLAllocator>
void* MorvoDefaultAllocator<LLAllocator>::AllocateRaw(size_t size, int align)
{
    const size_t alignment = align > 16 ? static_cast<size_t>(align) : 16;
    // Room for the header and for padding up to the alignment; a size this close to the top of
    // the address space cannot be had.
    if (size > SIZE_MAX - alignment - AllocationHeader::kHeaderSize)
        return nullptr;
    void* raw = LLAllocator::Malloc(size + alignment + AllocationHeader::kHeaderSize - 1, 16);
    if (raw == nullptr)
        return nullptr;
    AllocationHeader* header = AllocationHeader::Init(raw, size, alignment);
    void* user = header->GetUserPtr();
    if (!MarkLive(user))
    {
        LLAllocator::Free(raw);
        return nullptr;
    }
    RegisterAllocationData(size, static_cast<size_t>(static_cast<char*>(user) - static_cast<char*>(raw)));
    return user;
}

template<class LLAllocator>
void* MorvoDefaultAllocator<LLAllocator>::Allocate(size_t size, int align)
{
    return AllocateRaw(size, align);
}

template<class LLAllocator>
void MorvoDefaultAllocator<LLAllocator>::FreeBlock(void* p)
{
    AllocationHeader* header = AllocationHeader::GetHeader(p);
    void* raw = header->GetRawPtr();
    RegisterDeallocationData(header->GetRequestedSize(),
                             static_cast<size_t>(static_cast<char*>(p) - static_cast<char*>(raw)));
    MarkFree(p);
    LLAllocator::Free(raw);
}

template<class LLAllocator>
void MorvoDefaultAllocator<LLAllocator>::Deallocate(void* p)
{
    if (p == nullptr)
        return;
    if (!Contains(p))
    {
        ErrorStringMsg("%s: Deallocate of a pointer it does not hold (0x%p)", GetName(), p);
        return;
    }
    FreeBlock(p);
}

template<class LLAllocator>
void* MorvoDefaultAllocator<LLAllocator>::Reallocate(void* p, size_t size, int align)
{
    if (p == nullptr)
        return Allocate(size, align);
    if (size == 0)
    {
        Deallocate(p);
        return nullptr;
    }
    if (!Contains(p))
        return nullptr;
    void* moved = AllocateRaw(size, align);
    if (moved == nullptr)
        return nullptr; // the old block stays valid
    const size_t old = GetPtrSize(p);
    std::memcpy(moved, p, old < size ? old : size);
    FreeBlock(p);
    return moved;
}

template<class LLAllocator>
bool MorvoDefaultAllocator<LLAllocator>::Contains(const void* p) const
{
    if (p == nullptr || (reinterpret_cast<uintptr_t>(p) & 15) != 0)
        return false;
    uint64_t bit = 0;
    const std::atomic<uint64_t>* word = FindWord(p, false, &bit);
    return word != nullptr && (word->load(std::memory_order_acquire) & bit) != 0;
}

template<class LLAllocator>
size_t MorvoDefaultAllocator<LLAllocator>::GetPtrSize(const void* p) const
{
    return Contains(p) ? AllocationHeader::GetHeader(p)->GetRequestedSize() : 0;
}

template<class LLAllocator>
AllocationRootWithSalt* MorvoDefaultAllocator<LLAllocator>::GetOwnerSlot(const void* p) const
{
    return AllocationHeader::GetHeader(p)->GetOwnerSlot();
}

template<class LLAllocator>
bool MorvoDefaultAllocator<LLAllocator>::ValidatePointer(const void* p)
{
    return AllocationHeader::ValidateIntegrity(AllocationHeader::GetHeader(p)->GetRawPtr());
}

template class MorvoDefaultAllocator<LowLevelAllocator>;
