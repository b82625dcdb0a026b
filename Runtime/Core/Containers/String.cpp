#include "Runtime/Core/Containers/String.h"

#include "Runtime/Logging/LogAssert.h"

namespace core
{
namespace
{
template<typename TChar>
inline bool InSet(const TChar* set, size_t n, TChar c)
{
    return n != 0 && std::char_traits<TChar>::find(set, n, c) != nullptr;
}

template<typename TChar>
inline void CopyChars(TChar* dst, const TChar* src, size_t n)
{
    if (n != 0)
        std::memcpy(dst, src, n * sizeof(TChar));
}

// Readable character of an external or empty string that has no terminator of its own.
template<typename TChar>
constexpr TChar kNoCharacter = TChar(0);
} // namespace

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::size_type basic_string<TChar, TStorage>::checked_position(size_type pos) const
{
    if (pos <= this->m_Size)
        return pos;
    AssertMsg(false, "core::string: position is beyond the end of the string");
    return this->m_Size;
}

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::const_reference basic_string<TChar, TStorage>::at(size_type i) const
{
    if (i < this->m_Size)
        return data()[i];
    AssertMsg(false, "core::string: index is beyond the end of the string");
    return kNoCharacter<TChar>;
}

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::reference basic_string<TChar, TStorage>::at(size_type i)
{
    TChar* text = data();
    if (i < this->m_Size)
        return text[i];
    AssertMsg(false, "core::string: index is beyond the end of the string");
    // Owned text always has its terminator slot, which is harmless to hand out.
    return text[this->m_Size];
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage>& basic_string<TChar, TStorage>::assign(const basic_string& other, size_type pos,
                                                                     size_type n)
{
    pos = other.checked_position(pos);
    size_type rest = other.size() - pos;
    return assign(other.data() + pos, n < rest ? n : rest);
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage>& basic_string<TChar, TStorage>::assign(size_type n, TChar c)
{
    if (!this->check_capacity_request(n))
        return *this;
    if (this->is_external() || this->capacity() < n)
    {
        this->reset_to_empty();
        this->reallocate(n);
    }
    TChar* text = this->owned_text();
    for (size_type i = 0; i < n; ++i)
        text[i] = c;
    this->set_size_and_terminate(n);
    return *this;
}

template<typename TChar, typename TStorage>
void basic_string<TChar, TStorage>::reserve(size_type n)
{
    if (n <= this->capacity() || !this->check_capacity_request(n))
        return;
    this->reallocate(n);
}

template<typename TChar, typename TStorage>
void basic_string<TChar, TStorage>::resize(size_type n, TChar c)
{
    size_type size = this->m_Size;
    if (n <= size)
    {
        // External text can shrink without becoming owned: only its size is read.
        if (this->is_external())
            this->m_Size = n;
        else
            this->set_size_and_terminate(n);
        return;
    }
    if (!this->grow_owned(n))
        return;
    TChar* text = this->owned_text();
    for (size_type i = size; i < n; ++i)
        text[i] = c;
    this->set_size_and_terminate(n);
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage>& basic_string<TChar, TStorage>::append(const basic_string& other, size_type pos,
                                                                     size_type n)
{
    pos = other.checked_position(pos);
    size_type rest = other.size() - pos;
    return append(other.data() + pos, n < rest ? n : rest);
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage>& basic_string<TChar, TStorage>::append(size_type n, TChar c)
{
    if (n == 0)
        return *this;
    size_type size = this->m_Size;
    if (n > Storage::kMaxCapacity - size)
    {
        this->check_capacity_request(Storage::kMaxCapacity + 1);
        return *this;
    }
    if (!this->grow_owned(size + n))
        return *this;
    TChar* text = this->owned_text();
    for (size_type i = 0; i < n; ++i)
        text[size + i] = c;
    this->set_size_and_terminate(size + n);
    return *this;
}

template<typename TChar, typename TStorage>
void basic_string<TChar, TStorage>::pop_back()
{
    if (this->m_Size == 0)
    {
        AssertMsg(false, "core::string: pop_back on an empty string");
        return;
    }
    erase(this->m_Size - 1, 1);
}

template<typename TChar, typename TStorage>
TChar* basic_string<TChar, TStorage>::open_gap(size_type pos, size_type removeCount, size_type insertCount)
{
    size_type size = this->m_Size;
    if (insertCount > removeCount && insertCount - removeCount > Storage::kMaxCapacity - size)
    {
        this->check_capacity_request(Storage::kMaxCapacity + 1);
        return nullptr;
    }
    size_type newSize = size - removeCount + insertCount;
    if (!this->grow_owned(newSize))
        return nullptr;
    TChar* text = this->owned_text();
    size_type tail = size - pos - removeCount;
    if (tail != 0 && insertCount != removeCount)
        std::memmove(text + pos + insertCount, text + pos + removeCount, tail * sizeof(TChar));
    this->set_size_and_terminate(newSize);
    return text + pos;
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage>& basic_string<TChar, TStorage>::insert(size_type pos, size_type count, TChar c)
{
    pos = checked_position(pos);
    if (count == 0)
        return *this;
    TChar* gap = open_gap(pos, 0, count);
    if (gap != nullptr)
    {
        for (size_type i = 0; i < count; ++i)
            gap[i] = c;
    }
    return *this;
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage>& basic_string<TChar, TStorage>::erase(size_type pos, size_type n)
{
    pos = checked_position(pos);
    size_type rest = this->m_Size - pos;
    if (n > rest)
        n = rest;
    if (n == 0)
        return *this;
    open_gap(pos, n, 0);
    return *this;
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage>& basic_string<TChar, TStorage>::replace(size_type pos, size_type count, const TChar* p,
                                                                      size_type n)
{
    pos = checked_position(pos);
    size_type rest = this->m_Size - pos;
    if (count > rest)
        count = rest;
    if (n != 0 && this->owns_data() && this->contains_pointer(p))
    {
        // Opening the gap moves our own text: replace from a copy.
        size_type available = static_cast<size_type>(data() + this->m_Size - p);
        basic_string copy(p, n < available ? n : available, kMemTempAlloc);
        return replace(pos, count, copy.data(), copy.size());
    }
    if (count == 0 && n == 0)
        return *this;
    TChar* gap = open_gap(pos, count, n);
    if (gap != nullptr)
        CopyChars(gap, p, n);
    return *this;
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage>& basic_string<TChar, TStorage>::replace(size_type pos, size_type count, size_type n,
                                                                      TChar c)
{
    pos = checked_position(pos);
    size_type rest = this->m_Size - pos;
    if (count > rest)
        count = rest;
    if (count == 0 && n == 0)
        return *this;
    TChar* gap = open_gap(pos, count, n);
    if (gap != nullptr)
    {
        for (size_type i = 0; i < n; ++i)
            gap[i] = c;
    }
    return *this;
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage> basic_string<TChar, TStorage>::substr(size_type pos, size_type n) const
{
    pos = checked_position(pos);
    size_type rest = this->m_Size - pos;
    return basic_string(data() + pos, n < rest ? n : rest, kMemString);
}

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::size_type basic_string<TChar, TStorage>::find(const TChar* p, size_type pos,
                                                                                      size_type n) const
{
    if (n == 0)
        return pos;
    size_type size = this->m_Size;
    if (pos > size || n > size - pos)
        return npos;
    const TChar* text = data();
    size_type last = size - n; // last index at which the needle still fits
    for (size_type i = pos; i <= last;)
    {
        const TChar* hit = Traits::find(text + i, last - i + 1, p[0]);
        if (hit == nullptr)
            return npos;
        i = static_cast<size_type>(hit - text);
        if (Traits::compare(hit + 1, p + 1, n - 1) == 0)
            return i;
        ++i;
    }
    return npos;
}

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::size_type basic_string<TChar, TStorage>::rfind(const TChar* p, size_type pos,
                                                                                       size_type n) const
{
    size_type size = this->m_Size;
    if (n > size)
        return npos;
    size_type i = pos < size - n ? pos : size - n;
    if (n == 0)
        return i;
    const TChar* text = data();
    for (;;)
    {
        if (text[i] == p[0] && Traits::compare(text + i + 1, p + 1, n - 1) == 0)
            return i;
        if (i == 0)
            return npos;
        --i;
    }
}

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::size_type
basic_string<TChar, TStorage>::find_first_of(const TChar* set, size_type pos, size_type n) const
{
    const TChar* text = data();
    for (size_type i = pos; i < this->m_Size; ++i)
    {
        if (InSet(set, n, text[i]))
            return i;
    }
    return npos;
}

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::size_type
basic_string<TChar, TStorage>::find_first_not_of(const TChar* set, size_type pos, size_type n) const
{
    const TChar* text = data();
    for (size_type i = pos; i < this->m_Size; ++i)
    {
        if (!InSet(set, n, text[i]))
            return i;
    }
    return npos;
}

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::size_type
basic_string<TChar, TStorage>::find_last_of(const TChar* set, size_type pos, size_type n) const
{
    size_type size = this->m_Size;
    if (size == 0)
        return npos;
    const TChar* text = data();
    for (size_type i = pos < size - 1 ? pos : size - 1;; --i)
    {
        if (InSet(set, n, text[i]))
            return i;
        if (i == 0)
            return npos;
    }
}

template<typename TChar, typename TStorage>
typename basic_string<TChar, TStorage>::size_type
basic_string<TChar, TStorage>::find_last_not_of(const TChar* set, size_type pos, size_type n) const
{
    size_type size = this->m_Size;
    if (size == 0)
        return npos;
    const TChar* text = data();
    for (size_type i = pos < size - 1 ? pos : size - 1;; --i)
    {
        if (!InSet(set, n, text[i]))
            return i;
        if (i == 0)
            return npos;
    }
}

template<typename TChar, typename TStorage>
int basic_string<TChar, TStorage>::compare(size_type pos, size_type n, const basic_string& other, size_type pos2,
                                           size_type n2) const
{
    pos2 = other.checked_position(pos2);
    size_type rest = other.size() - pos2;
    return compare(pos, n, other.data() + pos2, n2 < rest ? n2 : rest);
}

template<typename TChar, typename TStorage>
int basic_string<TChar, TStorage>::compare(size_type pos, size_type n, const TChar* p, size_type n2) const
{
    pos = checked_position(pos);
    size_type rest = this->m_Size - pos;
    return string_detail::CompareTexts(data() + pos, n < rest ? n : rest, p, n2);
}

template class basic_string<char>;
template class basic_string<char16_t>;
} // namespace core

void ConvertSeparatorsToSlashes(core::string& path)
{
    char* text = path.data();
    for (size_t i = 0, n = path.size(); i < n; ++i)
    {
        if (text[i] == '\\')
            text[i] = '/';
    }
}
