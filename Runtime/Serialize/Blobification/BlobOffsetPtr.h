#pragma once
// References inside a relocatable blob: a signed 32-bit distance from the field itself to its
// target (0 for none), and arrays made of such a reference and an element count.

#include <cstddef>
#include <cstdint>

#include "Runtime/Logging/LogAssert.h"

template<typename T>
class BlobOffsetPtr
{
public:
    bool IsNull() const { return m_Offset == 0; }
    int32_t GetOffset() const { return m_Offset; }
    void SetOffset(int32_t offset) { m_Offset = offset; }

    T* Get() const
    {
        if (m_Offset == 0)
        {
            AssertString("Invalid BlobOffsetPtr access! Pointer is NULL");
            return nullptr;
        }
        return reinterpret_cast<T*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + m_Offset);
    }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }

private:
    int32_t m_Offset = 0;
};

template<typename T>
class BlobArray
{
public:
    using value_type = T;

    uint32_t Size() const { return m_Size; }
    bool IsEmpty() const { return m_Size == 0; }
    // Null for an empty array.
    T* Data() const { return m_Size == 0 ? nullptr : m_Data.Get(); }
    T& operator[](size_t index) const { return Data()[index]; }

    BlobOffsetPtr<T>& GetOffsetPtr() { return m_Data; }
    void SetSize(uint32_t size) { m_Size = size; }

private:
    BlobOffsetPtr<T> m_Data;
    uint32_t m_Size = 0;
};

static_assert(sizeof(BlobOffsetPtr<int>) == 4);
static_assert(sizeof(BlobArray<int>) == 8 && alignof(BlobArray<int>) == 4);
