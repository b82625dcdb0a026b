#pragma once
// The engine's hash set: an open-addressing table of unique elements whose empty form costs
// no allocation.

#include <functional>
#include <utility>

#include "Runtime/Core/Containers/HashTable.h"

namespace core
{
namespace hash_set_detail
{
template<typename T>
struct set_traits
{
    using key_type = T;
    using value_type = T;

    static const T& key(const T& value) { return value; }
    template<typename... Args>
    static void construct(void* p, const MemLabelId& label, Args&&... args)
    {
        construct_with_label<T>(p, label, std::forward<Args>(args)...);
    }
};
} // namespace hash_set_detail

// Elements are reached through const iterators only: changing one would move it in the table.
template<typename T, typename THash = core::hash<T>, typename TEqual = std::equal_to<T>>
class hash_set : public hash_table<hash_set_detail::set_traits<T>, THash, TEqual>
{
    using base = hash_table<hash_set_detail::set_traits<T>, THash, TEqual>;

public:
    using iterator = typename base::const_iterator;
    using const_iterator = typename base::const_iterator;

    using base::base;

    const_iterator begin() const { return base::begin(); }
    const_iterator end() const { return base::end(); }
    const_iterator find(const T& key) const { return base::find(key); }

    std::pair<const_iterator, bool> insert(const T& value)
    {
        std::pair<typename base::iterator, bool> r = base::insert(value);
        return {r.first, r.second};
    }
    std::pair<const_iterator, bool> insert(T&& value)
    {
        std::pair<typename base::iterator, bool> r = base::insert(std::move(value));
        return {r.first, r.second};
    }
    using base::insert;

    friend bool operator==(const hash_set& a, const hash_set& b)
    {
        if (a.size() != b.size())
            return false;
        for (const T& value : a)
        {
            if (!b.contains(value))
                return false;
        }
        return true;
    }
};
} // namespace core
