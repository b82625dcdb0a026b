#pragma once
// The engine's string: a labelled text with a 15-character embedded buffer that can also refer
// to text it does not own until it has to change it.

#include <compare>
#include <cstddef>
#include <iterator>
#include <string>
#include <type_traits>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/StringRef.h"
#include "Runtime/Core/Containers/StringStorageDefault.h"

namespace core
{
template<typename TChar, typename TStorage = StringStorageDefault<TChar>>
class basic_string : public TStorage
{
    using Storage = TStorage;
    using Traits = std::char_traits<TChar>;

public:
    using value_type = TChar;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = TChar&;
    using const_reference = const TChar&;
    using pointer = TChar*;
    using const_pointer = const TChar*;
    using iterator = TChar*;
    using const_iterator = const TChar*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    static constexpr size_type npos = static_cast<size_type>(-1);

    // Construction. Labels given here, and the label taken from a copied string, get the
    // calling thread's current memory owner.
    basic_string() : Storage(kMemString) {}
    explicit basic_string(const MemLabelId& label) : Storage(label) {}
    basic_string(const TChar* s, const MemLabelId& label = kMemString) : Storage(label) { assign(s); }
    basic_string(const TChar* s, size_type n, const MemLabelId& label = kMemString) : Storage(label) { assign(s, n); }
    basic_string(size_type n, TChar c, const MemLabelId& label = kMemString) : Storage(label) { assign(n, c); }
    explicit basic_string(basic_string_ref<TChar> text, const MemLabelId& label = kMemString) : Storage(label)
    {
        assign(text.data(), text.size());
    }
    template<typename TIterator, typename = std::enable_if_t<!std::is_integral_v<TIterator>>>
    basic_string(TIterator first, TIterator last, const MemLabelId& label = kMemString) : Storage(label)
    {
        assign(first, last);
    }
    // A copy of an external string refers to the same text.
    basic_string(const basic_string& other) : Storage(other.m_Label) { this->assign_storage(other); }
    basic_string(const basic_string& other, const MemLabelId& label) : Storage(label) { this->assign_storage(other); }
    basic_string(basic_string&& other) noexcept : Storage(other.m_Label) { this->move_from(other); }
    ~basic_string() = default;

    // A string over text it does not own; the text must outlive every use of the string.
    static basic_string create_from_external(const TChar* text, size_type n, const MemLabelId& label = kMemString)
    {
        basic_string s(label);
        s.assign_external(text, n);
        return s;
    }

    // Assignment never changes the label.
    basic_string& operator=(const basic_string& other)
    {
        this->assign_storage(other);
        return *this;
    }
    basic_string& operator=(basic_string&& other) noexcept
    {
        this->move_from(other);
        return *this;
    }
    basic_string& operator=(const TChar* s) { return assign(s); }
    basic_string& operator=(TChar c) { return assign(&c, 1); }
    basic_string& operator=(basic_string_ref<TChar> text) { return assign(text.data(), text.size()); }

    basic_string& assign(const TChar* p, size_type n)
    {
        this->assign_chars(p, n);
        return *this;
    }
    basic_string& assign(const TChar* s) { return assign(s, s != nullptr ? string_detail::Length(s) : 0); }
    basic_string& assign(const basic_string& other)
    {
        this->assign_storage(other);
        return *this;
    }
    basic_string& assign(const basic_string& other, size_type pos, size_type n = npos);
    basic_string& assign(size_type n, TChar c);
    basic_string& assign(basic_string_ref<TChar> text) { return assign(text.data(), text.size()); }
    template<typename TIterator, typename = std::enable_if_t<!std::is_integral_v<TIterator>>>
    basic_string& assign(TIterator first, TIterator last)
    {
        if constexpr (std::is_pointer_v<TIterator>)
            return assign(&*first, static_cast<size_type>(last - first));
        else
        {
            basic_string temp(kMemTempAlloc);
            for (; first != last; ++first)
                temp.push_back(static_cast<TChar>(*first));
            return assign(temp.data(), temp.size());
        }
    }
    // Refers to n characters at text without copying them.
    basic_string& assign_external(const TChar* text, size_type n)
    {
        this->assign_external_chars(text, n);
        return *this;
    }
    basic_string& assign_external(const TChar* text)
    {
        return assign_external(text, text != nullptr ? string_detail::Length(text) : 0);
    }

    // Access. Writable access first makes external text the string's own.
    const TChar* data() const { return Storage::data(); }
    TChar* data()
    {
        this->make_owned();
        return this->owned_text();
    }
    const_reference operator[](size_type i) const { return data()[i]; }
    reference operator[](size_type i) { return data()[i]; }
    const_reference at(size_type i) const;
    reference at(size_type i);
    const_reference front() const { return data()[0]; }
    reference front() { return data()[0]; }
    const_reference back() const { return data()[this->m_Size - 1]; }
    reference back() { return data()[this->m_Size - 1]; }

    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + this->m_Size; }
    iterator begin() { return data(); }
    iterator end() { return data() + this->m_Size; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    size_type max_size() const { return npos; }
    // A request not above the current capacity changes nothing.
    void reserve(size_type n);
    void resize(size_type n) { resize(n, TChar(0)); }
    void resize(size_type n, TChar c);
    // Empties the string and frees its heap block.
    void clear() { this->reset_to_empty(); }

    basic_string& append(const TChar* p, size_type n)
    {
        this->append_chars(p, n);
        return *this;
    }
    basic_string& append(const TChar* s) { return append(s, s != nullptr ? string_detail::Length(s) : 0); }
    basic_string& append(const basic_string& other) { return append(other.data(), other.size()); }
    basic_string& append(const basic_string& other, size_type pos, size_type n = npos);
    basic_string& append(size_type n, TChar c);
    basic_string& append(basic_string_ref<TChar> text) { return append(text.data(), text.size()); }
    template<typename TIterator, typename = std::enable_if_t<!std::is_integral_v<TIterator>>>
    basic_string& append(TIterator first, TIterator last)
    {
        if constexpr (std::is_pointer_v<TIterator>)
            return append(&*first, static_cast<size_type>(last - first));
        else
        {
            for (; first != last; ++first)
                push_back(static_cast<TChar>(*first));
            return *this;
        }
    }
    basic_string& operator+=(const basic_string& other) { return append(other.data(), other.size()); }
    basic_string& operator+=(const TChar* s) { return append(s); }
    basic_string& operator+=(TChar c)
    {
        push_back(c);
        return *this;
    }
    basic_string& operator+=(basic_string_ref<TChar> text) { return append(text.data(), text.size()); }

    void push_back(TChar c)
    {
        if (this->m_Size < this->capacity() && this->owns_data())
        {
            TChar* text = this->owned_text();
            text[this->m_Size] = c;
            this->set_size_and_terminate(this->m_Size + 1);
            return;
        }
        this->append_chars(&c, 1);
    }
    void pop_back();

    basic_string& insert(size_type pos, size_type count, TChar c);
    basic_string& insert(size_type pos, const TChar* p, size_type n) { return replace(pos, 0, p, n); }
    basic_string& insert(size_type pos, const TChar* s) { return replace(pos, 0, s); }
    basic_string& insert(size_type pos, const basic_string& other)
    {
        return replace(pos, 0, other.data(), other.size());
    }
    iterator insert(const_iterator it, TChar c)
    {
        // Measured against the text the iterator was taken from: data() would first copy an
        // external string into a buffer of its own.
        size_type pos = static_cast<size_type>(it - Storage::data());
        insert(pos, 1, c);
        return data() + pos;
    }

    basic_string& erase(size_type pos = 0, size_type n = npos);
    iterator erase(const_iterator it)
    {
        size_type pos = static_cast<size_type>(it - Storage::data());
        erase(pos, 1);
        return data() + pos;
    }
    iterator erase(const_iterator first, const_iterator last)
    {
        size_type pos = static_cast<size_type>(first - Storage::data());
        erase(pos, static_cast<size_type>(last - first));
        return data() + pos;
    }

    // Replaces count characters at pos; the replacement may be the string's own text.
    basic_string& replace(size_type pos, size_type count, const TChar* p, size_type n);
    basic_string& replace(size_type pos, size_type count, const TChar* s)
    {
        return replace(pos, count, s, s != nullptr ? string_detail::Length(s) : 0);
    }
    basic_string& replace(size_type pos, size_type count, const basic_string& other)
    {
        return replace(pos, count, other.data(), other.size());
    }
    basic_string& replace(size_type pos, size_type count, size_type n, TChar c);

    // A new string under kMemString; a length beyond the end is cut at the end.
    basic_string substr(size_type pos = 0, size_type n = npos) const;

    void swap(basic_string& other) { this->swap_storage(other); }

    // Searches. Positions are indices; npos means not found.
    size_type find(const TChar* p, size_type pos, size_type n) const;
    size_type find(const TChar* s, size_type pos = 0) const { return find(s, pos, string_detail::Length(s)); }
    size_type find(const basic_string& s, size_type pos = 0) const { return find(s.data(), pos, s.size()); }
    size_type find(TChar c, size_type pos = 0) const { return find(&c, pos, 1); }
    size_type rfind(const TChar* p, size_type pos, size_type n) const;
    size_type rfind(const TChar* s, size_type pos = npos) const { return rfind(s, pos, string_detail::Length(s)); }
    size_type rfind(const basic_string& s, size_type pos = npos) const { return rfind(s.data(), pos, s.size()); }
    size_type rfind(TChar c, size_type pos = npos) const { return rfind(&c, pos, 1); }
    size_type find_first_of(const TChar* set, size_type pos, size_type n) const;
    size_type find_first_of(const TChar* set, size_type pos = 0) const
    {
        return find_first_of(set, pos, string_detail::Length(set));
    }
    size_type find_first_of(const basic_string& set, size_type pos = 0) const
    {
        return find_first_of(set.data(), pos, set.size());
    }
    size_type find_first_of(TChar c, size_type pos = 0) const { return find_first_of(&c, pos, 1); }
    size_type find_first_not_of(const TChar* set, size_type pos, size_type n) const;
    size_type find_first_not_of(const TChar* set, size_type pos = 0) const
    {
        return find_first_not_of(set, pos, string_detail::Length(set));
    }
    size_type find_first_not_of(const basic_string& set, size_type pos = 0) const
    {
        return find_first_not_of(set.data(), pos, set.size());
    }
    size_type find_first_not_of(TChar c, size_type pos = 0) const { return find_first_not_of(&c, pos, 1); }
    size_type find_last_of(const TChar* set, size_type pos, size_type n) const;
    size_type find_last_of(const TChar* set, size_type pos = npos) const
    {
        return find_last_of(set, pos, string_detail::Length(set));
    }
    size_type find_last_of(const basic_string& set, size_type pos = npos) const
    {
        return find_last_of(set.data(), pos, set.size());
    }
    size_type find_last_of(TChar c, size_type pos = npos) const { return find_last_of(&c, pos, 1); }
    size_type find_last_not_of(const TChar* set, size_type pos, size_type n) const;
    size_type find_last_not_of(const TChar* set, size_type pos = npos) const
    {
        return find_last_not_of(set, pos, string_detail::Length(set));
    }
    size_type find_last_not_of(const basic_string& set, size_type pos = npos) const
    {
        return find_last_not_of(set.data(), pos, set.size());
    }
    size_type find_last_not_of(TChar c, size_type pos = npos) const { return find_last_not_of(&c, pos, 1); }

    // Order of the characters as unsigned values; a prefix orders first.
    int compare(const basic_string& other) const
    {
        return string_detail::CompareTexts(data(), this->m_Size, other.data(), other.size());
    }
    int compare(const TChar* s) const { return compare(0, npos, s, string_detail::Length(s)); }
    int compare(size_type pos, size_type n, const basic_string& other) const
    {
        return compare(pos, n, other.data(), other.size());
    }
    int compare(size_type pos, size_type n, const basic_string& other, size_type pos2, size_type n2) const;
    int compare(size_type pos, size_type n, const TChar* s) const
    {
        return compare(pos, n, s, string_detail::Length(s));
    }
    int compare(size_type pos, size_type n, const TChar* p, size_type n2) const;

protected:
    using typename Storage::UnappliedLabel;
    basic_string(const MemLabelId& label, UnappliedLabel tag) : Storage(label, tag) {}

private:
    // Opens insertCount characters at pos in place of removeCount ones and returns the gap;
    // null when the new size cannot be held.
    TChar* open_gap(size_type pos, size_type removeCount, size_type insertCount);
    // Clamps a position to the size, reporting a position beyond it.
    size_type checked_position(size_type pos) const;
};

extern template class basic_string<char>;
extern template class basic_string<char16_t>;

using string = basic_string<char>;
using wstring = basic_string<char16_t>;

// A string whose constructors use the label identifier L (without an owner) unless a label is
// given; string_with_label<kMemTempAllocId> carries temporary text.
template<int32_t L>
class string_with_label : public string
{
public:
    string_with_label() : string(MemLabelId(L), UnappliedLabel()) {}
    explicit string_with_label(const MemLabelId& label) : string(label) {}
    string_with_label(const char* s) : string(MemLabelId(L), UnappliedLabel()) { assign(s); }
    string_with_label(const char* s, size_type n) : string(MemLabelId(L), UnappliedLabel()) { assign(s, n); }
    explicit string_with_label(string_ref text) : string(MemLabelId(L), UnappliedLabel())
    {
        assign(text.data(), text.size());
    }
    string_with_label(const string& other) : string(MemLabelId(L), UnappliedLabel()) { assign(other); }
    string_with_label(const string_with_label& other) : string(MemLabelId(L), UnappliedLabel()) { assign(other); }
    string_with_label(string_with_label&& other) noexcept : string(MemLabelId(L), UnappliedLabel())
    {
        this->move_from(other);
    }

    using string::operator=;
    string_with_label& operator=(const string_with_label& other)
    {
        assign(other);
        return *this;
    }
    string_with_label& operator=(string_with_label&& other) noexcept
    {
        this->move_from(other);
        return *this;
    }
};

using temp_string = string_with_label<kMemTempAllocId>;

namespace string_detail
{
// Concatenation: the result takes the label of the string operand (the first one when both
// are strings) and is sized once.
template<typename TChar, typename TStorage>
basic_string<TChar, TStorage> Concatenate(const TChar* a, size_t na, const TChar* b, size_t nb, const MemLabelId& label)
{
    basic_string<TChar, TStorage> result(label);
    size_t total = na + nb;
    if (total >= result.capacity())
        result.reserve(total);
    result.assign(a, na);
    result.append(b, nb);
    return result;
}
} // namespace string_detail

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage> operator+(const basic_string<TChar, TStorage>& a, const basic_string<TChar, TStorage>& b)
{
    return string_detail::Concatenate<TChar, TStorage>(a.data(), a.size(), b.data(), b.size(), a.get_memory_label());
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage> operator+(const basic_string<TChar, TStorage>& a, const TChar* b)
{
    return string_detail::Concatenate<TChar, TStorage>(a.data(), a.size(), b, string_detail::Length(b),
                                                       a.get_memory_label());
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage> operator+(const TChar* a, const basic_string<TChar, TStorage>& b)
{
    return string_detail::Concatenate<TChar, TStorage>(a, string_detail::Length(a), b.data(), b.size(),
                                                       b.get_memory_label());
}

template<typename TChar, typename TStorage>
basic_string<TChar, TStorage> operator+(const basic_string<TChar, TStorage>& a, TChar b)
{
    return string_detail::Concatenate<TChar, TStorage>(a.data(), a.size(), &b, 1, a.get_memory_label());
}

template<typename TChar, typename TStorage>
bool operator==(const basic_string<TChar, TStorage>& a, const basic_string<TChar, TStorage>& b)
{
    return a.size() == b.size() && string_detail::CompareUnits(a.data(), b.data(), a.size()) == 0;
}

// True when s has exactly a.size() characters, all equal; a zero inside a never matches.
template<typename TChar, typename TStorage>
bool operator==(const basic_string<TChar, TStorage>& a, const TChar* s)
{
    const TChar* text = a.data();
    size_t n = a.size();
    for (size_t i = 0; i < n; ++i)
    {
        if (s[i] == TChar(0) || s[i] != text[i])
            return false;
    }
    return s[n] == TChar(0);
}

template<typename TChar, typename TStorage>
std::strong_ordering operator<=>(const basic_string<TChar, TStorage>& a, const basic_string<TChar, TStorage>& b)
{
    return a.compare(b) <=> 0;
}

template<typename TChar, typename TStorage>
std::strong_ordering operator<=>(const basic_string<TChar, TStorage>& a, const TChar* s)
{
    return a.compare(s) <=> 0;
}

template<typename TChar, typename TStorage>
void swap(basic_string<TChar, TStorage>& a, basic_string<TChar, TStorage>& b)
{
    a.swap(b);
}
} // namespace core

// Makes the text the string's own, then turns every backslash into a slash.
void ConvertSeparatorsToSlashes(core::string& path);
