#include "Runtime/Core/Containers/String.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
// Text of exactly n characters in its own heap block, without a terminator, so that the
// address sanitizer catches any read past the end.
std::unique_ptr<char[]> MakeUnterminated(const char* text, size_t n)
{
    std::unique_ptr<char[]> block(new char[n]);
    std::memcpy(block.get(), text, n);
    return block;
}

core::string MakeOfLength(size_t n)
{
    core::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}
} // namespace

TEST(String, DefaultConstructedIsEmptyEmbeddedWithStringLabel)
{
    core::string s;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.capacity(), 15u);
    EXPECT_TRUE(s.is_embedded());
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.get_memory_label(), ApplyCurrentMemoryOwner(kMemString));
    EXPECT_EQ(sizeof(core::string), 48u);
}

TEST(String, GrowthDoublesFromTheEmbeddedCapacity)
{
    struct Case
    {
        size_t initial;
        size_t appended;
        size_t capacity;
    };
    const Case cases[] = {
        {0, 15, 15},  // still embedded
        {15, 1, 30},  // first heap block is twice the embedded capacity
        {30, 1, 60},  // a full heap block doubles
        {10, 40, 50}, // a long append takes exactly what it needs
    };
    for (const Case& c : cases)
    {
        core::string s = MakeOfLength(c.initial);
        ASSERT_EQ(s.size(), c.initial);
        if (c.initial == 30)
        {
            ASSERT_EQ(s.capacity(), 30u);
        }
        core::string tail = MakeOfLength(c.appended);
        s.append(tail);
        EXPECT_EQ(s.capacity(), c.capacity) << c.initial << " + " << c.appended;
        EXPECT_EQ(s.size(), c.initial + c.appended);
        EXPECT_EQ(s.c_str()[s.size()], '\0');
    }
}

TEST(String, ConstructionFromLongTextTakesExactCapacity)
{
    const char* text = "0123456789012345678901234567890123456789";
    core::string s(text);
    EXPECT_EQ(s.size(), 40u);
    EXPECT_EQ(s.capacity(), 40u);
    EXPECT_EQ(s, text);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.c_str()) % 16, 0u);
}

TEST(String, ExternalTextIsBorrowedUntilChanged)
{
    std::unique_ptr<char[]> text = MakeUnterminated("external text", 13);
    core::string s = core::string::create_from_external(text.get(), 13);
    EXPECT_TRUE(s.is_external());
    EXPECT_EQ(s.capacity(), 13u);
    EXPECT_EQ(s.c_str(), text.get());

    core::string copy(s);
    EXPECT_TRUE(copy.is_external());
    EXPECT_EQ(copy.c_str(), text.get());

    s.append("!");
    EXPECT_FALSE(s.is_external());
    EXPECT_EQ(s, "external text!");
    EXPECT_EQ(std::memcmp(text.get(), "external text", 13), 0);
    EXPECT_EQ(copy.c_str(), text.get());
}

TEST(String, AssignmentFromExternalStaysExternalAndFreesOwnBlock)
{
    static const char kText[] = "shared";
    core::string external = core::string::create_from_external(kText, 6);
    core::string target = MakeOfLength(40);
    target = external;
    EXPECT_TRUE(target.is_external());
    EXPECT_EQ(target.c_str(), kText);
    EXPECT_EQ(target.get_memory_label(), ApplyCurrentMemoryOwner(kMemString));
}

TEST(String, WritableAccessMakesExternalTextOwned)
{
    char text[] = {'a', '\\', 'b'};
    core::string s = core::string::create_from_external(text, 3);
    s[0] = 'x';
    EXPECT_FALSE(s.is_external());
    EXPECT_EQ(s, "x\\b");
    EXPECT_EQ(text[0], 'a');
}

// Iterators of an external string point into the borrowed text; edits through them must land
// where they point although the edit first gives the string a buffer of its own.
TEST(String, IteratorEditsOfExternalTextLandWhereTheyPoint)
{
    static const char kText[] = "abc";
    core::string inserted = core::string::create_from_external(kText, 3);
    const core::string& insertedView = inserted;
    const auto at = inserted.insert(insertedView.begin() + 1, 'x');
    EXPECT_EQ(inserted, "axbc");
    EXPECT_EQ(*at, 'x');

    core::string erased = core::string::create_from_external(kText, 3);
    const core::string& erasedView = erased;
    erased.erase(erasedView.begin() + 1);
    EXPECT_EQ(erased, "ac");
    EXPECT_STREQ(kText, "abc");
}

TEST(String, AssignFromOwnTextKeepsTheRequestedCharacters)
{
    struct Case
    {
        const char* text;
        size_t offset;
        size_t count;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 2, 3, "cde"},
        {"abcdef", 0, 4, "abcd"},
        {"abcdef", 4, 10, "ef"}, // cut at the end of the text
        {"0123456789abcdefghijklmnopqrstuvwxyz", 10, 20, "abcdefghijklmnopqrst"},
    };
    for (const Case& c : cases)
    {
        core::string s(c.text);
        s.assign(s.data() + c.offset, c.count);
        EXPECT_EQ(s, c.expected);
    }
}

TEST(String, AppendOfOwnTextSurvivesGrowth)
{
    core::string s("0123456789abcde"); // full embedded buffer
    s.append(s.data() + 5, 10);
    EXPECT_EQ(s, "0123456789abcde56789abcde");
    s.append(s);
    EXPECT_EQ(s, "0123456789abcde56789abcde0123456789abcde56789abcde");
}

TEST(String, FindNeverReadsPastTheText)
{
    std::unique_ptr<char[]> text = MakeUnterminated("abcabd", 6);
    core::string s = core::string::create_from_external(text.get(), 6);
    struct Case
    {
        const char* needle;
        size_t n;
        size_t pos;
        size_t expected;
    };
    const Case cases[] = {
        {"", 0, 3, 3}, // empty needle: the start position
        {"abd", 3, 0, 3},
        {"abc", 3, 1, core::string::npos},
        {"bd", 2, 4, 4},                    // ends exactly at the end
        {"bde", 3, 4, core::string::npos},  // would pass the end
        {"a\0b", 3, 0, core::string::npos}, // needle with a zero compares by length
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.find(c.needle, c.pos, c.n), c.expected) << c.needle;

    core::string withZero("x\0yz", 4);
    EXPECT_EQ(withZero.find("\0y", 0, 2), 1u);
}

TEST(String, OrderComparesUnsignedBytesAndPrefixesFirst)
{
    struct Case
    {
        const char* a;
        const char* b;
    };
    const Case ordered[] = {{"abc", "abd"}, {"ab", "abc"}, {"z", "\xE9"}, {"", "a"}};
    for (const Case& c : ordered)
    {
        core::string a(c.a), b(c.b);
        EXPECT_TRUE(a < b) << c.a << " < " << c.b;
        EXPECT_FALSE(b < a);
        EXPECT_LT(a.compare(b), 0);
        EXPECT_GT(b.compare(a), 0);
    }
    std::map<core::string, int> sorted{{"b", 2}, {"a", 1}, {"ab", 3}};
    EXPECT_EQ(sorted.begin()->first, "a");
}

TEST(String, EqualityWithCStringRespectsTheSize)
{
    core::string withZero("a\0b", 3);
    EXPECT_FALSE(withZero == "a");
    EXPECT_FALSE(core::string("ab") == "abc");
    EXPECT_FALSE(core::string("abc") == "ab");
    EXPECT_TRUE(core::string("abc") == "abc");
    EXPECT_TRUE("abc" == core::string("abc"));
    EXPECT_TRUE(core::string("abc") != "abd");
}

TEST(String, ConvertSeparatorsToSlashes)
{
    core::string s("C:\\dir\\file.txt");
    ConvertSeparatorsToSlashes(s);
    EXPECT_EQ(s, "C:/dir/file.txt");

    char text[] = {'a', '\\', 'b'};
    core::string external = core::string::create_from_external(text, 3);
    ConvertSeparatorsToSlashes(external);
    EXPECT_EQ(external, "a/b");
    EXPECT_EQ(text[1], '\\');
}

TEST(String, SearchMembers)
{
    const core::string s("path/to\\file.ext  ");
    const size_t npos = core::string::npos;
    EXPECT_EQ(s.rfind('/', npos), 4u);
    EXPECT_EQ(s.rfind('/', 3), npos);
    EXPECT_EQ(s.rfind('t', 5), 5u);
    EXPECT_EQ(core::string().rfind('a', 0), npos);
    EXPECT_EQ(s.find_first_of("/\\", 0), 4u);
    EXPECT_EQ(s.find_first_of("/\\", 5), 7u);
    EXPECT_EQ(s.find_first_of("#", 0), npos);
    EXPECT_EQ(s.find_last_not_of(" ", npos), 15u);
    EXPECT_EQ(s.find_last_not_of(" ", 3), 3u);
    EXPECT_EQ(s.find_last_not_of("", 6), 6u); // empty set: the start index
    EXPECT_EQ(core::string("   ").find_last_not_of(" "), npos);
    EXPECT_EQ(core::string().find_last_not_of(" "), npos);
    EXPECT_EQ(s.find_first_not_of("path"), 4u);
    EXPECT_EQ(s.find_last_of("/\\"), 7u);
    EXPECT_EQ(s.rfind("to"), 5u);
    EXPECT_EQ(s.find("file"), 8u);
}

TEST(String, ReplaceInsertAndErase)
{
    struct Case
    {
        const char* text;
        size_t pos;
        size_t count;
        const char* with;
        const char* expected;
    };
    const Case cases[] = {
        {"hello world", 6, 5, "there", "hello there"},
        {"hello world", 5, 0, ",", "hello, world"}, // a zero count inserts
        {"hello world", 5, 6, "", "hello"},         // an empty replacement erases
        {"abc", 1, 100, "XYZ", "aXYZ"},             // a count beyond the end is cut
        {"short", 0, 5, "a replacement longer than fifteen", "a replacement longer than fifteen"},
    };
    for (const Case& c : cases)
    {
        core::string s(c.text);
        s.replace(c.pos, c.count, c.with, std::strlen(c.with));
        EXPECT_EQ(s, c.expected);
    }

    core::string s("abcdef");
    s.insert(2, 3, '-');
    EXPECT_EQ(s, "ab---cdef");
    s.erase(2, 3);
    EXPECT_EQ(s, "abcdef");
    s.erase(s.begin() + 1);
    EXPECT_EQ(s, "acdef");
    s.erase(s.begin(), s.begin() + 2);
    EXPECT_EQ(s, "def");
    s.erase(1, 0);
    EXPECT_EQ(s, "def");
}

TEST(String, ReplaceWithOwnTextKeepsItIntact)
{
    core::string s("0123456789");
    s.replace(2, 3, s.data(), s.size());
    EXPECT_EQ(s, "01012345678956789");
    core::string t("abcdefghijklmnop");
    t.replace(0, 1, t.data() + 10, 6);
    EXPECT_EQ(t, "klmnopbcdefghijklmnop");
}

TEST(String, SubstrCutsAtTheEnd)
{
    core::string s("abcdef", kMemTempAlloc);
    EXPECT_EQ(s.substr(2), "cdef");
    EXPECT_EQ(s.substr(2, 100), "cdef");
    EXPECT_EQ(s.substr(6), "");
    EXPECT_EQ(s.substr(1, 2).get_memory_label(), ApplyCurrentMemoryOwner(kMemString));
}

TEST(String, PositionsBeyondTheEndAreReportedAndChangeNothing)
{
    LoggedMessages log;
    core::string s("abc");
    s.erase(4, 1);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(s.substr(10), "");
    EXPECT_EQ(s.at(3), '\0');
    EXPECT_EQ(log.Count(), 3u);
}

TEST(String, OversizedRequestsAreReportedAndChangeNothing)
{
    LoggedMessages log;
    core::string s("keep");
    s.resize(core::string::npos);
    s.reserve(core::string::npos);
    s.append(3, 'x');
    s.append(core::string::npos - 2, 'x');
    s.insert(0, core::string::npos, 'y');
    EXPECT_EQ(s, "keepxxx");
    EXPECT_EQ(log.Count(), 4u);
    EXPECT_TRUE(log.Contains("too large"));
}

TEST(String, ReserveResizeAndClear)
{
    core::string s;
    s.reserve(10);
    EXPECT_TRUE(s.is_embedded());
    s.reserve(100);
    EXPECT_EQ(s.capacity(), 100u);
    s.resize(5, 'x');
    EXPECT_EQ(s, "xxxxx");
    EXPECT_EQ(s.capacity(), 100u);
    s.resize(2);
    EXPECT_EQ(s, "xx");
    EXPECT_EQ(s.capacity(), 100u);
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.capacity(), 15u);
    EXPECT_TRUE(s.is_embedded());
}

TEST(String, ConcatenationLabelsAndSizing)
{
    core::string a("first part, ", kMemTempAlloc);
    core::string b("second part", kMemFile);
    core::string ab = a + b;
    EXPECT_EQ(ab, "first part, second part");
    EXPECT_EQ(ab.capacity(), ab.size());
    EXPECT_EQ(ab.get_memory_label().identifier, kMemTempAllocId);
    EXPECT_EQ((b + "!").get_memory_label().identifier, kMemFileId);
    core::string prefixed = "> " + b;
    EXPECT_EQ(prefixed, "> second part");
    EXPECT_EQ(prefixed.get_memory_label().identifier, kMemFileId);
    EXPECT_EQ(core::string("ab") + 'c', "abc");
}

TEST(String, LabelNeverChangesOnAssignmentSwapOrMove)
{
    core::string temp("temporary text that is long", kMemTempAlloc);
    core::string file("file text", kMemFile);
    temp.swap(file);
    EXPECT_EQ(temp, "file text");
    EXPECT_EQ(file, "temporary text that is long");
    EXPECT_EQ(temp.get_memory_label().identifier, kMemTempAllocId);
    EXPECT_EQ(file.get_memory_label().identifier, kMemFileId);

    core::string other("another long text of the file label", kMemFile);
    const char* block = other.c_str();
    file = std::move(other);
    EXPECT_EQ(file.c_str(), block); // same label identifier: the block changes hands
    EXPECT_TRUE(other.empty());

    core::string moved(std::move(file));
    EXPECT_EQ(moved.c_str(), block);
    EXPECT_EQ(moved.get_memory_label().identifier, kMemFileId);

    temp = std::move(moved); // different labels: copied
    EXPECT_EQ(temp, "another long text of the file label");
    EXPECT_NE(temp.c_str(), block);
    EXPECT_EQ(temp.get_memory_label().identifier, kMemTempAllocId);
}

TEST(String, StringWithLabelUsesItsTypeLabelWithoutOwner)
{
    core::string_with_label<kMemTempAllocId> s("some text");
    EXPECT_EQ(s.get_memory_label(), kMemTempAlloc);
    core::temp_string empty;
    EXPECT_EQ(empty.get_memory_label(), kMemTempAlloc);
    core::string copy(s);
    EXPECT_EQ(copy, "some text");
    core::temp_string fromString(core::string("x"));
    EXPECT_EQ(fromString, "x");
    EXPECT_EQ(fromString.get_memory_label(), kMemTempAlloc);
}

TEST(WideString, EmbedsSevenUnitsAndFindsLastNotOf)
{
    core::wstring s(u"1234567");
    EXPECT_TRUE(s.is_embedded());
    EXPECT_EQ(s.capacity(), 7u);
    s.push_back(u'8');
    EXPECT_FALSE(s.is_embedded());
    EXPECT_EQ(s.capacity(), 14u);

    struct Case
    {
        const char16_t* text;
        const char16_t* set;
        size_t pos;
        size_t expected;
    };
    const size_t npos = core::wstring::npos;
    const Case cases[] = {
        {u"", u" ", npos, npos},
        {u"ab  ", u" ", npos, 1},
        {u"ab  ", u" ", 100, 1}, // clamped to the last unit
        {u"ab  ", u"", 2, 2},    // empty set: the start index
        {u"    ", u" ", npos, npos},
        {u"\xFFFF"
         u"a",
         u"a", npos, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::wstring(c.text).find_last_not_of(c.set, c.pos), c.expected);
}
