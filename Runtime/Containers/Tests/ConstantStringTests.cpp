#include "Runtime/Containers/ConstantString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/DynamicArray.h"

namespace
{
class ConstantStringTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterRuntimeInitializeAndCleanup::ExecuteInitializations(); }

    static int32_t RefCount(const ConstantString& s)
    {
        const ConstantStringHeader* header =
            reinterpret_cast<const ConstantStringHeader*>(s.c_str() - sizeof(ConstantStringHeader));
        return header->refCount.load();
    }
};

TEST_F(ConstantStringTest, Default_IsTheEmptyCommonString)
{
    ConstantString s;
    EXPECT_EQ(CommonStringEmpty, s.c_str());
    EXPECT_EQ(kCommonStringBuffer + 1152, s.c_str());
    EXPECT_FALSE(s.owns_string());
}

TEST_F(ConstantStringTest, CommonText_PointsIntoTheBufferWhateverTheLabel)
{
    ConstantString s;
    s.assign("int");
    EXPECT_EQ(CommonString(int), s.c_str());
    EXPECT_EQ(222, s.c_str() - kCommonStringBuffer);
    EXPECT_FALSE(s.owns_string());
    s.assign("SInt8", kMemDefault);
    EXPECT_EQ(821, s.c_str() - kCommonStringBuffer);
    EXPECT_FALSE(s.owns_string());
    s.assign("m_Namexyz", 6, kMemString);
    EXPECT_EQ(CommonString(m_Name), s.c_str());
}

TEST_F(ConstantStringTest, OtherText_IsOneSharedBlock)
{
    ConstantString a;
    a.assign("MyConstantString");
    EXPECT_TRUE(a.owns_string());
    EXPECT_STREQ("MyConstantString", a.c_str());
    EXPECT_TRUE(a == "MyConstantString");
    EXPECT_EQ(1, RefCount(a));
    {
        ConstantString b(a);
        EXPECT_EQ(a.c_str(), b.c_str());
        EXPECT_EQ(2, RefCount(a));
        ConstantString c;
        c = b;
        EXPECT_EQ(3, RefCount(a));
    }
    EXPECT_EQ(1, RefCount(a));
    EXPECT_EQ(0, reinterpret_cast<uintptr_t>(a.c_str()) % 8);
}

// Common names cost no memory; any other name is one block counted under the string label, and
// the last release gives it back.
TEST_F(ConstantStringTest, OwnedBlocks_AreCountedUnderTheStringLabelUntilTheLastRelease)
{
    const size_t before = GetMemoryManager().GetAllocatedMemory(kMemString);
    {
        ConstantString common;
        common.assign("int");
        common.assign("SInt8", kMemDefault);
        EXPECT_EQ(before, GetMemoryManager().GetAllocatedMemory(kMemString));

        ConstantString a;
        a.assign("MyConstantString");
        const size_t withBlock = GetMemoryManager().GetAllocatedMemory(kMemString);
        EXPECT_GT(withBlock, before);
        EXPECT_TRUE(a.owns_string());
        ConstantString b;
        b = a;
        EXPECT_EQ(a.c_str(), b.c_str());
        EXPECT_EQ(2, RefCount(b));
        EXPECT_EQ(withBlock, GetMemoryManager().GetAllocatedMemory(kMemString));
        a.cleanup();
        EXPECT_EQ(nullptr, a.c_str());
        EXPECT_FALSE(a.owns_string());
        EXPECT_EQ(withBlock, GetMemoryManager().GetAllocatedMemory(kMemString));
        EXPECT_STREQ("MyConstantString", b.c_str());
    }
    EXPECT_EQ(before, GetMemoryManager().GetAllocatedMemory(kMemString));
}

TEST_F(ConstantStringTest, NullText_GivesAnOwnedEmptyString)
{
    ConstantString s;
    s.assign(nullptr, 0, kMemString);
    EXPECT_TRUE(s.owns_string());
    EXPECT_STREQ("", s.c_str());
}

TEST_F(ConstantStringTest, TextOfLength_IsCopiedWithoutItsRest)
{
    const char text[] = {'a', 'b', 'c', 'd'};
    ConstantString s;
    s.assign(text, 3, kMemString);
    EXPECT_STREQ("abc", s.c_str());
}

TEST_F(ConstantStringTest, SelfAssignment_KeepsTheValue)
{
    ConstantString s;
    s.assign("NotACommonName");
    ConstantString& same = s;
    s = same;
    EXPECT_STREQ("NotACommonName", s.c_str());
    EXPECT_EQ(1, RefCount(s));

    // Assigning from its own characters reads them before releasing them.
    s.assign(s.c_str());
    EXPECT_STREQ("NotACommonName", s.c_str());
    EXPECT_EQ(1, RefCount(s));
}

TEST_F(ConstantStringTest, CreateEmpty_ReleasesTheValue)
{
    ConstantString a;
    a.assign("SomeFieldName");
    ConstantString b(a);
    b.create_empty();
    EXPECT_EQ(CommonStringEmpty, b.c_str());
    EXPECT_EQ(1, RefCount(a));
}

TEST_F(ConstantStringTest, Equality_ComparesCommonNamesByAddress)
{
    ConstantString size;
    size.assign("size");
    char outside[] = "size";
    EXPECT_TRUE(size == outside);
    EXPECT_TRUE(size == CommonString(size));
    EXPECT_FALSE(size == CommonString(int));
    ConstantString owned;
    owned.assign("Different");
    ConstantString same;
    same.assign("Different");
    EXPECT_NE(owned.c_str(), same.c_str());
    EXPECT_TRUE(owned == same);
    EXPECT_FALSE(owned == size);
}

TEST_F(ConstantStringTest, DynamicArray_FillsNewElementsWithTheEmptyString)
{
    dynamic_array<ConstantString> names(kMemTempAlloc);
    names.resize_initialized(3);
    for (const ConstantString& name : names)
        EXPECT_EQ(CommonStringEmpty, name.c_str());
    names[1].assign("FieldNameNotCommon");
    names.push_back(names[1]);
    EXPECT_EQ(names[1].c_str(), names[3].c_str());
    names.resize_initialized(1);
    EXPECT_EQ(1u, names.size());
}

TEST_F(ConstantStringTest, Copies_MayBeReleasedOnManyThreads)
{
    ConstantString original;
    original.assign("SharedAcrossThreads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&original]
            {
                for (int i = 0; i < 10000; ++i)
                {
                    ConstantString copy(original);
                    ConstantString other;
                    other = copy;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(1, RefCount(original));
}
} // namespace
