#include "Runtime/Utilities/TextUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
std::vector<uint16_t> Units(const UTF16String& s)
{
    return std::vector<uint16_t>(s.text, s.text + s.length);
}

std::vector<uint16_t> ToUtf16(const std::string& utf8)
{
    std::vector<uint16_t> out(utf8.size() + 1);
    int n = -1;
    EXPECT_TRUE(ConvertUTF8toUTF16(utf8.data(), utf8.size(), out.data(), n));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string ToUtf8(const std::vector<uint16_t>& utf16)
{
    std::string out(utf16.size() * 4 + 1, '\0');
    int n = -1;
    EXPECT_TRUE(ConvertUTF16toUTF8(utf16.data(), utf16.size(), out.data(), n));
    out.resize(static_cast<size_t>(n));
    return out;
}

using U16 = std::vector<uint16_t>;

TEST(TextUtilConvert, Utf8ToUtf16AndBack)
{
    struct Case
    {
        const char* utf8;
        U16 utf16;
    };
    const Case cases[] = {
        {"", {}},
        {"abc", {0x61, 0x62, 0x63}},
        {"\xC3\x80\xC3\xA8", {0x00C0, 0x00E8}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x90\x80\x81", {0xD800, 0xDC01}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(TextUtilConvert, MalformedInputIsTakenAsIs)
{
    EXPECT_EQ(ToUtf16("\xA1"), (U16{0x00A1}));
    EXPECT_EQ(ToUtf16("a\xFF"), (U16{0x61, 0x00FF}));
    // A sequence cut by the end of the input ends the conversion without reading further.
    EXPECT_EQ(ToUtf16(std::string("a\xE2\x82", 3)), (U16{0x61}));
    EXPECT_EQ(ToUtf16(std::string("\xF0\x90\x80", 3)), (U16{}));
    // A lone high surrogate at the end is encoded by itself; a high surrogate before a unit
    // that is not a low one is still joined.
    EXPECT_EQ(ToUtf8(U16{0xD800}), "\xED\xA0\x80");
    EXPECT_EQ(ToUtf8(U16{0x41, 0x7FF, 0x800}), "A\xDF\xBF\xE0\xA0\x80");
    EXPECT_EQ(ToUtf8(U16{0xDBFF, 0xFFFF}).size(), 4u);
}

TEST(UTF16String, ConstructsConvertsAndFrees)
{
    const UTF16String empty("");
    EXPECT_EQ(empty.text, nullptr);
    EXPECT_EQ(empty.length, 0);
    EXPECT_FALSE(empty.owns);
    EXPECT_EQ(empty.label.identifier, kMemUTF16StringId);

    UTF16String s("\xC3\x80\xC3\xA8z", kMemTempAlloc);
    EXPECT_EQ(Units(s), (U16{0x00C0, 0x00E8, 0x7A}));
    EXPECT_TRUE(s.owns);
    EXPECT_EQ(s.label.identifier, kMemTempAllocId);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.text) % 16, 0u);

    s.CopyString("\xF0\x90\x80\x81");
    EXPECT_EQ(Units(s), (U16{0xD800, 0xDC01}));
    s.InitFromCharPointer("abcdef", 3);
    EXPECT_EQ(Units(s), (U16{0x61, 0x62, 0x63}));
    s.InitFromCharPointer("abcdef", 0);
    EXPECT_EQ(s.text, nullptr);
    EXPECT_FALSE(s.owns);
}

TEST(UTF16String, CopiesKeepTheirOwnLabel)
{
    const UTF16String source("hello", kMemTempAlloc);
    UTF16String copy(source);
    EXPECT_EQ(Units(copy), Units(source));
    EXPECT_NE(copy.text, source.text);
    EXPECT_EQ(copy.label.identifier, kMemUTF16StringId);

    UTF16String target("x", kMemString);
    target = source;
    EXPECT_EQ(Units(target), Units(source));
    EXPECT_EQ(target.label.identifier, kMemStringId);
    target = UTF16String("");
    EXPECT_EQ(target.length, 0);
    EXPECT_FALSE(target.owns);
}

TEST(UTF16String, SelfAssignmentKeepsTheText)
{
    UTF16String s("keep me");
    UTF16String& alias = s;
    s = alias;
    EXPECT_EQ(Units(s), ToUtf16("keep me"));
    EXPECT_TRUE(s.owns);
}

TEST(UTF16String, AssignDefaultLabel)
{
    UTF16String s("abc", kMemUTF16String);
    s.AssignDefaultLabel("de");
    EXPECT_EQ(Units(s), (U16{0x64, 0x65}));
    EXPECT_EQ(s.label.identifier, kMemUTF16StringId);
    s.AssignDefaultLabel("");
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.length, 0);
    EXPECT_TRUE(s.owns);
}

TEST(ByteOrderMark, IdentifiesMarks)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        size_t size;
        ByteOrderMark::Encoding expected;
    };
    const Case cases[] = {
        {{0xFE, 0xFF}, 2, ByteOrderMark::kUtf16Big},
        {{0xFF, 0xFE, 0x00, 0x00}, 4, ByteOrderMark::kUtf32Little},
        {{0xFF, 0xFE, 0x00, 0x00}, 2, ByteOrderMark::kUtf16Little},
        {{0xFF, 0xFE, 0x00, 0x00}, 3, ByteOrderMark::kUtf16Little},
        {{0x00, 0x00, 0xFE, 0xFF}, 4, ByteOrderMark::kUtf32Big},
        {{0xEF, 0xBB, 0xBF}, 3, ByteOrderMark::kUtf8},
        {{0xEF, 0xBB, 0xBF}, 2, ByteOrderMark::kNoMark},
        {{0x2B, 0x2F, 0x76, 0x38}, 4, ByteOrderMark::kUtf7},
        {{0x2B, 0x2F, 0x76, 0x00}, 4, ByteOrderMark::kUtf7},
        {{0x2B, 0x2F, 0x76}, 3, ByteOrderMark::kNoMark},
        {{0xFE}, 1, ByteOrderMark::kNoMark},
        {{'a', 'b', 'c', 'd'}, 4, ByteOrderMark::kNoMark},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ByteOrderMark::IdentifyMark(c.bytes.data(), c.size), c.expected);
    EXPECT_EQ(ByteOrderMark::IdentifyMark(nullptr, 0), ByteOrderMark::kNoMark);
}

TEST(ByteOrderMark, NamesAndSizes)
{
    struct Case
    {
        int encoding;
        const char* name;
        int size;
    };
    const Case cases[] = {
        {0, "N/A", 0},         {1, "UTF-8", 3},       {2, "UTF-7", 3}, {3, "UTF-16 (BE)", 2}, {4, "UTF-16 (LE)", 2},
        {5, "UTF-32 (BE)", 4}, {6, "UTF-32 (LE)", 4}, {7, "N/A", 0},   {-1, "N/A", 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(ByteOrderMark::GetEncodingName(c.encoding), c.name);
        EXPECT_EQ(ByteOrderMark::GetMarkSize(c.encoding), c.size);
    }
}
} // namespace
