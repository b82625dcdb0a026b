#pragma once
// Builds one relocatable blob in pages that never move, so every pointer handed out stays
// valid until the builder is gone; the blob is the used bytes of all pages in order.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/Blobification/BlobOffsetPtr.h"
#include "Runtime/Serialize/Blobification/RuntimeBaseAllocator.h"
#include "Runtime/Utilities/DynamicArray.h"
#include "Runtime/Utilities/NonCopyable.h"

class BlobBuilder : public RuntimeBaseAllocator, public NonCopyable
{
public:
    static constexpr size_t kDefaultPageSize = 32768;

    explicit BlobBuilder(size_t defaultPageSize = kDefaultPageSize, const MemLabelId& label = kMemTempAlloc);
    virtual ~BlobBuilder();

    // size zero bytes whose blob offset is a multiple of alignment (a power of two dividing
    // the default page size). The memory address has the same alignment up to 16.
    void* Allocate(size_t size, size_t alignment) override;
    // Blobs are freed whole; single allocations cannot be given back.
    void Deallocate(void* pointer) override;

    // Zero-initialised storage for count objects of T.
    template<typename T>
    T* Allocate(size_t count = 1)
    {
        return static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
    }

    // Offset of a byte of the blob (a pointer up to one past the used part of a page counts);
    // 0 with a report for a pointer outside every page.
    size_t GetBlobOffset(const void* pointer) const;
    size_t GetSize() const;
    void CopyTo(void* destination) const;
    // Resizes the array to the blob's size and copies the blob into it.
    void CreateBlob(dynamic_array<uint8_t>& blob) const;

    // Points field at target (both inside this blob; a null target clears the field).
    template<typename T>
    void SetOffsetPtr(BlobOffsetPtr<T>& field, const T* target) const
    {
        field.SetOffset(target == nullptr ? 0 : ComputeOffset(&field, target));
    }

    // Allocates count elements of T behind the array field and points it at them; an empty
    // array stays offset 0, count 0.
    template<typename T>
    T* AllocateArray(BlobArray<T>& field, size_t count, size_t alignment = alignof(T))
    {
        if (count == 0)
        {
            field.GetOffsetPtr().SetOffset(0);
            field.SetSize(0);
            return nullptr;
        }
        T* elements = static_cast<T*>(Allocate(sizeof(T) * count, alignment));
        SetOffsetPtr(field.GetOffsetPtr(), elements);
        field.SetSize(static_cast<uint32_t>(count));
        return elements;
    }

    // Allocates a copy of the bytes behind the array field (alignment 1).
    void CopyArray(BlobArray<uint8_t>& field, const void* data, size_t size);
    // Allocates a zero-terminated copy of the text and points field at it.
    char* CopyString(BlobOffsetPtr<char>& field, const char* text, size_t length);

private:
    struct Page
    {
        uint8_t* data;       // where the page's blob offset lies in memory
        uint64_t blobOffset; // where the page's first byte lands in the blob
        uint64_t used;
        uint64_t allocated;
    };
    static_assert(sizeof(Page) == 32);

    void AddPage(size_t pageSize, uint64_t blobOffset);
    int32_t ComputeOffset(const void* field, const void* target) const;

    size_t m_DefaultPageSize;
    MemLabelId m_Label;
    dynamic_array<Page> m_Pages;
};
