#pragma once
// The open-addressing table behind core::hash_set and core::hash_map: buckets carry the key's
// hash with two values reserved for empty and deleted buckets, the mask is kept pre-multiplied
// so that a probe position is a byte offset, and every empty table shares one static bucket.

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
#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Logging/LogAssert.h"

namespace core
{
// What an erase does to the table afterwards.
enum hash_erase_policy
{
    eraseNoShrink,
    // Rebuild for twice the remaining elements when that takes fewer buckets.
    eraseShrinkHalf,
    // Rebuild for five quarters of the remaining elements when that takes fewer buckets.
    eraseShrinkAggressive,
};

namespace hash_set_detail
{
inline constexpr uint32_t kEmptyHash = 0xFFFFFFFFu;   // never used since the last rebuild
inline constexpr uint32_t kDeletedHash = 0xFFFFFFFEu; // erased; probes pass over it
inline constexpr uint32_t kHashMask = ~3u;            // live hash words never equal the two above
inline constexpr size_t kMinBucketCount = 64;
inline constexpr size_t kFirstGrowItemThreshold = 42; // elements that fit the first 64 buckets

// The bucket every empty table points at; read only, never freed.
extern const uint32_t kEmptyBucketBlock[1];

// Bucket count for n elements: the smallest power of two not below floor((3n + 1) / 2), and
// at least 64. Callers keep n within what a table can hold.
inline size_t BucketCountFor(size_t n)
{
    size_t need = (3 * n + 1) / 2;
    size_t count = kMinBucketCount;
    while (count < need)
        count *= 2;
    return count;
}

inline constexpr size_t LargestPowerOfTwoDividing(size_t n)
{
    return n & (~n + 1);
}

[[noreturn]] void FatalTableFull();
void ReportTooManyElements(size_t n);
} // namespace hash_set_detail

// TTraits gives the key and value types, the key of a value and the construction of values
// under the table's label.
template<typename TTraits, typename THash, typename TEqual>
class hash_table
{
public:
    using key_type = typename TTraits::key_type;
    using value_type = typename TTraits::value_type;
    using size_type = size_t;
    using hasher = THash;
    using key_equal = TEqual;

    static constexpr size_t kFirstGrowItemThreshold = hash_set_detail::kFirstGrowItemThreshold;

protected:
    // Bucket: the hash word, then the value at its natural alignment.
    struct bucket
    {
        uint32_t word; // the hash word: the key's hash with its low two bits cleared, or a marker
        alignas(value_type) unsigned char storage[sizeof(value_type)];

        value_type* value() { return std::launder(reinterpret_cast<value_type*>(storage)); }
        const value_type* value() const { return std::launder(reinterpret_cast<const value_type*>(storage)); }
    };
    static constexpr size_t kBucketSize = sizeof(bucket);
    static constexpr uint32_t kUnit = static_cast<uint32_t>(hash_set_detail::LargestPowerOfTwoDividing(kBucketSize));
    static constexpr size_t kStride = kBucketSize / kUnit; // byte offset = masked hash × stride
    static constexpr size_t kBucketAlignment = alignof(bucket) < 4 ? 4 : alignof(bucket);
    // The pre-multiplied mask must fit 32 bits.
    static constexpr size_t kMaxBucketCount = (size_t(1) << 32) / kUnit;
    static constexpr size_t kMaxElements = kMaxBucketCount * 2 / 3;

    template<bool kConst>
    class iterator_base
    {
        using bucket_ptr = std::conditional_t<kConst, const bucket*, bucket*>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = typename TTraits::value_type;
        using difference_type = ptrdiff_t;
        using pointer = std::conditional_t<kConst, const value_type*, value_type*>;
        using reference = std::conditional_t<kConst, const value_type&, value_type&>;

        iterator_base() : m_Bucket(nullptr), m_End(nullptr) {}
        iterator_base(bucket_ptr b, bucket_ptr end) : m_Bucket(b), m_End(end) {}
        template<bool kOtherConst, typename = std::enable_if_t<kConst && !kOtherConst>>
        iterator_base(const iterator_base<kOtherConst>& other) : m_Bucket(other.m_Bucket), m_End(other.m_End)
        {
        }

        reference operator*() const { return *m_Bucket->value(); }
        pointer operator->() const { return m_Bucket->value(); }
        iterator_base& operator++()
        {
            ++m_Bucket;
            skip_unused();
            return *this;
        }
        iterator_base operator++(int)
        {
            iterator_base old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator_base& a, const iterator_base& b) { return a.m_Bucket == b.m_Bucket; }

        void skip_unused()
        {
            while (m_Bucket != m_End && m_Bucket->word >= hash_set_detail::kDeletedHash)
                ++m_Bucket;
        }

    private:
        friend class hash_table;
        template<bool>
        friend class iterator_base;
        bucket_ptr m_Bucket;
        bucket_ptr m_End;
    };

public:
    using iterator = iterator_base<false>;
    using const_iterator = iterator_base<true>;

    hash_table() : hash_table(ApplyCurrentMemoryOwner(kMemHashMap), UnappliedLabel()) {}
    explicit hash_table(const MemLabelId& label) : hash_table(ApplyCurrentMemoryOwner(label), UnappliedLabel()) {}
    hash_table(const hash_table& other) : hash_table(ApplyCurrentMemoryOwner(other.m_Label), UnappliedLabel())
    {
        copy_from(other);
    }
    hash_table(const hash_table& other, const MemLabelId& label)
        : hash_table(ApplyCurrentMemoryOwner(label), UnappliedLabel())
    {
        copy_from(other);
    }
    // Takes the buckets, which follow the new owner; the source is left empty.
    hash_table(hash_table&& other) noexcept : hash_table(ApplyCurrentMemoryOwner(other.m_Label), UnappliedLabel())
    {
        take_buckets(other);
    }
    ~hash_table() { release(); }

    // Assignment keeps this table's label; the copied elements take it.
    hash_table& operator=(const hash_table& other)
    {
        if (this != &other)
        {
            release();
            copy_from(other);
        }
        return *this;
    }
    hash_table& operator=(hash_table&& other) noexcept
    {
        if (this == &other)
            return *this;
        release();
        if (other.m_Label.identifier == m_Label.identifier)
            take_buckets(other);
        else
        {
            copy_from(other);
            other.release();
        }
        return *this;
    }

    iterator begin()
    {
        iterator it(buckets(), buckets_end());
        it.skip_unused();
        return it;
    }
    iterator end() { return iterator(buckets_end(), buckets_end()); }
    const_iterator begin() const
    {
        const_iterator it(buckets(), buckets_end());
        it.skip_unused();
        return it;
    }
    const_iterator end() const { return const_iterator(buckets_end(), buckets_end()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    bool empty() const { return m_Count == 0; }
    size_type size() const { return static_cast<size_type>(m_Count); }
    // 0 for the shared empty block.
    size_type bucket_count() const { return m_Mask == 0 ? 0 : m_Mask / kUnit + 1; }
    const MemLabelId& get_memory_label() const { return m_Label; }

    iterator find(const key_type& key)
    {
        bucket* b = lookup(key, hash_of(key));
        return iterator(b != nullptr ? b : buckets_end(), buckets_end());
    }
    const_iterator find(const key_type& key) const
    {
        const bucket* b = const_cast<hash_table*>(this)->lookup(key, hash_of(key));
        return const_iterator(b != nullptr ? b : buckets_end(), buckets_end());
    }
    size_type count(const key_type& key) const { return find(key) != end() ? 1 : 0; }
    bool contains(const key_type& key) const { return find(key) != end(); }

    std::pair<iterator, bool> insert(const value_type& value)
    {
        if (points_into_buckets(&value))
        {
            // An element of this table: a rebuild would free it before it is copied.
            value_type copy(value);
            return insert(std::move(copy));
        }
        const key_type& key = TTraits::key(value);
        std::pair<bucket*, bool> slot = prepare_insert(key, hash_of(key));
        if (slot.second)
            TTraits::construct(slot.first->storage, m_Label, value);
        return {iterator(slot.first, buckets_end()), slot.second};
    }
    std::pair<iterator, bool> insert(value_type&& value)
    {
        const key_type& key = TTraits::key(value);
        std::pair<bucket*, bool> slot = prepare_insert(key, hash_of(key));
        if (slot.second)
            TTraits::construct(slot.first->storage, m_Label, std::move(value));
        return {iterator(slot.first, buckets_end()), slot.second};
    }
    template<typename TIterator, typename = decltype(*std::declval<TIterator&>())>
    void insert(TIterator first, TIterator last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    // Marks the bucket deleted and destroys its element; the table does not shrink unless a
    // shrink policy is given.
    void erase(const_iterator it, hash_erase_policy policy = eraseNoShrink)
    {
        bucket* b = const_cast<bucket*>(it.m_Bucket);
        if (b == buckets_end() || b->word >= hash_set_detail::kDeletedHash)
        {
            AssertMsg(false, "hash_set: erase of an iterator that holds no element");
            return;
        }
        b->word = hash_set_detail::kDeletedHash;
        b->value()->~value_type();
        --m_Count;
        shrink_after_erase(policy);
    }
    size_type erase(const key_type& key, hash_erase_policy policy = eraseNoShrink)
    {
        bucket* b = lookup(key, hash_of(key));
        if (b == nullptr)
            return 0;
        erase(const_iterator(b, buckets_end()), policy);
        return 1;
    }

    // Makes room for n elements without a rebuild.
    void reserve(size_type n)
    {
        if (n > kMaxElements)
        {
            hash_set_detail::ReportTooManyElements(n);
            return;
        }
        size_t count = hash_set_detail::BucketCountFor(n);
        if (count > bucket_count())
            rebuild(count);
    }
    void shrink_to_fit()
    {
        size_t n = static_cast<size_t>(m_Count) + 1;
        size_t count = hash_set_detail::BucketCountFor(n > kFirstGrowItemThreshold ? n : kFirstGrowItemThreshold);
        if (count < bucket_count())
            rebuild(count);
    }

    // Destroys the elements and keeps the buckets.
    void clear()
    {
        if (is_shared_empty())
            return;
        size_t n = bucket_count();
        bucket* b = buckets();
        for (size_t i = 0; i < n; ++i)
        {
            if constexpr (!std::is_trivially_destructible_v<value_type>)
            {
                if (b[i].word < hash_set_detail::kDeletedHash)
                    b[i].value()->~value_type();
            }
            b[i].word = hash_set_detail::kEmptyHash;
        }
        m_Count = 0;
        m_Slack = static_cast<int32_t>(n * 2 / 3);
    }
    // Destroys the elements and returns to the shared empty block.
    void clear_dealloc() { release(); }

    // Exchanges everything, labels included; bucket arrays follow their new owner.
    void swap(hash_table& other)
    {
        if (!is_shared_empty())
            AttachAllocationToOwner(m_Buckets, other.m_Label, other.m_Label.root);
        if (!other.is_shared_empty())
            AttachAllocationToOwner(other.m_Buckets, m_Label, m_Label.root);
        std::swap(m_Buckets, other.m_Buckets);
        std::swap(m_Mask, other.m_Mask);
        std::swap(m_Count, other.m_Count);
        std::swap(m_Slack, other.m_Slack);
        std::swap(m_Label, other.m_Label);
    }

protected:
    struct UnappliedLabel
    {
    };
    hash_table(const MemLabelId& label, UnappliedLabel)
        : m_Buckets(shared_empty()), m_Mask(0), m_Count(0), m_Slack(0), m_Label(label)
    {
    }

    static bucket* shared_empty()
    {
        return reinterpret_cast<bucket*>(const_cast<uint32_t*>(hash_set_detail::kEmptyBucketBlock));
    }
    bool is_shared_empty() const { return m_Mask == 0; }
    bucket* buckets() const { return m_Buckets; }
    bucket* buckets_end() const { return m_Buckets + bucket_count(); }
    uint32_t hash_of(const key_type& key) const { return static_cast<uint32_t>(m_Hash(key)); }
    bool points_into_buckets(const void* p) const
    {
        uintptr_t q = reinterpret_cast<uintptr_t>(p);
        return q >= reinterpret_cast<uintptr_t>(m_Buckets) && q < reinterpret_cast<uintptr_t>(buckets_end());
    }
    static bucket* at_offset(bucket* base, uint32_t maskedHash)
    {
        return reinterpret_cast<bucket*>(reinterpret_cast<unsigned char*>(base) + size_t(maskedHash) * kStride);
    }

    bucket* lookup(const key_type& key, uint32_t h)
    {
        const uint32_t wanted = h & hash_set_detail::kHashMask;
        const uint32_t mask = m_Mask;
        uint32_t p = h & mask;
        for (uint32_t k = 1;; ++k)
        {
            bucket* b = at_offset(m_Buckets, p);
            uint32_t word = b->word;
            if (word == wanted && m_Equal(TTraits::key(*b->value()), key))
                return b;
            if (word == hash_set_detail::kEmptyHash)
                return nullptr;
            p = (p + k * kUnit) & mask;
        }
    }

    // Finds the key's bucket, or claims a bucket for it and writes its hash word; the caller
    // constructs the element in a claimed bucket. A claim rebuilds first when no never-used
    // bucket may be taken any more.
    std::pair<bucket*, bool> prepare_insert(const key_type& key, uint32_t h)
    {
        const uint32_t wanted = h & hash_set_detail::kHashMask;
        bucket* deleted = nullptr;
        bucket* empty = nullptr;
        if (!is_shared_empty())
        {
            const uint32_t mask = m_Mask;
            uint32_t p = h & mask;
            for (uint32_t k = 1;; ++k)
            {
                bucket* b = at_offset(m_Buckets, p);
                uint32_t word = b->word;
                if (word == wanted && m_Equal(TTraits::key(*b->value()), key))
                    return {b, false};
                if (word == hash_set_detail::kEmptyHash)
                {
                    empty = b;
                    break;
                }
                if (word == hash_set_detail::kDeletedHash && deleted == nullptr)
                    deleted = b;
                p = (p + k * kUnit) & mask;
            }
        }
        if (m_Slack == 0)
        {
            rebuild(grown_bucket_count());
            deleted = nullptr;
            empty = first_free(h);
        }
        bucket* slot = deleted != nullptr ? deleted : empty;
        if (slot == empty)
            --m_Slack;
        ++m_Count;
        slot->word = wanted;
        return {slot, true};
    }

    // First empty or deleted bucket of the hash's probe sequence.
    bucket* first_free(uint32_t h) const
    {
        const uint32_t mask = m_Mask;
        uint32_t p = h & mask;
        for (uint32_t k = 1;; ++k)
        {
            bucket* b = at_offset(m_Buckets, p);
            if (b->word >= hash_set_detail::kDeletedHash)
                return b;
            p = (p + k * kUnit) & mask;
        }
    }

    // Bucket count when an insert finds no slack: double while at least half of the used
    // buckets hold elements, otherwise purge the deleted ones at the same or half the size.
    size_t grown_bucket_count() const
    {
        if (is_shared_empty())
            return hash_set_detail::kMinBucketCount;
        size_t n = bucket_count();
        size_t used = n * 2 / 3;
        size_t twiceCount = 2 * static_cast<size_t>(m_Count);
        size_t result;
        if (twiceCount >= used)
            result = 2 * n;
        else if (used / 2 < twiceCount)
            result = n;
        else
            result = n / 2;
        if (result < hash_set_detail::kMinBucketCount)
            result = hash_set_detail::kMinBucketCount;
        if (result > kMaxBucketCount)
            result = kMaxBucketCount;
        if (result * 2 / 3 <= static_cast<size_t>(m_Count))
            hash_set_detail::FatalTableFull();
        return result;
    }

    void shrink_after_erase(hash_erase_policy policy)
    {
        if (policy == eraseNoShrink)
            return;
        size_t c = static_cast<size_t>(m_Count);
        size_t n = policy == eraseShrinkHalf ? 2 * c : c * 5 / 4;
        size_t count = hash_set_detail::BucketCountFor(n);
        if (count < bucket_count())
            rebuild(count);
    }

    // Moves every element, by its bytes, into a new array of newCount buckets.
    void rebuild(size_t newCount)
    {
        bucket* fresh =
            static_cast<bucket*>(AllocateWithLabel(newCount * kBucketSize, kBucketAlignment, m_Label,
                                                   kAllocateOptionNone, "Runtime/Core/Containers/hash_set", __LINE__));
        for (size_t i = 0; i < newCount; ++i)
            fresh[i].word = hash_set_detail::kEmptyHash;
        const uint32_t newMask = static_cast<uint32_t>((newCount - 1) * kUnit);
        if (!is_shared_empty())
        {
            size_t oldCount = bucket_count();
            for (size_t i = 0; i < oldCount; ++i)
            {
                const bucket& old = m_Buckets[i];
                if (old.word >= hash_set_detail::kDeletedHash)
                    continue;
                uint32_t p = old.word & newMask;
                for (uint32_t k = 1;; ++k)
                {
                    bucket* b = at_offset(fresh, p);
                    if (b->word == hash_set_detail::kEmptyHash)
                    {
                        std::memcpy(static_cast<void*>(b), static_cast<const void*>(&old), kBucketSize);
                        break;
                    }
                    p = (p + k * kUnit) & newMask;
                }
            }
            DeallocateWithLabel(m_Buckets, m_Label, "Runtime/Core/Containers/hash_set", __LINE__);
        }
        m_Buckets = fresh;
        m_Mask = newMask;
        m_Slack = static_cast<int32_t>(newCount * 2 / 3) - m_Count;
    }

    // Same bucket count and positions as other, elements copied under this table's label.
    void copy_from(const hash_table& other)
    {
        if (other.is_shared_empty())
            return;
        size_t n = other.bucket_count();
        bucket* fresh =
            static_cast<bucket*>(AllocateWithLabel(n * kBucketSize, kBucketAlignment, m_Label, kAllocateOptionNone,
                                                   "Runtime/Core/Containers/hash_set", __LINE__));
        for (size_t i = 0; i < n; ++i)
        {
            const bucket& source = other.m_Buckets[i];
            fresh[i].word = source.word;
            if (source.word < hash_set_detail::kDeletedHash)
                TTraits::construct(fresh[i].storage, m_Label, *source.value());
        }
        m_Buckets = fresh;
        m_Mask = other.m_Mask;
        m_Count = other.m_Count;
        m_Slack = other.m_Slack;
    }

    void take_buckets(hash_table& other)
    {
        if (other.is_shared_empty())
            return;
        m_Buckets = other.m_Buckets;
        m_Mask = other.m_Mask;
        m_Count = other.m_Count;
        m_Slack = other.m_Slack;
        if (other.m_Label.root != m_Label.root)
            AttachAllocationToOwner(m_Buckets, m_Label, m_Label.root);
        other.m_Buckets = shared_empty();
        other.m_Mask = 0;
        other.m_Count = 0;
        other.m_Slack = 0;
    }

    // Destroys the elements, frees the buckets and returns to the shared empty block.
    void release()
    {
        if (is_shared_empty())
            return;
        if constexpr (!std::is_trivially_destructible_v<value_type>)
        {
            size_t n = bucket_count();
            for (size_t i = 0; i < n; ++i)
            {
                if (m_Buckets[i].word < hash_set_detail::kDeletedHash)
                    m_Buckets[i].value()->~value_type();
            }
        }
        DeallocateWithLabel(m_Buckets, m_Label, "Runtime/Core/Containers/hash_set", __LINE__);
        m_Buckets = shared_empty();
        m_Mask = 0;
        m_Count = 0;
        m_Slack = 0;
    }

    bucket* m_Buckets;
    uint32_t m_Mask; // (bucket count − 1) × kUnit; 0 for the shared empty block
    int32_t m_Count;
    [[no_unique_address]] THash m_Hash;
    [[no_unique_address]] TEqual m_Equal;
    int32_t m_Slack; // never-used buckets that may still be taken before a rebuild
    MemLabelId m_Label;
};
} // namespace core
