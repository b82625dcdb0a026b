#pragma once
// The engine's hash map: the hash set's table whose buckets hold a key and a value.

#include <functional>
#include <tuple>
#include <utility>

#include "Runtime/Core/Containers/HashTable.h"

namespace core
{
namespace hash_set_detail
{
template<typename TKey, typename TValue>
struct map_traits
{
    using key_type = TKey;
    using value_type = std::pair<const TKey, TValue>;

    static const TKey& key(const value_type& value) { return value.first; }
    static void construct(void* p, const MemLabelId& label, const value_type& value)
    {
        construct_parts(p, label, value.first, value.second);
    }
    static void construct(void* p, const MemLabelId& label, value_type&& value)
    {
        construct_parts(p, label, value.first, std::move(value.second));
    }
    // Key and value are each created under the table's label when they take one.
    template<typename K, typename... V>
    static void construct_parts(void* p, const MemLabelId& label, K&& key, V&&... value)
    {
        ::new (p) value_type(std::piecewise_construct, label_args<TKey>(label, std::forward<K>(key)),
                             label_args<TValue>(label, std::forward<V>(value)...));
    }
};
} // namespace hash_set_detail

template<typename TKey, typename TValue, typename THash = core::hash<TKey>, typename TEqual = std::equal_to<TKey>>
class hash_map : public hash_table<hash_set_detail::map_traits<TKey, TValue>, THash, TEqual>
{
    using base = hash_table<hash_set_detail::map_traits<TKey, TValue>, THash, TEqual>;
    using traits = hash_set_detail::map_traits<TKey, TValue>;

public:
    using mapped_type = TValue;
    using typename base::iterator;
    using typename base::value_type;

    using base::base;
    using base::insert;

    std::pair<iterator, bool> insert(const TKey& key, const TValue& value)
    {
        if (this->points_into_buckets(&key) || this->points_into_buckets(&value))
        {
            // Parts of this table's elements: a rebuild would free them before they are copied.
            TKey keyCopy(key);
            TValue valueCopy(value);
            return insert(keyCopy, valueCopy);
        }
        std::pair<typename base::bucket*, bool> slot = this->prepare_insert(key, this->hash_of(key));
        if (slot.second)
            traits::construct_parts(slot.first->storage, this->m_Label, key, value);
        return {iterator(slot.first, this->buckets_end()), slot.second};
    }

    // The value of key; a missing key is added with a value-initialised value.
    TValue& operator[](const TKey& key)
    {
        if (this->points_into_buckets(&key))
        {
            TKey keyCopy(key);
            return (*this)[keyCopy];
        }
        std::pair<typename base::bucket*, bool> slot = this->prepare_insert(key, this->hash_of(key));
        if (slot.second)
            traits::construct_parts(slot.first->storage, this->m_Label, key);
        return slot.first->value()->second;
    }

    friend bool operator==(const hash_map& a, const hash_map& b)
    {
        if (a.size() != b.size())
            return false;
        for (const value_type& entry : a)
        {
            typename base::const_iterator it = b.find(entry.first);
            if (it == b.end() || !(it->second == entry.second))
                return false;
        }
        return true;
    }
};
} // namespace core
