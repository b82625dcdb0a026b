#include "Runtime/Core/Containers/HashSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
// Opens the table's layout and slack to the tests.
template<typename TTable>
struct Inspect : TTable
{
    using TTable::TTable;
    static constexpr size_t kBucketBytes = TTable::kBucketSize;
    static constexpr uint32_t kUnitBytes = TTable::kUnit;
    int32_t slack() const { return this->m_Slack; }
};

// A hash that ignores the key, so that tests choose the hash word.
template<uint32_t kHash>
struct FixedHash
{
    uint32_t operator()(int) const { return kHash; }
};

// The integer hash exactly as its published six steps read, the first one folded.
uint32_t ReferenceIntegerHash(uint32_t key)
{
    uint32_t h = key * 4097u + 0x7ED55D16u;
    h = (h ^ 0xC761C23Cu) ^ (h >> 19);
    h = (h + 0x165667B1u) + (h << 5);
    h = (h + 0xD3A2646Cu) ^ (h << 9);
    h = (h + 0xFD7046C5u) + (h << 3);
    h = (h ^ 0xB55A4F09u) ^ (h >> 16);
    return h;
}

struct Record88
{
    void* words[11];
};
} // namespace

TEST(HashSet, BucketLayoutOfTheInstancesInUse)
{
    struct Case
    {
        size_t bucket;
        uint32_t unit;
    };
    const Case actual[] = {
        {Inspect<core::hash_set<int>>::kBucketBytes, Inspect<core::hash_set<int>>::kUnitBytes},
        {Inspect<core::hash_map<int, int>>::kBucketBytes, Inspect<core::hash_map<int, int>>::kUnitBytes},
        {Inspect<core::hash_set<uint64_t>>::kBucketBytes, Inspect<core::hash_set<uint64_t>>::kUnitBytes},
        {Inspect<core::hash_map<int, void*>>::kBucketBytes, Inspect<core::hash_map<int, void*>>::kUnitBytes},
        {Inspect<core::hash_map<core::string, core::string>>::kBucketBytes,
         Inspect<core::hash_map<core::string, core::string>>::kUnitBytes},
        {Inspect<core::hash_set<Record88>>::kBucketBytes, Inspect<core::hash_set<Record88>>::kUnitBytes},
    };
    const Case expected[] = {{8, 8}, {12, 4}, {16, 16}, {24, 8}, {104, 8}, {96, 32}};
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(actual[i].bucket, expected[i].bucket) << i;
        EXPECT_EQ(actual[i].unit, expected[i].unit) << i;
    }
}

TEST(HashSet, EmptyTableSharesTheStaticBlock)
{
    core::hash_set<int> set;
    EXPECT_EQ(set.bucket_count(), 0u);
    EXPECT_TRUE(set.find(7) == set.end());
    EXPECT_TRUE(set.begin() == set.end());
    EXPECT_EQ(set.erase(7), 0u);
    set.clear();
    EXPECT_EQ(set.bucket_count(), 0u);
    EXPECT_EQ(set.get_memory_label(), ApplyCurrentMemoryOwner(kMemHashMap));

    core::hash_set<int> other;
    EXPECT_TRUE(set == other);
}

TEST(HashSet, GrowsAtTwoThirdsLoad)
{
    Inspect<core::hash_set<int>> set;
    for (int i = 0; i < 42; ++i)
        EXPECT_TRUE(set.insert(i * 7).second);
    EXPECT_EQ(set.bucket_count(), 64u);
    EXPECT_EQ(set.slack(), 0);
    set.insert(1000);
    EXPECT_EQ(set.bucket_count(), 128u);
    EXPECT_EQ(set.slack(), 85 - 43);
    for (int i = 0; i < 42; ++i)
        EXPECT_TRUE(set.contains(i * 7));
}

TEST(HashSet, InsertingAPresentKeyChangesNothing)
{
    Inspect<core::hash_set<int>> set;
    for (int i = 0; i < 42; ++i)
        set.insert(i);
    ASSERT_EQ(set.slack(), 0);
    auto r = set.insert(17);
    EXPECT_FALSE(r.second);
    EXPECT_EQ(*r.first, 17);
    EXPECT_EQ(set.size(), 42u);
    EXPECT_EQ(set.slack(), 0);
    EXPECT_EQ(set.bucket_count(), 64u); // no rebuild for a key that is already there
}

TEST(HashSet, RebuildPurgesDeletedBucketsAtTheSameOrHalfSize)
{
    struct Case
    {
        int erased; // of 43 elements in 128 buckets
        size_t bucketsAfter;
    };
    const Case cases[] = {
        {20, 128}, // 23 left: more than a sixth of the buckets live, same size
        {22, 64},  // 21 left: at most a sixth live, half the size
        {0, 256},  // nothing deleted: double
    };
    for (const Case& c : cases)
    {
        Inspect<core::hash_set<int>> set;
        for (int i = 0; i < 43; ++i)
            set.insert(i);
        ASSERT_EQ(set.bucket_count(), 128u);
        for (int i = 0; i < c.erased; ++i)
            set.erase(i);
        int key = 1000;
        for (int guard = 0; set.slack() > 0 && guard < 100000; ++guard, ++key)
        {
            set.insert(key);
            if (c.erased != 0)
                set.erase(key);
        }
        ASSERT_EQ(set.slack(), 0);
        size_t countBefore = set.size();
        set.insert(key);
        EXPECT_EQ(set.bucket_count(), c.bucketsAfter) << c.erased;
        EXPECT_EQ(set.slack(), static_cast<int32_t>(c.bucketsAfter * 2 / 3 - countBefore - 1)) << c.erased;
        for (int i = c.erased; i < 43; ++i)
            EXPECT_TRUE(set.contains(i));
        EXPECT_TRUE(set.contains(key));
    }
}

TEST(HashSet, HashWordsOfAnyValueAreFound)
{
    // The low two bits are cleared, so even hashes that read as the empty and deleted
    // markers stay live.
    core::hash_set<int, FixedHash<0xFFFFFFFFu>> empty;
    core::hash_set<int, FixedHash<0xFFFFFFFEu>> deleted;
    core::hash_set<int, FixedHash<0x12345677u>> lowBits;
    for (int i = 0; i < 5; ++i)
    {
        empty.insert(i);
        deleted.insert(i);
        lowBits.insert(i);
    }
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(empty.contains(i));
        EXPECT_TRUE(deleted.contains(i));
        EXPECT_TRUE(lowBits.contains(i));
    }
    EXPECT_FALSE(lowBits.contains(5));
    lowBits.erase(2);
    EXPECT_FALSE(lowBits.contains(2));
    EXPECT_TRUE(lowBits.contains(3));
}

TEST(HashSet, ReserveShrinkAndErasePolicies)
{
    struct Case
    {
        size_t reserved;
        size_t buckets;
    };
    const Case reserves[] = {{0, 64}, {42, 64}, {43, 128}, {1000, 2048}};
    for (const Case& c : reserves)
    {
        core::hash_set<int> set;
        set.reserve(c.reserved);
        EXPECT_EQ(set.bucket_count(), c.buckets) << c.reserved;
    }

    core::hash_set<int> set;
    for (int i = 0; i < 1000; ++i)
        set.insert(i);
    EXPECT_EQ(set.bucket_count(), 2048u);
    for (int i = 0; i < 900; ++i)
        set.erase(i);
    EXPECT_EQ(set.bucket_count(), 2048u);  // plain erases never shrink
    set.erase(900, core::eraseShrinkHalf); // 99 left: B(198) = 512
    EXPECT_EQ(set.bucket_count(), 512u);
    set.erase(901, core::eraseShrinkAggressive); // 98 left: B(122) = 256
    EXPECT_EQ(set.bucket_count(), 256u);
    for (int i = 902; i < 958; ++i)
        set.erase(i);
    EXPECT_EQ(set.size(), 42u);
    set.shrink_to_fit(); // B(43) keeps room for one more
    EXPECT_EQ(set.bucket_count(), 128u);
    set.erase(958);
    set.shrink_to_fit();
    EXPECT_EQ(set.bucket_count(), 64u);
    for (int i = 959; i < 1000; ++i)
        EXPECT_TRUE(set.contains(i));

    LoggedMessages log;
    set.reserve(SIZE_MAX / 2);
    EXPECT_TRUE(log.Contains("exceed the largest table"));
    EXPECT_EQ(set.bucket_count(), 64u);
}

TEST(HashSet, AgreesWithTheStandardSetUnderRandomUse)
{
    std::mt19937 random(12345);
    core::hash_set<uint32_t> set;
    std::unordered_set<uint32_t> reference;
    for (int step = 0; step < 200000; ++step)
    {
        uint32_t key = random() % 5000;
        if (random() % 3 == 0)
            EXPECT_EQ(set.erase(key), reference.erase(key));
        else
            EXPECT_EQ(set.insert(key).second, reference.insert(key).second);
    }
    EXPECT_EQ(set.size(), reference.size());
    size_t visited = 0;
    for (uint32_t key : set)
    {
        EXPECT_EQ(reference.count(key), 1u);
        ++visited;
    }
    EXPECT_EQ(visited, reference.size());
}

TEST(HashSet, CopiesTakeTheirOwnLabel)
{
    core::hash_set<core::string> set(kMemFile);
    set.insert(core::string("alpha"));
    set.insert(core::string("a text long enough for a heap block"));
    core::hash_set<core::string> copy(set, kMemAudio);
    EXPECT_TRUE(copy == set);
    for (const core::string& s : copy)
        EXPECT_EQ(s.get_memory_label().identifier, kMemAudioId);
    for (const core::string& s : set)
        EXPECT_EQ(s.get_memory_label().identifier, kMemFileId);
    copy.erase(core::string("alpha"));
    EXPECT_FALSE(copy == set);

    core::hash_set<core::string> moved(std::move(copy));
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_EQ(copy.bucket_count(), 0u);
}

TEST(HashFunctions, IntegerAndStringHashes)
{
    const uint32_t keys[] = {0, 1, 42, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 123456789};
    for (uint32_t key : keys)
    {
        EXPECT_EQ(core::HashInteger32(key), ReferenceIntegerHash(key)) << key;
        EXPECT_EQ(core::hash<int>()(static_cast<int>(key)), ReferenceIntegerHash(key));
    }
    const uint64_t wide = 0x0123456789ABCDEFull;
    EXPECT_EQ(core::hash<uint64_t>()(wide), ReferenceIntegerHash(0x89ABCDEFu) ^ ReferenceIntegerHash(0x01234567u));

    const char* texts[] = {"", "a", "Assets/Textures/stone.png"};
    for (const char* text : texts)
    {
        uint32_t expected = XXH32(text, std::strlen(text), 0x8F37154Bu);
        EXPECT_EQ(core::hash<core::string>()(core::string(text)), expected) << text;
        EXPECT_EQ(core::hash<core::string_ref>()(core::string_ref(text)), expected) << text;
    }
}
