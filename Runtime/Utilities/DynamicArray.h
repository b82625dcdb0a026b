#pragma once
// The engine's growable array: a labelled buffer of elements that are moved by copying their
// bytes, which can also wrap memory it does not own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Containers/ConstructWithLabel.h"
#include "Runtime/Logging/LogAssert.h"

namespace dynamic_array_detail
{
// The fields of every dynamic_array, in their declared order; the shared routines below work
// on them for any element type.
struct dynamic_array_data
{
    void* m_Data;
    MemLabelId m_Label;
    size_t m_Size;
    size_t m_CapacityWord; // capacity << 1; bit 0 set: the buffer is not owned

    static constexpr size_t kNotOwnedBit = 1;

    size_t capacity() const { return m_CapacityWord >> 1; }
    bool owns_data() const { return (m_CapacityWord & kNotOwnedBit) == 0; }
};

// Growth for an append: twice the capacity, or 1 from empty.
bool grow(dynamic_array_data& array, size_t elementSize, size_t alignment);
// Capacity of exactly n elements.
bool reserve(dynamic_array_data& array, size_t n, size_t elementSize, size_t alignment);
// Capacity of n elements when exact, else of max(n, twice the capacity).
bool resize_buffer(dynamic_array_data& array, size_t n, bool exact, size_t elementSize, size_t alignment);
// Frees an owned buffer (without destroying elements) and empties the fields.
void deallocate(dynamic_array_data& array);
// Stops the program: an append could not get room although the array's own buffer exists.
[[noreturn]] void fatal_growth_failure();
// True when [first, last) lies in the array's buffer and is not empty.
inline bool range_in_buffer(const dynamic_array_data& array, const void* first, const void* last, size_t elementSize)
{
    uintptr_t begin = reinterpret_cast<uintptr_t>(array.m_Data);
    uintptr_t end = begin + array.capacity() * elementSize;
    uintptr_t f = reinterpret_cast<uintptr_t>(first);
    uintptr_t l = reinterpret_cast<uintptr_t>(last);
    return array.m_Data != nullptr && f != l && f >= begin && l <= end;
}
} // namespace dynamic_array_detail

template<typename T>
class dynamic_array : private dynamic_array_detail::dynamic_array_data
{
    using Base = dynamic_array_detail::dynamic_array_data;
    static constexpr size_t kSize = sizeof(T);
    static constexpr size_t kAlign = alignof(T);

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    dynamic_array() : Base{nullptr, ApplyCurrentMemoryOwner(kMemDynamicArray), 0, 0} {}
    explicit dynamic_array(const MemLabelId& label) : Base{nullptr, ApplyCurrentMemoryOwner(label), 0, 0} {}
    // Exactly count elements; plain element types are left as allocated, others are
    // value-initialised.
    explicit dynamic_array(size_t count, const MemLabelId& label = kMemDynamicArray)
        : Base{nullptr, ApplyCurrentMemoryOwner(label), 0, 0}
    {
        if (count == 0 || !dynamic_array_detail::resize_buffer(*this, count, true, kSize, kAlign))
            return;
        if constexpr (!std::is_trivially_default_constructible_v<T>)
        {
            for (size_t i = 0; i < count; ++i)
                core::construct_with_label<T>(data() + i, m_Label);
        }
        m_Size = count;
    }
    dynamic_array(size_t count, const T& value, const MemLabelId& label = kMemDynamicArray)
        : Base{nullptr, ApplyCurrentMemoryOwner(label), 0, 0}
    {
        if (count == 0 || !dynamic_array_detail::resize_buffer(*this, count, true, kSize, kAlign))
            return;
        for (size_t i = 0; i < count; ++i)
            core::construct_with_label<T>(data() + i, m_Label, value);
        m_Size = count;
    }
    dynamic_array(const dynamic_array& other) : Base{nullptr, ApplyCurrentMemoryOwner(other.m_Label), 0, 0}
    {
        assign(other.begin(), other.end());
    }
    dynamic_array(const dynamic_array& other, const MemLabelId& label)
        : Base{nullptr, ApplyCurrentMemoryOwner(label), 0, 0}
    {
        assign(other.begin(), other.end());
    }
    // Takes the buffer; an owned buffer follows the new owner and leaves the source empty, an
    // external one leaves the source as it was.
    dynamic_array(dynamic_array&& other) noexcept
        : Base{other.m_Data, ApplyCurrentMemoryOwner(other.m_Label), other.m_Size, other.m_CapacityWord}
    {
        if (other.owns_data() && other.m_Data != nullptr)
        {
            AttachAllocationToOwner(m_Data, m_Label, m_Label.root);
            other.m_Data = nullptr;
            other.m_Size = 0;
            other.m_CapacityWord = 0;
        }
    }
    ~dynamic_array()
    {
        if (m_Data != nullptr && owns_data())
        {
            destroy_range(0, m_Size);
            dynamic_array_detail::deallocate(*this);
        }
    }

    dynamic_array& operator=(const dynamic_array& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    // Buffers change hands only between equal label identifiers; otherwise the elements are
    // copied. The label of this array stays.
    dynamic_array& operator=(dynamic_array&& other) noexcept
    {
        if (this == &other)
            return *this;
        if (other.m_Data == nullptr || (other.owns_data() && other.m_Label.identifier != m_Label.identifier))
        {
            assign(other.begin(), other.end());
            other.clear_dealloc();
            return *this;
        }
        clear_dealloc();
        m_Data = other.m_Data;
        m_Size = other.m_Size;
        m_CapacityWord = other.m_CapacityWord;
        if (other.owns_data())
        {
            if (other.m_Label.root != m_Label.root)
                AttachAllocationToOwner(m_Data, m_Label, m_Label.root);
            other.m_Data = nullptr;
            other.m_Size = 0;
            other.m_CapacityWord = 0;
        }
        return *this;
    }

    T* data() { return static_cast<T*>(m_Data); }
    const T* data() const { return static_cast<const T*>(m_Data); }
    size_t size() const { return m_Size; }
    size_t capacity() const { return Base::capacity(); }
    bool empty() const { return m_Size == 0; }
    bool owns_data() const { return Base::owns_data(); }
    const MemLabelId& get_memory_label() const { return m_Label; }

    T& operator[](size_t i)
    {
        DebugAssert(i < m_Size);
        return data()[i];
    }
    const T& operator[](size_t i) const
    {
        DebugAssert(i < m_Size);
        return data()[i];
    }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[m_Size - 1]; }
    const T& back() const { return data()[m_Size - 1]; }

    iterator begin() { return data(); }
    iterator end() { return data() + m_Size; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + m_Size; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // Appends one element, created under the array's label when it takes one.
    template<typename... Args>
    T& emplace_back(Args&&... args)
    {
        if (capacity() > m_Size)
        {
            T* element = core::construct_with_label<T>(data() + m_Size, m_Label, std::forward<Args>(args)...);
            ++m_Size;
            return *element;
        }
        // The arguments may refer to our own elements, which growth moves: build the element
        // first and move its bytes in afterwards.
        alignas(T) unsigned char staged[sizeof(T)];
        T* element = core::construct_with_label<T>(staged, m_Label, std::forward<Args>(args)...);
        if (!dynamic_array_detail::grow(*this, kSize, kAlign))
        {
            element->~T();
            dynamic_array_detail::fatal_growth_failure();
        }
        std::memcpy(static_cast<void*>(data() + m_Size), staged, kSize);
        return data()[m_Size++];
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    void pop_back()
    {
        if (m_Size == 0)
        {
            AssertMsg(false, MORVO_ASSERTION_TEXT("!empty()"));
            return;
        }
        --m_Size;
        destroy_range(m_Size, m_Size + 1);
    }

    void reserve(size_t n)
    {
        if (n > capacity())
            dynamic_array_detail::reserve(*this, n, kSize, kAlign);
    }
    // Sets the size without constructing new elements; the caller fills them.
    void resize_uninitialized(size_t n, bool exact = false)
    {
        if (capacity() < n && !dynamic_array_detail::resize_buffer(*this, n, exact, kSize, kAlign))
            return;
        if (n < m_Size)
            destroy_range(n, m_Size);
        m_Size = n;
    }
    // New elements are value-initialised (zero for plain types), surplus ones destroyed.
    void resize_initialized(size_t n)
    {
        if (capacity() < n && !dynamic_array_detail::resize_buffer(*this, n, true, kSize, kAlign))
            return;
        if (n < m_Size)
            destroy_range(n, m_Size);
        for (size_t i = m_Size; i < n; ++i)
            core::construct_with_label<T>(data() + i, m_Label);
        m_Size = n;
    }
    void resize_initialized(size_t n, const T& value)
    {
        if (capacity() < n && !dynamic_array_detail::resize_buffer(*this, n, true, kSize, kAlign))
            return;
        if (n < m_Size)
            destroy_range(n, m_Size);
        for (size_t i = m_Size; i < n; ++i)
            core::construct_with_label<T>(data() + i, m_Label, value);
        m_Size = n;
    }

    // Replaces the contents with copies of [first, last).
    void assign(const T* first, const T* last)
    {
        if (first > last)
        {
            AssertMsg(false, MORVO_ASSERTION_TEXT("begin <= end"));
            return;
        }
        if (dynamic_array_detail::range_in_buffer(*this, first, last, kSize))
        {
            AssertMsg(false, "dynamic_array: assign data may not be data from the dynamic_array itself.");
            assign_from_own_range(first, last);
            return;
        }
        size_t count = static_cast<size_t>(last - first);
        if (capacity() < count && !dynamic_array_detail::resize_buffer(*this, count, true, kSize, kAlign))
            return;
        destroy_range(0, m_Size);
        copy_construct(data(), first, count);
        m_Size = count;
    }

    // Inserts copies of [first, last) before position; returns the first inserted element.
    T* insert(T* position, const T* first, const T* last)
    {
        if (first > last)
        {
            AssertMsg(false, MORVO_ASSERTION_TEXT("input_begin <= input_end"));
            return position;
        }
        if (position < begin() || position > end())
        {
            AssertMsg(position >= begin(), MORVO_ASSERTION_TEXT("insert_before >= begin()"));
            AssertMsg(position <= end(), MORVO_ASSERTION_TEXT("insert_before <= end()"));
            return end();
        }
        size_t offset = static_cast<size_t>(position - begin());
        if (dynamic_array_detail::range_in_buffer(*this, first, last, kSize))
        {
            // Growing or opening the gap would move the source: insert from a copy of it.
            AssertMsg(false, "dynamic_array: insert data may not be data from the dynamic_array itself.");
            dynamic_array copy(kMemTempAlloc);
            if constexpr (std::is_trivially_copyable_v<T>)
                copy.assign_unchecked(first, last);
            else
                copy.assign_unchecked(first, clamp_to_elements(first, last));
            return insert(begin() + offset, copy.begin(), copy.end());
        }
        size_t count = static_cast<size_t>(last - first);
        if (count == 0)
            return begin() + offset;
        if (count > SIZE_MAX - m_Size)
        {
            dynamic_array_detail::resize_buffer(*this, SIZE_MAX, true, kSize, kAlign); // reports the overflow
            return begin() + offset;
        }
        size_t newSize = m_Size + count;
        if (capacity() < newSize && !dynamic_array_detail::resize_buffer(*this, newSize, false, kSize, kAlign))
            return begin() + offset;
        T* gap = begin() + offset;
        relocate(gap + count, gap, m_Size - offset);
        copy_construct(gap, first, count);
        m_Size = newSize;
        return gap;
    }
    T* insert(T* position, const T& value)
    {
        if (dynamic_array_detail::range_in_buffer(*this, &value, &value + 1, kSize))
        {
            // One of our own elements: copy it before the buffer moves.
            T copy(value);
            return insert(position, &copy, &copy + 1);
        }
        return insert(position, &value, &value + 1);
    }

    T* erase(T* position) { return erase(position, position + 1); }
    T* erase(T* first, T* last)
    {
        if (first < begin() || first > last || last > end())
        {
            AssertMsg(false, "dynamic_array: erase range is outside the array.");
            return end();
        }
        size_t offset = static_cast<size_t>(first - begin());
        size_t count = static_cast<size_t>(last - first);
        destroy_range(offset, offset + count);
        relocate(first, last, m_Size - offset - count);
        m_Size -= count;
        return begin() + offset;
    }

    // Destroys the elements and keeps the buffer.
    void clear()
    {
        destroy_range(0, m_Size);
        m_Size = 0;
    }
    // Destroys the elements, frees an owned buffer and leaves the array empty.
    void clear_dealloc()
    {
        if (m_Data != nullptr && owns_data())
        {
            destroy_range(0, m_Size);
            dynamic_array_detail::deallocate(*this);
        }
        m_Data = nullptr;
        m_Size = 0;
        m_CapacityWord = 0;
    }
    // Frees the owned buffer without destroying elements and leaves the array empty.
    void deallocate()
    {
        Assert(owns_data());
        if (owns_data())
            dynamic_array_detail::deallocate(*this);
    }

    // Makes the array use size elements at data that it does not own; they must outlive
    // every use of the array, which never frees them.
    void assign_external(T* first, T* last)
    {
        assign_external(first, static_cast<size_t>(last - first), static_cast<size_t>(last - first));
    }
    void assign_external(T* externalData, size_t size, size_t capacity)
    {
        clear_dealloc();
        if (externalData == nullptr)
            return;
        m_Data = externalData;
        m_Size = size;
        m_CapacityWord = (capacity << 1) | kNotOwnedBit;
    }

    // Only while the array holds no buffer.
    void set_memory_label(const MemLabelId& label)
    {
        Assert(data() == NULL);
        if (m_Data == nullptr)
            m_Label = ApplyCurrentMemoryOwner(label);
    }

    // Exchanges everything, labels included; owned buffers follow their new owner.
    void swap(dynamic_array& other)
    {
        if (m_Data != nullptr && owns_data())
            AttachAllocationToOwner(m_Data, other.m_Label, other.m_Label.root);
        if (other.m_Data != nullptr && other.owns_data())
            AttachAllocationToOwner(other.m_Data, m_Label, m_Label.root);
        std::swap(static_cast<Base&>(*this), static_cast<Base&>(other));
    }

private:
    void destroy_range(size_t from, size_t to)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
        {
            for (size_t i = from; i < to; ++i)
                data()[i].~T();
        }
        else
        {
            (void)from;
            (void)to;
        }
    }
    // Elements move by their bytes.
    static void relocate(T* dst, const T* src, size_t count)
    {
        if (count != 0)
            std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), count * kSize);
    }
    void copy_construct(T* dst, const T* src, size_t count)
    {
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (count != 0)
                std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), count * kSize);
        }
        else
        {
            for (size_t i = 0; i < count; ++i)
                core::construct_with_label<T>(dst + i, m_Label, src[i]);
        }
    }
    void assign_unchecked(const T* first, const T* last)
    {
        size_t count = static_cast<size_t>(last - first);
        if (count != 0 && dynamic_array_detail::resize_buffer(*this, count, true, kSize, kAlign))
        {
            copy_construct(data(), first, count);
            m_Size = count;
        }
    }
    // The source is part of our own elements.
    void assign_from_own_range(const T* first, const T* last)
    {
        size_t count = static_cast<size_t>(last - first);
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            // Plain elements: an overlap-safe move to the front is enough.
            relocate(data(), first, count);
            m_Size = count;
        }
        else
        {
            dynamic_array copy(kMemTempAlloc);
            copy.assign_unchecked(first, clamp_to_elements(first, last));
            assign(copy.begin(), copy.end());
        }
    }
    // Only constructed elements may be copied: cut a range of the buffer at the size.
    const T* clamp_to_elements(const T* first, const T* last) const
    {
        if (last > end())
            last = end();
        return first > last ? first : last;
    }
};

template<typename T>
void swap(dynamic_array<T>& a, dynamic_array<T>& b)
{
    a.swap(b);
}
