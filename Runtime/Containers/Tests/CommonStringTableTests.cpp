#include "Runtime/Containers/CommonStringTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"

namespace
{
class CommonStringTableTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterRuntimeInitializeAndCleanup::ExecuteInitializations(); }
};

struct OffsetCase
{
    const char* common;
    const char* text;
    size_t offset;
};

TEST_F(CommonStringTableTest, Constants_LieAtTheirRecordedOffsets)
{
    const OffsetCase cases[] = {
        {CommonString(AABB), "AABB", 0},
        {CommonString(Array), "Array", 49},
        {CommonString(data), "data", 106},
        {CommonString(int), "int", 222},
        {CommonString(m_Name), "m_Name", 427},
        {CommonString(size), "size", 795},
        {CommonString(SInt8), "SInt8", 821},
        {CommonString(string), "string", 840},
        {CommonString(vector), "vector", 981},
        {CommonString(m_ScriptingClassIdentifier), "m_ScriptingClassIdentifier", 1015},
        {CommonString(Type_star), "Type*", 1051},
        {CommonString(m_PrefabAsset), "m_PrefabAsset", 1138},
        {CommonString(PPtr_Object), "PPtr<Object>", 0},
        {CommonString(unsigned_long_long), "unsigned long long", 0},
        {CommonString(Generic_Mono), "Generic Mono", 0},
        {CommonStringEmpty, "", 1152},
    };
    for (const OffsetCase& c : cases)
    {
        EXPECT_STREQ(c.text, c.common);
        if (c.offset != 0 || c.text == std::string("AABB"))
        {
            EXPECT_EQ(c.offset, static_cast<size_t>(c.common - kCommonStringBuffer)) << c.text;
        }
        EXPECT_TRUE(IsCommonString(c.common));
    }
    EXPECT_EQ('\0', kCommonStringBuffer[kCommonStringBufferSize - 2]);
    EXPECT_EQ('\0', kCommonStringBuffer[kCommonStringBufferSize - 1]);
}

TEST_F(CommonStringTableTest, Index_HoldsEveryStringOnceInBufferOrderAtExactSize)
{
    const CommonStringTable* table = GetCommonStringTable();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(kMemStringId, table->GetLabel().identifier);
    size_t total = 0;
    for (uint32_t b = 0; b < CommonStringTable::kBucketCount; ++b)
    {
        const dynamic_array<CommonStringEntry>& bucket = table->GetBucket(b);
        EXPECT_EQ(bucket.size(), bucket.capacity());
        for (size_t i = 0; i < bucket.size(); ++i)
        {
            EXPECT_EQ(b, bucket[i].hash % CommonStringTable::kBucketCount);
            EXPECT_EQ(CommonStringHash(bucket[i].string, std::strlen(bucket[i].string)), bucket[i].hash);
            if (i > 0)
            {
                EXPECT_LT(bucket[i - 1].string, bucket[i].string);
            }
        }
        total += bucket.size();
    }
    EXPECT_EQ(108u, total);
}

TEST_F(CommonStringTableTest, Hash_IsFnv1a)
{
    EXPECT_EQ(0x811C9DC5u, CommonStringHash("", 0));
    EXPECT_EQ(0x23A0D95Cu, CommonStringHash("size", 4));
    EXPECT_EQ(0xE40C292Cu, CommonStringHash("a", 1));
}

TEST_F(CommonStringTableTest, FindCommonString_FindsOnlyEqualTexts)
{
    const CommonStringTable* table = GetCommonStringTable();
    EXPECT_EQ(CommonString(size), FindCommonString(table, "size", 4));
    EXPECT_EQ(nullptr, FindCommonString(table, "siz", 3));
    EXPECT_EQ(nullptr, FindCommonString(table, "sizes", 5));
    EXPECT_EQ(CommonString(size), FindCommonString(table, CommonString(size), 4));
    EXPECT_EQ(CommonStringEmpty, FindCommonString(table, "", 0));
    EXPECT_EQ(nullptr, FindCommonString(table, nullptr, 0));
    EXPECT_EQ(CommonString(PPtr_Texture2D), FindCommonString(table, "PPtr<Texture2D>", 15));
    EXPECT_EQ(nullptr, FindCommonString(nullptr, "size", 4));
}

TEST_F(CommonStringTableTest, FindCommonString_NeverReadsPastItsLength)
{
    // Exactly the four characters, with no terminator after them: a read past the end is caught
    // by the address sanitizer.
    std::vector<char> exact = {'s', 'i', 'z', 'e'};
    EXPECT_EQ(CommonString(size), FindCommonString(GetCommonStringTable(), exact.data(), exact.size()));
    // A prefix of a longer text is looked up by its length alone.
    EXPECT_EQ(CommonString(int), FindCommonString(GetCommonStringTable(), "int2_storage", 3));
    std::vector<char> longer = {'i', 'n', 't', '2'};
    EXPECT_EQ(nullptr, FindCommonString(GetCommonStringTable(), longer.data(), longer.size()));
}

TEST_F(CommonStringTableTest, IsSameCommonString_ComparesCommonNamesByAddressOnly)
{
    char outside[] = "size";
    EXPECT_TRUE(IsSameCommonString(outside, CommonString(size)));
    EXPECT_FALSE(IsSameCommonString(CommonString(int), CommonString(size)));
    EXPECT_TRUE(IsSameCommonString(CommonString(size), CommonString(size)));
    EXPECT_FALSE(IsSameCommonString(nullptr, CommonString(size)));
    char other[] = "sizes";
    EXPECT_FALSE(IsSameCommonString(other, CommonString(size)));
}

// A copy of the buffer with one change, for the self-check.
std::vector<char> ChangedBuffer(const char* inserted, size_t at)
{
    std::vector<char> buffer(kCommonStringBuffer, kCommonStringBuffer + kCommonStringBufferSize);
    buffer.insert(buffer.begin() + static_cast<ptrdiff_t>(at), inserted, inserted + std::strlen(inserted) + 1);
    return buffer;
}

TEST_F(CommonStringTableTest, SelfCheck_ReportsAnyChangeOfTheEntries)
{
    containertest::LoggedMessages log;
    EXPECT_EQ(0, CheckCommonStringHashes(kCommonStringBuffer, kCommonStringBuffer + kCommonStringBufferSize));
    EXPECT_EQ(0u, log.Count());

    std::vector<char> changed(kCommonStringBuffer, kCommonStringBuffer + kCommonStringBufferSize);
    changed[CommonString(int) - kCommonStringBuffer] = 'I';
    EXPECT_GE(CheckCommonStringHashes(changed.data(), changed.data() + changed.size()), 1);
    EXPECT_TRUE(log.Contains("CommonStringTable new string added, bufferHashes needs an update (final hash value got"));

    // A 108th string before the final empty one.
    log.Clear();
    std::vector<char> appended = ChangedBuffer("m_Extra", kCommonStringBufferSize - 1);
    EXPECT_EQ(1, CheckCommonStringHashes(appended.data(), appended.data() + appended.size()));
    EXPECT_TRUE(log.Contains("CommonStringTable new string added"));

    // An entry moved in front of the checkpoints is reported at each of them.
    log.Clear();
    std::vector<char> inserted = ChangedBuffer("Extra", 0);
    EXPECT_EQ(10, CheckCommonStringHashes(inserted.data(), inserted.data() + inserted.size()));
    EXPECT_TRUE(log.Contains("CommonStringTable entries have changed? index 0 got"));
    EXPECT_TRUE(log.Contains("CommonStringTable entries have changed? index 8 got"));
}
} // namespace
