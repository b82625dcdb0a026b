#pragma once
// Owner of a temporary buffer that lies either on the caller's stack (null pointer) or on the
// heap under a label; a heap buffer is freed when the owner goes out of scope.

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/MemoryMacros.h"

class ScopedTempBuffer
{
public:
    // heapBuffer is null when the caller's buffer lives on its stack.
    ScopedTempBuffer(void* heapBuffer, const MemLabelId& label) : m_Ptr(heapBuffer), m_Label(label) {}
    ~ScopedTempBuffer() { Release(); }
    ScopedTempBuffer(const ScopedTempBuffer&) = delete;
    ScopedTempBuffer& operator=(const ScopedTempBuffer&) = delete;

    void Release()
    {
        if (m_Ptr == nullptr)
            return;
        DeallocateWithLabel(m_Ptr, m_Label, "Runtime/Allocator/MemoryMacros", __LINE__);
        m_Ptr = nullptr;
    }

    void* Get() const { return m_Ptr; }

private:
    void* m_Ptr;
    MemLabelId m_Label;
};
