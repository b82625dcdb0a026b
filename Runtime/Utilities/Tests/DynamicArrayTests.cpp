#include "Runtime/Utilities/DynamicArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
// Counts live instances, so that tests see every construction and destruction.
struct Counted
{
    static inline int s_Live = 0;
    int value;
    Counted() : value(0) { ++s_Live; }
    Counted(int v) : value(v) { ++s_Live; }
    Counted(const Counted& o) : value(o.value) { ++s_Live; }
    ~Counted() { --s_Live; }
    Counted& operator=(const Counted&) = default;
};

template<typename T>
std::vector<int> Values(const dynamic_array<T>& a)
{
    std::vector<int> v;
    for (const T& e : a)
        v.push_back(static_cast<int>(e));
    return v;
}

std::vector<std::string> Texts(const dynamic_array<core::string>& a)
{
    std::vector<std::string> v;
    for (const core::string& s : a)
        v.emplace_back(s.c_str(), s.size());
    return v;
}

dynamic_array<core::string> MakeStrings(std::initializer_list<const char*> texts, size_t capacity)
{
    dynamic_array<core::string> a(kMemFile);
    a.reserve(capacity);
    for (const char* t : texts)
        a.emplace_back(t);
    return a;
}
} // namespace

TEST(DynamicArray, DefaultConstructedIsEmptyWithDynamicArrayLabel)
{
    dynamic_array<int> a;
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_TRUE(a.owns_data());
    EXPECT_EQ(a.get_memory_label(), ApplyCurrentMemoryOwner(kMemDynamicArray));
    EXPECT_EQ(sizeof(dynamic_array<int>), 40u);
}

TEST(DynamicArray, AppendsDoubleTheCapacityFromOne)
{
    dynamic_array<int> a;
    const size_t expected[] = {1, 2, 4, 4, 8};
    for (int i = 0; i < 5; ++i)
    {
        a.push_back(i);
        EXPECT_EQ(a.capacity(), expected[i]) << "after element " << i;
    }
    EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DynamicArray, ExactSizingOperations)
{
    dynamic_array<int> a;
    a.resize_initialized(10);
    EXPECT_EQ(a.capacity(), 10u);
    EXPECT_EQ(Values(a), std::vector<int>(10, 0));

    dynamic_array<int> b;
    b.reserve(7);
    EXPECT_EQ(b.capacity(), 7u);
    const int source[] = {1, 2, 3};
    b.assign(source, source + 3);
    EXPECT_EQ(b.capacity(), 7u);

    dynamic_array<int> c(5, 9);
    EXPECT_EQ(c.capacity(), 5u);
    EXPECT_EQ(Values(c), std::vector<int>(5, 9));
}

TEST(DynamicArray, InsertGrowsByDoublingOrToTheNeed)
{
    dynamic_array<int> a;
    a.reserve(4);
    for (int i = 0; i < 4; ++i)
        a.push_back(i);
    const int more[] = {7, 8, 9};
    int* first = a.insert(a.begin() + 1, more, more + 3);
    EXPECT_EQ(a.capacity(), 8u);
    EXPECT_EQ(*first, 7);
    EXPECT_EQ(Values(a), (std::vector<int>{0, 7, 8, 9, 1, 2, 3}));

    const int many[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    a.insert(a.end(), many, many + 20);
    EXPECT_EQ(a.capacity(), 27u);
}

TEST(DynamicArray, ExternalMemoryIsCopiedOnGrowthAndNeverFreed)
{
    int external[4] = {1, 2, 3, 4};
    {
        dynamic_array<int> a;
        a.assign_external(external, external + 4);
        EXPECT_FALSE(a.owns_data());
        EXPECT_EQ(a.capacity(), 4u);
        a[0] = 10; // borrowed elements are writable
        a.push_back(5);
        EXPECT_TRUE(a.owns_data());
        EXPECT_EQ(a.capacity(), 8u);
        EXPECT_EQ(Values(a), (std::vector<int>{10, 2, 3, 4, 5}));
        a[1] = 20;
    }
    EXPECT_EQ(external[0], 10);
    EXPECT_EQ(external[1], 2);
}

TEST(DynamicArray, MovesHandOverOwnedBuffersAndShareExternalOnes)
{
    int external[2] = {1, 2};
    dynamic_array<int> wrapped;
    wrapped.assign_external(external, external + 2);
    dynamic_array<int> moved(std::move(wrapped));
    EXPECT_EQ(moved.data(), external);
    EXPECT_EQ(wrapped.data(), external);
    EXPECT_EQ(wrapped.size(), 2u);
    EXPECT_FALSE(wrapped.owns_data());

    dynamic_array<int> owned(3, 1);
    int* block = owned.data();
    dynamic_array<int> target(std::move(owned));
    EXPECT_EQ(target.data(), block);
    EXPECT_EQ(owned.data(), nullptr);
    EXPECT_EQ(owned.size(), 0u);
    EXPECT_EQ(owned.capacity(), 0u);

    dynamic_array<int> other(kMemFile);
    other = std::move(target); // different label identifiers: copied, this label kept
    EXPECT_NE(other.data(), block);
    EXPECT_EQ(Values(other), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(other.get_memory_label().identifier, kMemFileId);
}

TEST(DynamicArray, AssignFromItsOwnBufferIsReportedAndStillCorrect)
{
    LoggedMessages log;
    dynamic_array<int> a;
    for (int i = 0; i < 6; ++i)
        a.push_back(i);
    a.assign(a.begin() + 2, a.begin() + 5);
    EXPECT_TRUE(log.Contains("dynamic_array: assign data may not be data from the dynamic_array itself."));
    EXPECT_EQ(Values(a), (std::vector<int>{2, 3, 4}));

    dynamic_array<core::string> s = MakeStrings({"zero", "one", "two and a long text beyond the embedded size"}, 3);
    s.assign(s.begin() + 1, s.end());
    EXPECT_EQ(Texts(s), (std::vector<std::string>{"one", "two and a long text beyond the embedded size"}));
}

TEST(DynamicArray, InsertFromItsOwnBufferCopiesBeforeTheBufferMoves)
{
    struct Case
    {
        size_t at;
        size_t first;
        size_t last;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, 1, 3, {"b", "c long enough to live on the heap", "a", "b", "c long enough to live on the heap"}},
        {3, 0, 3, {"a", "b", "c long enough to live on the heap", "a", "b", "c long enough to live on the heap"}},
        {1, 2, 3, {"a", "c long enough to live on the heap", "b", "c long enough to live on the heap"}},
    };
    for (const Case& c : cases)
    {
        LoggedMessages log;
        // Full to capacity, so that the insert must move the buffer the source lies in.
        dynamic_array<core::string> a = MakeStrings({"a", "b", "c long enough to live on the heap"}, 3);
        a.insert(a.begin() + c.at, a.begin() + c.first, a.begin() + c.last);
        EXPECT_EQ(Texts(a), c.expected);
        EXPECT_TRUE(log.Contains("dynamic_array: insert data may not be data from the dynamic_array itself."));
        for (const core::string& s : a)
            EXPECT_EQ(s.get_memory_label().identifier, kMemFileId);
    }

    dynamic_array<int> ints;
    ints.reserve(4);
    for (int i = 1; i <= 4; ++i)
        ints.push_back(i);
    ints.insert(ints.begin() + 2, ints.begin(), ints.end());
    EXPECT_EQ(Values(ints), (std::vector<int>{1, 2, 1, 2, 3, 4, 3, 4}));
}

TEST(DynamicArray, AppendingItsOwnElementSurvivesGrowth)
{
    dynamic_array<core::string> a = MakeStrings({"a text long enough to be on the heap"}, 1);
    a.push_back(a[0]);
    a.push_back(a.back());
    EXPECT_EQ(Texts(a), std::vector<std::string>(3, "a text long enough to be on the heap"));
    a.insert(a.begin(), a[2]);
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], "a text long enough to be on the heap");
}

TEST(DynamicArray, ReversedAndMisplacedRangesAreReportedAndChangeNothing)
{
    LoggedMessages log;
    dynamic_array<int> a(3, 1);
    const int source[] = {5, 6};
    a.assign(source + 2, source);
    a.insert(a.begin(), source + 2, source);
    a.insert(a.end() + 1, source, source + 2);
    EXPECT_EQ(Values(a), (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(log.Contains("'begin <= end'"));
    EXPECT_TRUE(log.Contains("'input_begin <= input_end'"));
    EXPECT_TRUE(log.Contains("'insert_before <= end()'"));
}

TEST(DynamicArray, CapacityOverflowIsReportedAndChangesNothing)
{
    LoggedMessages log;
    struct Case
    {
        const char* operation;
        size_t count;
    };
    // Counts whose byte size wraps around, and one above the largest signed value.
    const Case cases[] = {
        {"resize_uninitialized", SIZE_MAX / 8 + 2},
        {"resize_initialized", SIZE_MAX / 4},
        {"reserve", (SIZE_MAX >> 1) + 1},
        {"constructor", SIZE_MAX / 8 + 1},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        dynamic_array<uint64_t> a;
        a.push_back(42);
        uint64_t* before = a.data();
        std::string op = c.operation;
        if (op == "resize_uninitialized")
            a.resize_uninitialized(c.count);
        else if (op == "resize_initialized")
            a.resize_initialized(c.count);
        else if (op == "reserve")
            a.reserve(c.count);
        else
        {
            dynamic_array<uint64_t> b(c.count);
            EXPECT_EQ(b.data(), nullptr);
            EXPECT_EQ(b.capacity(), 0u);
        }
        EXPECT_TRUE(log.Contains("Dynamic array capacity overflow: 0x")) << c.operation;
        EXPECT_EQ(a.size(), 1u) << c.operation;
        EXPECT_EQ(a.capacity(), 1u) << c.operation;
        EXPECT_EQ(a.data(), before) << c.operation;
        EXPECT_EQ(a[0], 42u);
    }

    dynamic_array<char> bytes;
    bytes.reserve(static_cast<size_t>(INT64_MAX) + 1);
    EXPECT_TRUE(log.Contains("Dynamic array capacity overflow: 0x8000000000000000"));
    EXPECT_EQ(bytes.capacity(), 0u);
}

TEST(DynamicArray, SetMemoryLabelOnlyWithoutBuffer)
{
    LoggedMessages log;
    dynamic_array<int> a;
    a.set_memory_label(kMemFile);
    EXPECT_EQ(a.get_memory_label(), ApplyCurrentMemoryOwner(kMemFile));
    a.push_back(1);
    a.set_memory_label(kMemAudio);
    EXPECT_TRUE(log.Contains("'data() == NULL'"));
    EXPECT_EQ(a.get_memory_label().identifier, kMemFileId);
}

TEST(DynamicArray, ElementsThatHoldALabelTakeTheArrays)
{
    dynamic_array<core::string> a(kMemFile);
    a.push_back(core::string("pushed"));
    a.emplace_back("emplaced");
    a.resize_initialized(3);
    for (const core::string& s : a)
        EXPECT_EQ(s.get_memory_label().identifier, kMemFileId);

    dynamic_array<core::string> copy(a, kMemAudio);
    EXPECT_EQ(Texts(copy), (std::vector<std::string>{"pushed", "emplaced", ""}));
    for (const core::string& s : copy)
        EXPECT_EQ(s.get_memory_label().identifier, kMemAudioId);

    dynamic_array<dynamic_array<int>> nested(kMemFile);
    nested.emplace_back();
    EXPECT_EQ(nested[0].get_memory_label().identifier, kMemFileId);
}

TEST(DynamicArray, EveryElementIsDestroyedOnce)
{
    ASSERT_EQ(Counted::s_Live, 0);
    {
        dynamic_array<Counted> a;
        for (int i = 0; i < 10; ++i)
            a.emplace_back(i);
        EXPECT_EQ(Counted::s_Live, 10);
        a.erase(a.begin() + 2, a.begin() + 5);
        EXPECT_EQ(Counted::s_Live, 7);
        EXPECT_EQ(a[2].value, 5);
        a.erase(a.begin());
        a.pop_back();
        EXPECT_EQ(Counted::s_Live, 5);
        a.resize_initialized(2);
        EXPECT_EQ(Counted::s_Live, 2);
        dynamic_array<Counted> b(a);
        EXPECT_EQ(Counted::s_Live, 4);
        b.clear_dealloc();
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(Counted::s_Live, 2);
    }
    EXPECT_EQ(Counted::s_Live, 0);
}

TEST(DynamicArray, SwapExchangesBuffersAndLabels)
{
    dynamic_array<int> a(kMemFile);
    a.push_back(1);
    dynamic_array<int> b(kMemAudio);
    b.push_back(2);
    b.push_back(3);
    a.swap(b);
    EXPECT_EQ(Values(a), (std::vector<int>{2, 3}));
    EXPECT_EQ(a.get_memory_label().identifier, kMemAudioId);
    EXPECT_EQ(Values(b), (std::vector<int>{1}));
    EXPECT_EQ(b.get_memory_label().identifier, kMemFileId);
}
