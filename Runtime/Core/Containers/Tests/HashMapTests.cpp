#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/HashSet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

namespace
{
struct Object
{
    int id;
};

// Counts live instances, so that tests see every construction and destruction.
struct Counted
{
    static inline int s_Live = 0;
    int value;
    Counted() : value(0) { ++s_Live; }
    Counted(int v) : value(v) { ++s_Live; }
    Counted(const Counted& o) : value(o.value) { ++s_Live; }
    ~Counted() { --s_Live; }
};
} // namespace

TEST(HashMap, SubscriptAddsValueInitialisedValues)
{
    core::hash_map<int, Object*> objects;
    EXPECT_EQ(objects[5], nullptr);
    EXPECT_EQ(objects.size(), 1u);
    Object o{5};
    objects[5] = &o;
    EXPECT_EQ(objects.find(5)->second, &o);

    core::hash_map<int, int> counts;
    ++counts[3];
    ++counts[3];
    EXPECT_EQ(counts[3], 2);
    EXPECT_EQ(counts[4], 0);

    core::hash_map<core::string, core::string> names(kMemFile);
    core::string& value = names[core::string("key")];
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(value.get_memory_label().identifier, kMemFileId);
    EXPECT_EQ(names.begin()->first.get_memory_label().identifier, kMemFileId);
}

TEST(HashMap, InsertKeepsThePresentValue)
{
    core::hash_map<int, int> map;
    EXPECT_TRUE(map.insert(1, 10).second);
    auto r = map.insert(1, 20);
    EXPECT_FALSE(r.second);
    EXPECT_EQ(r.first->second, 10);
    EXPECT_TRUE(map.insert(std::make_pair(2, 30)).second);
    EXPECT_FALSE(map.insert({2, 40}).second);
    EXPECT_EQ(map[2], 30);
}

TEST(HashMap, StringKeysAndValuesCarryTheTableLabel)
{
    core::hash_map<core::string, core::string> map(kMemFile);
    for (int i = 0; i < 200; ++i)
    {
        std::string key = "Assets/Folder/Asset number " + std::to_string(i) + ".asset";
        map.insert(core::string(key.c_str(), kMemTempAlloc), core::string("value"));
    }
    EXPECT_EQ(map.size(), 200u);
    for (const auto& entry : map)
    {
        EXPECT_EQ(entry.first.get_memory_label().identifier, kMemFileId);
        EXPECT_EQ(entry.second.get_memory_label().identifier, kMemFileId);
    }
    EXPECT_EQ(map.find(core::string("Assets/Folder/Asset number 17.asset"))->second, "value");
    EXPECT_TRUE(map.find(core::string("Assets/Folder/Asset number 200.asset")) == map.end());

    core::hash_map<core::string, core::string> copy(map);
    EXPECT_TRUE(copy == map);
    copy[core::string("Assets/Folder/Asset number 3.asset")] = "changed";
    EXPECT_FALSE(copy == map);
}

TEST(HashMap, EveryValueIsDestroyedOnce)
{
    ASSERT_EQ(Counted::s_Live, 0);
    {
        core::hash_map<int, Counted> map;
        for (int i = 0; i < 500; ++i)
            map.insert(i, Counted(i));
        EXPECT_EQ(Counted::s_Live, 500);
        for (int i = 0; i < 250; ++i)
            map.erase(i);
        EXPECT_EQ(Counted::s_Live, 250);
        core::hash_map<int, Counted> copy = map;
        EXPECT_EQ(Counted::s_Live, 500);
        copy.clear();
        EXPECT_EQ(Counted::s_Live, 250);
        copy[1].value = 7;
        EXPECT_EQ(Counted::s_Live, 251);
        map = std::move(copy);
        EXPECT_EQ(Counted::s_Live, 1);
    }
    EXPECT_EQ(Counted::s_Live, 0);
}

TEST(HashMap, AgreesWithTheStandardMapUnderRandomUse)
{
    std::mt19937 random(777);
    core::hash_map<int, int> map;
    std::unordered_map<int, int> reference;
    for (int step = 0; step < 100000; ++step)
    {
        int key = static_cast<int>(random() % 3000);
        switch (random() % 4)
        {
        case 0:
            EXPECT_EQ(map.erase(key, (step & 1) ? core::eraseShrinkHalf : core::eraseNoShrink), reference.erase(key));
            break;
        case 1:
            map[key] = step;
            reference[key] = step;
            break;
        default:
        {
            auto it = map.find(key);
            auto ref = reference.find(key);
            ASSERT_EQ(it == map.end(), ref == reference.end());
            if (ref != reference.end())
            {
                EXPECT_EQ(it->second, ref->second);
            }
        }
        }
    }
    EXPECT_EQ(map.size(), reference.size());
    for (const auto& entry : map)
        EXPECT_EQ(reference.at(entry.first), entry.second);
}

TEST(HashMap, SwapAndMoveHandOverTheBuckets)
{
    core::hash_map<int, int> a(kMemFile);
    a[1] = 1;
    core::hash_map<int, int> b(kMemAudio);
    b[2] = 2;
    b[3] = 3;
    a.swap(b);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.get_memory_label().identifier, kMemAudioId);
    EXPECT_EQ(b[1], 1);

    core::hash_map<int, int> c(std::move(a));
    EXPECT_EQ(c.size(), 2u);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.bucket_count(), 0u);
    a[9] = 9; // a moved-from table is an empty table
    EXPECT_EQ(a[9], 9);
}

TEST(HashMap, ArgumentsFromTheTableItselfSurviveARebuild)
{
    // 42 elements fill the first 64 buckets: the next new key rebuilds the table.
    core::hash_map<int, core::string> texts;
    for (int i = 0; i < 42; ++i)
        texts[i] = "a text long enough to live in a heap block";
    EXPECT_TRUE(texts.insert(100, texts[7]).second);
    EXPECT_EQ(texts.bucket_count(), 128u);
    EXPECT_EQ(texts[100], "a text long enough to live in a heap block");

    core::hash_map<int, int> links;
    for (int i = 0; i < 42; ++i)
        links[i] = 1000 + i;
    links[links[3]] = 5; // the key is a value stored in the table
    EXPECT_EQ(links.bucket_count(), 128u);
    EXPECT_EQ(links[1003], 5);

    core::hash_set<core::string> names;
    names.insert(core::string("only"));
    names.insert(*names.begin());
    EXPECT_EQ(names.size(), 1u);
}
