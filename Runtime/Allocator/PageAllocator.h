#pragma once
// Pages of scratch memory under one label, taken one at a time and freed all at once (per-frame
// memory of rendering code).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

class PageAllocator
{
public:
    static constexpr int32_t kMaxPages = 8192;
    static constexpr uint32_t kDefaultPageSize = 32768; // the first page of a (re)started cursor

    // A client's position in its current page.
    struct Cursor
    {
        void* page = nullptr;
        uint32_t usedBytes = 0;
        uint32_t pageSize = 0;
        PageAllocator* allocator = nullptr;
    };

    PageAllocator() = default;
    PageAllocator(const PageAllocator&) = delete;
    PageAllocator& operator=(const PageAllocator&) = delete;

    void Initialize(const MemLabelId& label, const char* name);

    // Gives the cursor a new page of size bytes, 64-aligned; safe to call from several threads
    // at once. Null once all kMaxPages pages are taken (a fatal error is logged).
    void* AllocatePage(Cursor& cursor, uint32_t size = kDefaultPageSize);
    // Frees every page taken so far. Must not run while pages are being taken.
    void FreeAllPages();

    int32_t GetPageCount() const { return m_PageCount.load(std::memory_order_relaxed); }

private:
    MemLabelId m_Label;
    const char* m_Name = "";
    void* m_Pages[kMaxPages] = {};
    std::atomic<int32_t> m_PageCount{0};
};
