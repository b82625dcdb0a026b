#pragma once
// The allocator over the process heap that serves the main labels when the program runs with
// "-systemallocator".

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/BaseAllocator.h"

// Takes every block from the process heap (the layer given as the template argument: its
// static Malloc and Free), with an AllocationHeader in front of each, and records its live
// blocks in a bitmap so that Contains answers without reading memory that may not be its own.
template<class LLAllocator>
class MorvoDefaultAllocator final : public BaseAllocator
{
public:
    explicit MorvoDefaultAllocator(const char* name);
    ~MorvoDefaultAllocator() override;

    void* Allocate(size_t size, int align) override;
    void* Reallocate(void* p, size_t size, int align) override;
    void Deallocate(void* p) override;
    bool Contains(const void* p) const override;
    size_t GetPtrSize(const void* p) const override;
    AllocationRootWithSalt* GetOwnerSlot(const void* p) const override;
    size_t GetRequestedPtrSize(const void* p) const override { return GetPtrSize(p); }
    bool ValidatePointer(const void* p) override;

private:
    // The bitmap has one bit per 16-byte granule of the address space, which user pointers
    // (all 16-aligned) fall on. Its pages are made on first use and never given back while the
    // allocator lives: two levels of directories over pages of 2^20 bits (16 MiB of addresses).
    static constexpr unsigned kGranuleShift = 4;
    static constexpr unsigned kPageBits = 20;
    static constexpr unsigned kDirectoryBits = 12;
    static constexpr size_t kPageWords = (size_t(1) << kPageBits) / 64;
    static constexpr size_t kDirectorySize = size_t(1) << kDirectoryBits;
    static constexpr unsigned kAddressBits = 48;

    struct Directory
    {
        std::atomic<std::atomic<uint64_t>*> pages[kDirectorySize];
    };

    // The word holding p's bit, or null when its page does not exist (and create is false, or
    // no memory could be had for it).
    std::atomic<uint64_t>* FindWord(const void* p, bool create, uint64_t* bit) const;
    bool MarkLive(const void* p);
    void MarkFree(const void* p);
    void* AllocateRaw(size_t size, int align);
    void FreeBlock(void* p);

    mutable std::atomic<Directory*> m_Directories[kDirectorySize];
};

class LowLevelAllocator;
extern template class MorvoDefaultAllocator<LowLevelAllocator>;
