#include "Runtime/Core/Containers/StringStorageDefault.h"

#include "Runtime/Logging/LogAssert.h"

namespace core
{
namespace
{
constexpr const char* kStringSourceName = "Runtime/Core/Containers/StringStorageDefault";
constexpr size_t kStringBlockAlignment = 16;

template<typename TChar>
inline void CopyChars(TChar* dst, const TChar* src, size_t n)
{
    if (n != 0)
        std::memcpy(dst, src, n * sizeof(TChar));
}

template<typename TChar>
inline void MoveChars(TChar* dst, const TChar* src, size_t n)
{
    if (n != 0)
        std::memmove(dst, src, n * sizeof(TChar));
}
} // namespace

template<typename TChar>
bool StringStorageDefault<TChar>::check_capacity_request(size_type n)
{
    if (n <= kMaxCapacity)
        return true;
    AssertFormatMsg(false, "core::string: requested size 0x%llx is too large", static_cast<unsigned long long>(n));
    return false;
}

template<typename TChar>
TChar* StringStorageDefault<TChar>::AllocateBlock(size_type capacity)
{
    return static_cast<TChar*>(AllocateWithLabel((capacity + 1) * sizeof(TChar), kStringBlockAlignment, m_Label,
                                                 kAllocateOptionNone, kStringSourceName, __LINE__));
}

template<typename TChar>
TChar* StringStorageDefault<TChar>::ReallocateBlock(TChar* block, size_type capacity)
{
    return static_cast<TChar*>(ReallocateWithLabel(block, (capacity + 1) * sizeof(TChar), kStringBlockAlignment,
                                                   m_Label, kAllocateOptionNone, kStringSourceName, __LINE__));
}

template<typename TChar>
void StringStorageDefault<TChar>::FreeBlock(TChar* block)
{
    DeallocateWithLabel(block, m_Label, kStringSourceName, __LINE__);
}

template<typename TChar>
void StringStorageDefault<TChar>::reallocate(size_type n)
{
    if (m_Data == nullptr)
    {
        if (n <= kEmbeddedCapacity)
            return;
        TChar* block = AllocateBlock(n);
        CopyChars(block, m_Embedded, m_Size + 1);
        m_Data = block;
        m_Capacity = n;
    }
    else if (m_Capacity != 0)
    {
        if (n > kEmbeddedCapacity)
        {
            m_Data = ReallocateBlock(m_Data, n);
            m_Capacity = n;
        }
        else
        {
            TChar* block = m_Data;
            CopyChars(m_Embedded, block, m_Size + 1);
            FreeBlock(block);
            m_Data = nullptr;
        }
    }
    else
    {
        // External text is copied, never freed.
        const TChar* external = m_Data;
        if (n > kEmbeddedCapacity)
        {
            TChar* block = AllocateBlock(n);
            CopyChars(block, external, m_Size);
            block[m_Size] = TChar(0);
            m_Data = block;
            m_Capacity = n;
        }
        else
        {
            CopyChars(m_Embedded, external, m_Size);
            m_Embedded[m_Size] = TChar(0);
            m_Data = nullptr;
        }
    }
}

template<typename TChar>
void StringStorageDefault<TChar>::assign_chars(const TChar* p, size_type n)
{
    if (owns_data() && contains_pointer(p))
    {
        // The source is a tail of our own text: keep what lies within it.
        TChar* text = owned_text();
        size_type available = m_Size - static_cast<size_type>(p - text);
        size_type m = n < available ? n : available;
        if (p != text)
            MoveChars(text, p, m);
        set_size_and_terminate(m);
        return;
    }
    if (!is_external() && capacity() >= n)
    {
        MoveChars(owned_text(), p, n);
        set_size_and_terminate(n);
        return;
    }
    if (!check_capacity_request(n))
        return;
    if (is_heap())
        FreeBlock(m_Data);
    if (n <= kEmbeddedCapacity)
    {
        m_Data = nullptr;
    }
    else
    {
        m_Data = AllocateBlock(n);
        m_Capacity = n;
    }
    CopyChars(owned_text(), p, n);
    set_size_and_terminate(n);
}

template<typename TChar>
void StringStorageDefault<TChar>::assign_storage(const StringStorageDefault& other)
{
    if (this == &other)
        return;
    if (other.is_external())
    {
        assign_external_chars(other.m_Data, other.m_Size);
        return;
    }
    assign_chars(other.data(), other.m_Size);
}

template<typename TChar>
void StringStorageDefault<TChar>::assign_external_chars(const TChar* p, size_type n)
{
    if (is_heap())
        FreeBlock(m_Data);
    if (p == nullptr)
    {
        // Nothing to refer to: an empty embedded text.
        m_Data = nullptr;
        m_Embedded[0] = TChar(0);
        m_Size = 0;
        return;
    }
    m_Data = const_cast<TChar*>(p);
    m_Capacity = 0;
    m_Size = n;
}

template<typename TChar>
void StringStorageDefault<TChar>::append_chars(const TChar* p, size_type n)
{
    if (n == 0)
        return;
    size_type c = capacity();
    if (n > kMaxCapacity - m_Size)
    {
        check_capacity_request(SIZE_MAX);
        return;
    }
    size_type newSize = m_Size + n;
    if (c < newSize)
    {
        // The old text may be freed (heap) or overwritten by the capacity word (embedded).
        const TChar* old = data();
        bool fromSelf = p != nullptr && contains_pointer(p);
        size_type offset = fromSelf ? static_cast<size_type>(p - old) : 0;
        size_type doubled = c <= kMaxCapacity / 2 ? 2 * c : kMaxCapacity;
        reallocate(doubled > newSize ? doubled : newSize);
        if (fromSelf)
            p = data() + offset;
    }
    TChar* text = owned_text();
    CopyChars(text + m_Size, p, n);
    set_size_and_terminate(newSize);
}

template<typename TChar>
bool StringStorageDefault<TChar>::grow_owned(size_type need)
{
    if (!check_capacity_request(need))
        return false;
    size_type c = capacity();
    if (c < need)
    {
        size_type doubled = c <= kMaxCapacity / 2 ? 2 * c : kMaxCapacity;
        reallocate(doubled > need ? doubled : need);
    }
    else if (is_external())
    {
        reallocate(m_Size);
    }
    return true;
}

template<typename TChar>
void StringStorageDefault<TChar>::reset_to_empty()
{
    if (is_heap())
        FreeBlock(m_Data);
    m_Data = nullptr;
    m_Embedded[0] = TChar(0);
    m_Size = 0;
}

template<typename TChar>
void StringStorageDefault<TChar>::move_from(StringStorageDefault& other)
{
    if (this == &other)
        return;
    if (other.is_heap() && other.m_Label.identifier == m_Label.identifier)
    {
        if (is_heap())
            FreeBlock(m_Data);
        m_Data = other.m_Data;
        m_Capacity = other.m_Capacity;
        m_Size = other.m_Size;
        if (other.m_Label.root != m_Label.root)
            AttachAllocationToOwner(m_Data, m_Label, m_Label.root);
        other.m_Data = nullptr;
        other.m_Embedded[0] = TChar(0);
        other.m_Size = 0;
        return;
    }
    assign_storage(other);
    other.reset_to_empty();
}

template<typename TChar>
void StringStorageDefault<TChar>::swap_storage(StringStorageDefault& other)
{
    if (this == &other)
        return;
    if (m_Label.identifier == other.m_Label.identifier)
    {
        // Same allocator: exchange the representations; heap blocks follow their new owner.
        if (m_Label.root != other.m_Label.root)
        {
            if (is_heap())
                AttachAllocationToOwner(m_Data, other.m_Label, other.m_Label.root);
            if (other.is_heap())
                AttachAllocationToOwner(other.m_Data, m_Label, m_Label.root);
        }
        unsigned char tmp[sizeof(TChar*) + kEmbeddedBytes + sizeof(size_type)];
        static_assert(offsetof(StringStorageDefault, m_Size) + sizeof(size_type) == sizeof(tmp));
        std::memcpy(tmp, static_cast<void*>(this), sizeof(tmp));
        std::memcpy(static_cast<void*>(this), static_cast<void*>(&other), sizeof(tmp));
        std::memcpy(static_cast<void*>(&other), tmp, sizeof(tmp));
        return;
    }
    // Blocks never cross allocators: copy the texts instead.
    StringStorageDefault temp(kMemTempAlloc, UnappliedLabel());
    temp.assign_storage(*this);
    assign_storage(other);
    other.assign_storage(temp);
}

template class StringStorageDefault<char>;
template class StringStorageDefault<char16_t>;
} // namespace core
