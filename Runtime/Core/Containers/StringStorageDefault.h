#pragma once
// Storage of the engine's strings: a labelled text that lives in an embedded buffer, in a heap
// block of its own, or in someone else's memory ("external") until it has to change.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace core
{
template<typename TChar>
class StringStorageDefault
{
public:
    using value_type = TChar;
    using size_type = size_t;

    static constexpr size_type kEmbeddedBytes = 16;
    static constexpr size_type kEmbeddedUnits = kEmbeddedBytes / sizeof(TChar);
    static constexpr size_type kEmbeddedCapacity = kEmbeddedUnits - 1; // one unit keeps the terminator
    // Largest capacity whose block size, (capacity + 1) characters, still fits a size_t.
    static constexpr size_type kMaxCapacity = SIZE_MAX / sizeof(TChar) - 1;

    const TChar* data() const { return m_Data != nullptr ? m_Data : m_Embedded; }
    const TChar* c_str() const { return data(); }
    size_type size() const { return m_Size; }
    size_type length() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    size_type capacity() const
    {
        if (m_Data == nullptr)
            return kEmbeddedCapacity;
        return m_Capacity == 0 ? m_Size : m_Capacity;
    }
    const MemLabelId& get_memory_label() const { return m_Label; }

    bool is_embedded() const { return m_Data == nullptr; }
    bool is_external() const { return m_Data != nullptr && m_Capacity == 0; }
    bool owns_data() const { return !is_external(); }

protected:
    struct UnappliedLabel
    {
    };

    explicit StringStorageDefault(const MemLabelId& label)
        : m_Data(nullptr), m_Size(0), m_Label(ApplyCurrentMemoryOwner(label))
    {
        m_Embedded[0] = TChar(0);
    }
    // Keeps the label as given, without the current owner.
    StringStorageDefault(const MemLabelId& label, UnappliedLabel) : m_Data(nullptr), m_Size(0), m_Label(label)
    {
        m_Embedded[0] = TChar(0);
    }
    ~StringStorageDefault()
    {
        if (is_heap())
            FreeBlock(m_Data);
    }
    StringStorageDefault(const StringStorageDefault&) = delete;
    StringStorageDefault& operator=(const StringStorageDefault&) = delete;

    bool is_heap() const { return m_Data != nullptr && m_Capacity != 0; }
    // Owned text only: external text must never be written.
    TChar* owned_text() { return m_Data != nullptr ? m_Data : m_Embedded; }
    void set_size_and_terminate(size_type n)
    {
        m_Size = n;
        owned_text()[n] = TChar(0);
    }
    bool contains_pointer(const TChar* p) const
    {
        uintptr_t begin = reinterpret_cast<uintptr_t>(data());
        uintptr_t q = reinterpret_cast<uintptr_t>(p);
        return q >= begin && q < begin + m_Size * sizeof(TChar);
    }

    // Changes the capacity to n characters (n >= size); may move between the three states.
    void reallocate(size_type n);
    void assign_chars(const TChar* p, size_type n);
    void assign_storage(const StringStorageDefault& other);
    void assign_external_chars(const TChar* p, size_type n);
    void append_chars(const TChar* p, size_type n);
    // Makes the text owned with room for `need` characters, growing by doubling.
    bool grow_owned(size_type need);
    void make_owned()
    {
        if (is_external())
            reallocate(m_Size);
    }
    void reset_to_empty();
    // Takes other's text; other is left empty. Heap blocks change hands only between equal
    // label identifiers, and follow this string's owner.
    void move_from(StringStorageDefault& other);
    void swap_storage(StringStorageDefault& other);
    // Reports a request whose size exceeds what a block can hold; true when it is acceptable.
    static bool check_capacity_request(size_type n);

    TChar* AllocateBlock(size_type capacity);
    TChar* ReallocateBlock(TChar* block, size_type capacity);
    void FreeBlock(TChar* block);

    TChar* m_Data; // heap block or external text; null while the text is embedded
    union
    {
        size_type m_Capacity; // heap: allocated characters minus the terminator; external: 0
        TChar m_Embedded[kEmbeddedUnits];
    };
    size_type m_Size;
    MemLabelId m_Label;
};

extern template class StringStorageDefault<char>;
extern template class StringStorageDefault<char16_t>;
} // namespace core
