#pragma once
// A non-owning view of characters (pointer and length); functions taking one never read past
// its length and need no terminating zero.

#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

namespace core
{
namespace string_detail
{
template<typename TChar>
inline size_t Length(const TChar* s)
{
    if constexpr (sizeof(TChar) == 1)
        return std::strlen(reinterpret_cast<const char*>(s));
    else
    {
        size_t n = 0;
        while (s[n] != TChar(0))
            ++n;
        return n;
    }
}

// Compares n characters as unsigned values: negative, zero or positive.
template<typename TChar>
inline int CompareUnits(const TChar* a, const TChar* b, size_t n)
{
    if constexpr (sizeof(TChar) == 1)
        return n == 0 ? 0 : std::memcmp(a, b, n);
    else
    {
        using Unit = std::make_unsigned_t<TChar>;
        for (size_t i = 0; i < n; ++i)
        {
            Unit ua = static_cast<Unit>(a[i]);
            Unit ub = static_cast<Unit>(b[i]);
            if (ua != ub)
                return ua < ub ? -1 : 1;
        }
        return 0;
    }
}

// Byte-wise (unit-wise) order of two texts; a prefix orders first.
template<typename TChar>
inline int CompareTexts(const TChar* a, size_t na, const TChar* b, size_t nb)
{
    int r = CompareUnits(a, b, na < nb ? na : nb);
    if (r != 0)
        return r < 0 ? -1 : 1;
    if (na == nb)
        return 0;
    return na < nb ? -1 : 1;
}
} // namespace string_detail

template<typename TChar>
class basic_string_ref
{
public:
    using value_type = TChar;
    using size_type = size_t;
    using const_iterator = const TChar*;
    using iterator = const TChar*;
    static constexpr size_type npos = static_cast<size_type>(-1);

    constexpr basic_string_ref() : m_Data(nullptr), m_Size(0) {}
    constexpr basic_string_ref(const TChar* data, size_type size) : m_Data(data), m_Size(size) {}
    basic_string_ref(const TChar* s) : m_Data(s), m_Size(s ? string_detail::Length(s) : 0) {}
    // Any string type with data() and size() of this character type (core::basic_string among
    // them) converts.
    template<typename TString, typename = decltype(static_cast<const TChar*>(std::declval<const TString&>().data())),
             typename = decltype(std::declval<const TString&>().size())>
    basic_string_ref(const TString& s) : m_Data(s.data()), m_Size(s.size())
    {
    }

    constexpr const TChar* data() const { return m_Data; }
    constexpr size_type size() const { return m_Size; }
    constexpr size_type length() const { return m_Size; }
    constexpr bool empty() const { return m_Size == 0; }
    constexpr const TChar* begin() const { return m_Data; }
    constexpr const TChar* end() const { return m_Data + m_Size; }
    constexpr const TChar& operator[](size_type i) const { return m_Data[i]; }

    // A position beyond the end gives an empty view; a length beyond the end is cut.
    basic_string_ref substr(size_type pos, size_type n = npos) const
    {
        if (pos > m_Size)
            return basic_string_ref(m_Data + m_Size, 0);
        size_type rest = m_Size - pos;
        return basic_string_ref(m_Data + pos, n < rest ? n : rest);
    }

    int compare(basic_string_ref other) const
    {
        return string_detail::CompareTexts(m_Data, m_Size, other.m_Data, other.m_Size);
    }

    friend bool operator==(basic_string_ref a, basic_string_ref b)
    {
        return a.m_Size == b.m_Size && string_detail::CompareUnits(a.m_Data, b.m_Data, a.m_Size) == 0;
    }
    friend bool operator!=(basic_string_ref a, basic_string_ref b) { return !(a == b); }
    friend bool operator<(basic_string_ref a, basic_string_ref b) { return a.compare(b) < 0; }

private:
    const TChar* m_Data;
    size_type m_Size;
};

using string_ref = basic_string_ref<char>;
using wstring_ref = basic_string_ref<char16_t>;
} // namespace core
