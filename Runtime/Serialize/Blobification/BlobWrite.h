#pragma once
// A transfer function that writes a structure and everything it points to into one byte
// container, laying out offset fields for a build target and optionally storing identical
// pointed-to data only once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Runtime/Utilities/DynamicArray.h"

class BlobWrite
{
public:
    // What TransferOffsetPointer remembers for a later ReduceCopy; all three are kNoData when
    // the pointer had no data.
    struct ReduceCopyData
    {
        static constexpr size_t kNoData = 0xFFFFF;

        size_t fieldPosition = kNoData;
        size_t dataStart = kNoData;
        size_t containerSizeBefore = kNoData;
    };

    BlobWrite(dynamic_array<uint8_t>& container, uint32_t transferFlags, int32_t target);

    uint32_t GetFlags() const { return m_Flags; }
    bool HasNoTarget() const;
    bool Uses64BitOffsets() const { return m_Use64BitOffsets; }
    void SetReduceCopy(bool reduceCopy) { m_ReduceCopy = reduceCopy; }
    bool GetReduceCopy() const { return m_ReduceCopy; }
    // True while the next value is appended rather than written into the current structure.
    bool IsCopyingData() const { return m_CopyData; }

    // Reserves the next structure (zero-filled) at a multiple of alignment; its fields are then
    // written in place.
    void PushStructure(size_t size, size_t alignment);
    // Closes the structure on top; what follows is appended again.
    void PopStructure();
    // Where the next field of the current structure is written.
    size_t GetActiveOffset() const;

    // Writes the current offset field: the distance to where the pointee will be appended, or
    // 0 without data. The pointee is then transferred with data copying on.
    void TransferOffsetPointer(bool hasData, ReduceCopyData* reduceCopyData, size_t alignment);
    // Called after every offset pointer once its pointee has been appended: with reduce copy
    // on, replaces the pointee by an earlier identical copy when there is one; the fields of
    // the enclosing structure are then written in place again.
    void ReduceCopy(const ReduceCopyData& reduceCopyData, size_t alignment);

    // A plain value: appended (aligned to its size) when copying data, else written into the
    // current structure at its aligned position.
    template<typename T>
    void Transfer(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        TransferBytes(&value, sizeof(T), alignof(T));
    }
    void TransferBytes(const void* data, size_t size, size_t alignment);

private:
    struct Structure
    {
        uint64_t start;
        uint64_t writePosition;
    };

    void WriteOffsetField(size_t position, int64_t offset);

    uint32_t m_Flags;
    dynamic_array<uint8_t>* m_Container;
    int32_t m_Target;
    bool m_CopyData = true;
    bool m_ReduceCopy = false;
    bool m_Use64BitOffsets;
    dynamic_array<Structure> m_Structures;
};
