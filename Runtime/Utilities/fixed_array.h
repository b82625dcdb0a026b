#pragma once
// A fixed-size array whose every indexed access checks the index: an index outside it is
// reported as "out of range" and the program goes on.

#include <cstddef>

#include "Runtime/Logging/LogAssert.h"

template<typename T, size_t N>
struct fixed_array
{
    static_assert(N > 0, "a fixed_array holds at least one element");

    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;

    T& operator[](size_t index)
    {
        if (index >= N) [[unlikely]]
            return OutOfRange();
        return m_Data[index];
    }
    const T& operator[](size_t index) const
    {
        if (index >= N) [[unlikely]]
            return OutOfRange();
        return m_Data[index];
    }

    static constexpr size_t size() { return N; }
    T* data() { return m_Data; }
    const T* data() const { return m_Data; }
    iterator begin() { return m_Data; }
    iterator end() { return m_Data + N; }
    const_iterator begin() const { return m_Data; }
    const_iterator end() const { return m_Data + N; }

    T m_Data[N];

private:
    // A bad index reaches a fresh default value of this thread instead of memory next to the
    // array, so that neither a read nor a write lands outside it.
    static T& OutOfRange()
    {
        AssertString("out of range");
        static thread_local T s_OutOfRange;
        s_OutOfRange = T();
        return s_OutOfRange;
    }
};
