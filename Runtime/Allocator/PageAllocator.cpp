#include "Runtime/Allocator/PageAllocator.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
constexpr size_t kMaximumMemory = size_t(PageAllocator::kMaxPages) * PageAllocator::kDefaultPageSize;
}

void PageAllocator::Initialize(const MemLabelId& label, const char* name)
{
    m_Label = label;
    m_Name = name ? name : "";
    m_PageCount.store(0, std::memory_order_relaxed);
}

void* PageAllocator::AllocatePage(Cursor& cursor, uint32_t size)
{
    cursor.usedBytes = 0;
    cursor.allocator = this;
    // A slot is claimed only while one is left, so the count never passes the page array.
    // Relaxed is enough: the slot index is the only thing handed over between threads.
    int32_t index = m_PageCount.load(std::memory_order_relaxed);
    do
    {
        if (index >= kMaxPages)
        {
            FatalErrorMsg("%s Page Allocator out of memory. Maximum allowed memory: %s", m_Name,
                          FormatBytes(static_cast<int64_t>(kMaximumMemory)).c_str());
            cursor.page = nullptr;
            cursor.pageSize = size;
            return nullptr;
        }
    } while (!m_PageCount.compare_exchange_weak(index, index + 1, std::memory_order_relaxed));

    void* page = GetMemoryManager().Allocate(size, 64, m_Label, 0, __FILE__, __LINE__);
    m_Pages[index] = page;
    cursor.page = page;
    cursor.pageSize = size;
    return page;
}

void PageAllocator::FreeAllPages()
{
    const int32_t count = m_PageCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count && i < kMaxPages; ++i)
    {
        GetMemoryManager().Deallocate(m_Pages[i], m_Label, __FILE__, __LINE__);
        m_Pages[i] = nullptr;
    }
    m_PageCount.store(0, std::memory_order_relaxed);
}
