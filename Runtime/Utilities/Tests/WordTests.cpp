#include "Runtime/Utilities/Word.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
int Sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::string Std(const core::string& s)
{
    return std::string(s.data(), s.size());
}

std::string Std(core::string_ref s)
{
    return std::string(s.data(), s.size());
}

// ------------------------------------------------------------------------------------------
// Comparison and search

TEST(WordCompare, StrCmpFamilyOrdersBytesAndFoldsOnlyAsciiLetters)
{
    struct Case
    {
        const char* a;
        const char* b;
        int cmp, icmp;
    };
    const Case cases[] = {
        {"ab", "", 1, 1},    {"abcd", "abCd", 1, 0},   {"ABcd", "abc", -1, 1}, {"ab", "ade", -1, -1},
        {"", "", 0, 0},      {"\xC4", "\xE4", -1, -1}, // bytes above 0x7F are not folded and compare unsigned
        {"\xFF", "a", 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Sign(StrCmp(c.a, c.b)), c.cmp);
        EXPECT_EQ(Sign(StrICmp(c.a, c.b)), c.icmp);
    }
    EXPECT_GT(StrNCmp("ab", "ABde", 2), 0);
    EXPECT_LT(StrNICmp("ab", "ABde", 3), 0);
    EXPECT_EQ(StrNICmp("ab", "ABde", 2), 0);
    EXPECT_EQ(StrNCmp("ab", "cd", 0), 0);
    EXPECT_EQ(StrNICmp("", "", 0), 0);
    EXPECT_EQ(StrNCmp("", "", 0), 0);
}

TEST(WordCompare, StrStrFindsFirstOccurrence)
{
    const char* text = "One TTwo Three";
    EXPECT_STREQ(StrStr(text, "Two"), "Two Three");
    EXPECT_EQ(StrStr(text, "one"), nullptr);
    const char* a = "a";
    EXPECT_EQ(StrStr(a, ""), a);
}

TEST(WordCompare, SemiNumericCompareIsNaturalOrder)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"A", "a", 0},
        {"1", "A", -1},
        {"_", "A", -1},
        {"#", "1", -1},
        {"13", "_", -1},
        {"abc22def33", "abc22def11", 1},
        {"abc/def567", "abc123", -1},
        {"abc:def567", "abc123", 1},
        {"aa", "aaa", -1},
        {"a2", "a10", -1},
        {"a0", "a2147483648b", -1},
        {"a0", "a9999999999999999999999999999999999999b", -1},
        {"130706909759479761", "130702070744502034", 1},
        {"  a1b2", "    a1b2", 1},
        {"00001", "000000001", 1},
        {"0", "0000", 1},
        {"a1b2", "a01b2", 1},
        {"a1b02", "a01b2", 0},
        {"a123456789", "a123456790", -1},
        {"a100000000", "a99999999", 1},
        {"x1000000001", "x1000000010", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Sign(SemiNumericCompare(c.a, c.b)), c.expected);
        EXPECT_EQ(Sign(SemiNumericCompare(c.b, c.a)), -c.expected);
    }
}

// ------------------------------------------------------------------------------------------
// Classification

TEST(WordClassify, NumbersAndIntegers)
{
    for (const char* t : {"-1", "+2", ".5", "1,5", "0", "12.25"})
    {
        EXPECT_TRUE(IsStringNumber(t)) << t;
        EXPECT_TRUE(IsStringNumber(core::string(t))) << t;
    }
    for (const char* t : {"2+", "a", "1b", "1.2.3", ".", "", "1/2", "1.2,3"})
    {
        EXPECT_FALSE(IsStringNumber(t)) << t;
        EXPECT_FALSE(IsStringNumber(core::string(t))) << t;
    }
    // A core::string is read up to its first zero byte.
    EXPECT_TRUE(IsStringNumber(core::string("12\0ab", 5)));

    for (const char* t : {"0", "-0", "123", "+7"})
        EXPECT_TRUE(IsStringInteger(core::string(t))) << t;
    for (const char* t : {"", "-", "01", "-01", "1.0", "1a"})
        EXPECT_FALSE(IsStringInteger(core::string(t))) << t;
    EXPECT_TRUE(IsStringUnsignedInteger(core::string("0")));
    EXPECT_TRUE(IsStringUnsignedInteger(core::string("4294967296")));
    for (const char* t : {"", "01", "-1", "+1"})
        EXPECT_FALSE(IsStringUnsignedInteger(core::string(t))) << t;
}

TEST(WordClassify, UnderscoresWhitespaceAndSchemes)
{
    EXPECT_TRUE(IsUnderscoresOnly(core::string("")));
    EXPECT_TRUE(IsUnderscoresOnly(core::string("___")));
    EXPECT_FALSE(IsUnderscoresOnly(core::string("_a_")));
    for (char c : {'\t', '\n', '\v', '\f', '\r', ' '})
        EXPECT_FALSE(IsNotWhitespace(c));
    EXPECT_TRUE(IsNotWhitespace('a'));
    EXPECT_TRUE(IsNotWhitespace('\0'));

    EXPECT_TRUE(HasURLScheme(core::string("http://x")));
    EXPECT_TRUE(HasURLScheme(core::string("File://")));
    for (const char* t : {"://x", "svn+ssh://x", "h2://x", "a.b://x", "http:/x", "http", "C:\\dir"})
        EXPECT_FALSE(HasURLScheme(core::string(t))) << t;
}

// ------------------------------------------------------------------------------------------
// Parsing

TEST(WordParse, DecimalParsersWrapOrClampAsDocumented)
{
    EXPECT_EQ(StringToSInt32("2147483647"), 2147483647);
    EXPECT_EQ(StringToSInt32("-2147483648"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(StringToSInt32("-0"), 0);
    EXPECT_EQ(StringToSInt32("2147483648"), std::numeric_limits<int32_t>::min()); // wraps
    EXPECT_EQ(StringToSInt32("   -44075161:101:13"), -44075161);
    EXPECT_EQ(StringToSInt32("   -0x"), 0);
    EXPECT_EQ(StringToSInt32(""), 0);
    EXPECT_EQ(StringToSInt32("\t\n+12"), 12);
    EXPECT_EQ(StringToUInt32("4294967295"), 4294967295u);
    EXPECT_EQ(StringToUInt32("-5"), 0u);
    EXPECT_EQ(StringToUInt64("-5"), 0u);
    EXPECT_EQ(StringToUInt64("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(StringToSInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
}

TEST(WordParse, ParsersStopAtTheEndOfTheView)
{
    // The view ends inside a longer number: nothing past its length is read.
    const char text[] = "1234567";
    EXPECT_EQ(StringToSInt32(core::string_ref(text, 3)), 123);
    EXPECT_EQ(StringToUInt32Hex(core::string_ref(text, 2)), 0x12u);
    const char prefix[] = "0x12";
    EXPECT_EQ(StringToUInt32Hex(core::string_ref(prefix, 1)), 0u);
    EXPECT_EQ(StringToUInt32Hex(core::string_ref(prefix, 2)), 0u);
    EXPECT_EQ(StringToUInt32Hex(core::string_ref(prefix, 3)), 1u);
}

TEST(WordParse, CheckedParserReportsRange)
{
    int8_t s8 = 0;
    EXPECT_TRUE(StringToIntChecked("127", s8));
    EXPECT_EQ(s8, 127);
    EXPECT_TRUE(StringToIntChecked("-128", s8));
    EXPECT_EQ(s8, -128);
    EXPECT_FALSE(StringToIntChecked("128", s8));
    EXPECT_EQ(s8, -128); // low bits of 128
    EXPECT_TRUE(StringToIntChecked("   ", s8));
    EXPECT_EQ(s8, 0);

    uint8_t u8 = 7;
    EXPECT_FALSE(StringToIntChecked("-0", u8));
    EXPECT_FALSE(StringToIntChecked("256", u8));
    EXPECT_EQ(u8, 0);
    EXPECT_TRUE(StringToIntChecked("255", u8));
    EXPECT_EQ(u8, 255);

    int16_t s16 = 0;
    EXPECT_TRUE(StringToIntChecked("-32768", s16));
    EXPECT_FALSE(StringToIntChecked("32768", s16));
    uint16_t u16 = 0;
    EXPECT_TRUE(StringToIntChecked("65535", u16));
    EXPECT_FALSE(StringToIntChecked("65536", u16));
    int32_t s32 = 0;
    EXPECT_TRUE(StringToIntChecked("-2147483648", s32));
    EXPECT_EQ(s32, std::numeric_limits<int32_t>::min());
    EXPECT_FALSE(StringToIntChecked("2147483648", s32));
    uint32_t u32 = 0;
    EXPECT_TRUE(StringToIntChecked("4294967295", u32));
    EXPECT_FALSE(StringToIntChecked("4294967296", u32));
    EXPECT_EQ(u32, 0u);

    int64_t s64 = 0;
    EXPECT_FALSE(StringToIntChecked("9223372036854775808", s64));
    EXPECT_EQ(s64, std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(StringToIntChecked("-9223372036854775808", s64));
    EXPECT_EQ(s64, std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(StringToIntChecked("-9223372036854775809", s64));
    EXPECT_EQ(s64, std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(StringToIntChecked("9223372036854775807", s64));
    EXPECT_EQ(s64, std::numeric_limits<int64_t>::max());
}

TEST(WordParse, HexParser)
{
    for (const char* t : {"0X1234ABCD", "0x1234abcd", "1234abcd", "   0x1234abcd:101:13"})
        EXPECT_EQ(StringToUInt32Hex(t), 0x1234abcdu) << t;
    EXPECT_EQ(StringToUInt32Hex("1234abcde"), 0x234abcdeu);
    EXPECT_EQ(StringToUInt32Hex("-0"), 0u);
    EXPECT_EQ(StringToUInt32Hex("0xffffffff"), 4294967295u);
    EXPECT_EQ(StringToUInt32Hex("0x"), 0u);
}

TEST(WordParse, SimpleStringToFloat)
{
    struct Case
    {
        const char* text;
        float value;
        int read;
    };
    const Case cases[] = {
        {"0", 0.0f, 1},   {"3.14", 3.14f, 4}, {"12.05", 12.05f, 5}, {".0", 0.0f, 2}, {"-1024.500", -1024.5f, 9},
        {"+2x", 2.0f, 2}, {"1e5", 1.0f, 1},   {"inf", 0.0f, 0},     {" 1", 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        int read = -1;
        EXPECT_FLOAT_EQ(SimpleStringToFloat(c.text, &read), c.value) << c.text;
        EXPECT_EQ(read, c.read) << c.text;
    }
    EXPECT_FLOAT_EQ(SimpleStringToFloat("2.5"), 2.5f);
}

// ------------------------------------------------------------------------------------------
// Printing

TEST(WordPrint, IntegersPrintAsPrintf)
{
    EXPECT_EQ(Std(IntToString(-123456)), "-123456");
    EXPECT_EQ(Std(IntToString(std::numeric_limits<int32_t>::min())), "-2147483648");
    EXPECT_EQ(Std(UnsignedIntToString(2147483648u)), "2147483648");
    EXPECT_EQ(Std(Int64ToString(-1099511627776LL)), "-1099511627776");
    EXPECT_EQ(Std(UnsignedInt64ToString(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(IntToString(5).get_memory_label().identifier, kMemStringId);
}

TEST(WordPrint, FloatToStringSpecialValuesAndFormats)
{
    EXPECT_EQ(Std(FloatToString(1.0f, "%.2f")), "1.00");
    EXPECT_EQ(Std(FloatToString(1.5f)), "1.500000");
    EXPECT_EQ(Std(FloatToString(0.25f, "%01.1f")), "0.2");
    EXPECT_EQ(Std(FloatToString(3.0f, "%g%%")), "3%");
    EXPECT_EQ(Std(FloatToString(std::numeric_limits<float>::quiet_NaN())), "NaN");
    EXPECT_EQ(Std(FloatToString(-std::numeric_limits<float>::quiet_NaN())), "NaN");
    EXPECT_EQ(Std(FloatToString(std::numeric_limits<float>::infinity())), "Infinity");
    EXPECT_EQ(Std(FloatToString(-std::numeric_limits<float>::infinity())), "-Infinity");
    const core::string wide = FloatToString(1.0f, "%300.0f");
    EXPECT_EQ(wide.size(), 254u);
    EXPECT_EQ(wide.back(), ' ');
}

TEST(WordPrint, FloatFormatTakesOnlyLiteralRealNumberFormats)
{
    // Text from data cannot become a format: neither a pointer nor a runtime array converts
    // (a literal with a bad conversion fails to compile).
    static_assert(!std::is_convertible_v<const char*, FloatFormatLiteral>);
    static_assert(!std::is_convertible_v<char*, FloatFormatLiteral>);
    struct Case
    {
        const char* format;
        bool valid;
    };
    const Case cases[] = {
        {"%f", true},    {"%.2f", true},    {"%01.1f", true}, {"%300.0f", true}, {"%e", true},     {"%G", true},
        {"%a", true},    {"x %f %%", true}, {"%s", false},    {"%n", false},     {"%f %f", false}, {"%*f", false},
        {"%.*f", false}, {"", false},       {"%%", false},    {"%d", false},     {"%lf", false},   {"%", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatFormatLiteral::IsValid(c.format), c.valid) << c.format;
}

// ------------------------------------------------------------------------------------------
// Hex bytes, scrambling and copying

TEST(WordBytes, HexStringToBytesAcceptsBothCases)
{
    const uint8_t expected[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    for (const char* t : {"AABBCCDD", "aabbccdd", "AabBCCdd"})
    {
        uint8_t out[4] = {};
        EXPECT_EQ(HexStringToBytes(t, 4, out), 4u);
        EXPECT_EQ(std::memcmp(out, expected, 4), 0) << t;
    }
    uint8_t out[2] = {};
    EXPECT_EQ(HexStringToBytes("0f10", 2, out), 2u);
    EXPECT_EQ(out[0], 0x0F);
    EXPECT_EQ(out[1], 0x10);
}

TEST(WordBytes, HexStringToBytesNeverReadsPastItsInput)
{
    // The text holds 2.5 bytes of digits but the caller asks for 8: only whole pairs inside
    // the view are read, the rest of the output stays untouched.
    const char* heapText = static_cast<const char*>(MORVO_MALLOC(kMemTempAlloc, 5));
    std::memcpy(const_cast<char*>(heapText), "a1b2c", 5); // no terminating zero
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(HexStringToBytes(core::string_ref(heapText, 5), 8, out), 2u);
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[1], 0xB2);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(out[i], 0xEE);
    MORVO_FREE(kMemTempAlloc, const_cast<char*>(heapText));

    // A zero-terminated text shorter than asked stops at its end.
    EXPECT_EQ(HexStringToBytes("ff", 4, out), 1u);
    EXPECT_EQ(out[0], 0xFF);
}

TEST(WordBytes, XORCryptIsItsOwnInverseAndWorksInPlace)
{
    const uint8_t key[] = {3, 200, 17};
    uint8_t data[300];
    for (int i = 0; i < 300; ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    uint8_t scrambled[300];
    XORCrypt(key, 3, data, 300, scrambled);
    EXPECT_EQ(scrambled[0], static_cast<uint8_t>((3 + 0) ^ data[0]));
    EXPECT_EQ(scrambled[257], static_cast<uint8_t>((17 + 1) ^ data[257])); // i taken modulo 256
    XORCrypt(key, 3, scrambled, 300, scrambled);
    EXPECT_EQ(std::memcmp(scrambled, data, 300), 0);
}

TEST(WordBytes, XORCryptWithEmptyKeyIsReportedAndStillReversible)
{
    LoggedMessages log;
    uint8_t data[4] = {1, 2, 3, 4};
    uint8_t out[4];
    XORCrypt(nullptr, 0, data, 4, out);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(out[1], static_cast<uint8_t>(1 ^ 2));
    XORCrypt(nullptr, 0, out, 4, out);
    EXPECT_EQ(std::memcmp(out, data, 4), 0);
}

TEST(WordBytes, XORHexStringRoundTrip)
{
    const core::string key("secret");
    for (size_t length : {size_t(0), size_t(11), size_t(1999), size_t(2000), size_t(5000)})
    {
        core::string plain;
        for (size_t i = 0; i < length; ++i)
            plain.push_back(static_cast<char>('a' + i % 26));
        core::string hex;
        XOREncryptToHexString(key, plain, hex);
        ASSERT_EQ(hex.size(), 2 * length);
        for (char c : hex)
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        core::string back;
        XORDecryptFromHexString(key, hex, back);
        EXPECT_EQ(Std(back), Std(plain)) << length;
    }
    core::string hex;
    XOREncryptToHexString(core::string("k"), core::string("A"), hex);
    EXPECT_EQ(Std(hex), "2a"); // ('k' + 0) ^ 'A' = 0x6B ^ 0x41
    core::string back;
    XORDecryptFromHexString(core::string("k"), core::string("2a7"), back); // the odd digit is ignored
    EXPECT_EQ(Std(back), "A");
}

TEST(WordBytes, StrcpyTruncate)
{
    char dest[8];
    std::memset(dest, 'x', sizeof(dest));
    strcpy_truncate(dest, "hello world", 8, 11);
    EXPECT_STREQ(dest, "hello w");

    std::memset(dest, 'x', sizeof(dest));
    strcpy_truncate(dest, "hello", 8, 5);
    EXPECT_STREQ(dest, "hello");
    EXPECT_EQ(dest[6], 'x');
    EXPECT_EQ(dest[7], 'x');
}

TEST(WordBytes, StrcpyTruncateIntoZeroSizedBufferWritesNothing)
{
    char dest[4] = {'a', 'b', 'c', 'd'};
    strcpy_truncate(dest + 2, "hello", 0, 5);
    EXPECT_EQ(std::string(dest, 4), "abcd");
    strcpy_truncate(dest, "hello", 1, 5);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(dest[1], 'b');
}

TEST(WordBytes, ReplaceSpecialCharsWithUnderscore)
{
    EXPECT_EQ(Std(ReplaceSpecialCharsWithUnderscore(core::string("a$b%c&d/e<f>g\\h~i|j:k*l"))),
              "a_b_c_d_e_f_g_h_i_j:k*l");
    const char external[] = "x/y";
    core::string borrowed = core::string::create_from_external(external, 3);
    EXPECT_EQ(Std(ReplaceSpecialCharsWithUnderscore(borrowed)), "x_y");
    EXPECT_STREQ(external, "x/y");
}

// ------------------------------------------------------------------------------------------
// Formatting

TEST(WordFormat, FormatFollowsPrintf)
{
    EXPECT_EQ(Std(Format("0x%zX", static_cast<size_t>(0xFEEFD00DBAFFull))), "0xFEEFD00DBAFF");
    EXPECT_EQ(Std(Format("%" PRId64, std::numeric_limits<int64_t>::max())), "9223372036854775807");
    EXPECT_EQ(Std(Format("%" PRIu64, std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(Std(Format("0x%" PRIx64, std::numeric_limits<uint64_t>::max())), "0xffffffffffffffff");
    EXPECT_EQ(Format("%d", 1).get_memory_label().identifier, kMemStringId);
    // The result is the zero-terminated text, so a zero character ends it.
    EXPECT_EQ(Std(Format("ab%cde", 0)), "ab");
}

TEST(WordFormat, FormatCutsLongOutputAt10239)
{
    const std::string longText(12000, 'q');
    const core::string out = Format("%s", longText.c_str());
    EXPECT_EQ(out.size(), 10239u);
    EXPECT_EQ(Std(out), longText.substr(0, 10239));
}

TEST(WordFormat, FormatBufferReturnsLengthOrSize)
{
    char buffer[16];
    EXPECT_EQ(FormatBuffer(buffer, 16, "%s %s", "ab", "cd"), 5);
    EXPECT_STREQ(buffer, "ab cd");
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(FormatBuffer(buffer, 4, "%s %s", "ab", "cd"), 4);
    EXPECT_STREQ(buffer, "ab ");
    EXPECT_EQ(buffer[4], 'x');
    EXPECT_EQ(FormatBuffer(buffer, 6, "%s %s", "ab", "cd"), 5);
}

TEST(WordFormat, FormatBufferOfSizeZeroWritesNothing)
{
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(FormatBuffer(buffer + 2, 0, "%s", "long text"), 0);
    EXPECT_EQ(FormatBuffer(buffer + 2, -5, "%s", "long text"), 0);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

int LengthOf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LengthOf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = FormatLength(format, args);
    va_end(args);
    return r;
}

TEST(WordFormat, FormatLengthMeasures)
{
    EXPECT_EQ(LengthOf("%s-%d", "abc", 42), 6);
    EXPECT_EQ(LengthOf("%s", ""), 0);
}

TEST(WordFormat, FormatOrderedSubstitutesPlaceholders)
{
    LoggedMessages log;
    EXPECT_EQ(Std(FormatOrdered("Hello {0}", "world", nullptr)), "Hello world");
    EXPECT_EQ(Std(FormatOrdered("{0} is {0}", "life", nullptr)), "life is life");
    EXPECT_EQ(Std(FormatOrdered("{1} {0}", "Hello", "world", nullptr)), "world Hello");
    EXPECT_EQ(
        Std(FormatOrdered("{0}{1}{2}{3}{4}{5}{6}{7}{8}{9}", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", nullptr)),
        "abcdefghij");
    EXPECT_EQ(Std(FormatOrdered("{{Hello {{world}}}} {{0}} {1} {0}", "bar", "foo", nullptr)),
              "{Hello {world}} {0} foo bar");
    EXPECT_EQ(Std(FormatOrdered("a{x}b{0}c}d", "1", nullptr)), "ab1c}d");
    EXPECT_EQ(Std(FormatOrdered("{10}", "0", "1", nullptr)), "1");
    EXPECT_EQ(log.Count(), 0u);
}

TEST(WordFormat, FormatOrderedReportsMissingArgumentsAndKeepsPlaceholder)
{
    LoggedMessages log;
    EXPECT_EQ(Std(FormatOrdered("Hello {0} world", nullptr)), "Hello {0} world");
    ASSERT_GE(log.Count(), 1u);
    EXPECT_EQ(log.Entries()[0].message, "FormatOrdered has an argument index 0, but has only been given 0 arguments. "
                                        "(The format string was: \"Hello {0} world\")");
    EXPECT_EQ(log.Entries()[0].mode & kLogMessageAssert, kLogMessageAssert);
    log.Clear();

    EXPECT_EQ(Std(FormatOrdered("Hello {42} world", "a", "b", "c", nullptr)), "Hello {42} world");
    ASSERT_GE(log.Count(), 1u);
    EXPECT_TRUE(log.Contains("argument index 4, but has only been given 3 arguments"));
    log.Clear();

    // Long outputs go through the heap scratch buffer.
    const std::string big(3000, 'z');
    EXPECT_EQ(Std(FormatOrdered("<{0}>", big.c_str(), nullptr)), "<" + big + ">");
}

TEST(WordFormat, FormatBytes)
{
    struct Case
    {
        int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {-1, "Unknown"},        {0, "0 B"},
        {511, "511 B"},         {512, "0.5 KB"},
        {1536, "1.5 KB"},       {524287, "512.0 KB"},
        {524288, "0.5 MB"},     {536870911, "512.0 MB"},
        {536870912, "0.50 GB"}, {5368709120LL, "5.00 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Std(FormatBytes(c.bytes)), c.text) << c.bytes;
}

// ------------------------------------------------------------------------------------------
// Joining, splitting and trimming

std::vector<core::string> Parts(std::initializer_list<const char*> texts)
{
    std::vector<core::string> v;
    for (const char* t : texts)
        v.emplace_back(t);
    return v;
}

TEST(WordJoin, JoinsWithSeparator)
{
    EXPECT_EQ(Std(Join(core::string(", "), Parts({"a", "b", "c"}))), "a, b, c");
    EXPECT_EQ(Std(Join(core::string(", "), Parts({"only"}))), "only");
    EXPECT_EQ(Std(Join(core::string(", "), Parts({}))), "");
    EXPECT_EQ(Std(Join(core::string(""), Parts({"a", "b", "c"}))), "abc");
    EXPECT_EQ(Join(core::string(","), Parts({"a", "b"})).get_memory_label().identifier, kMemTempAllocId);

    std::vector<core::string> split;
    Split("a,b,c", ',', split);
    EXPECT_EQ(Std(Join(core::string(","), split)), "a,b,c");
}

template<typename Container>
std::vector<std::string> Texts(const Container& c)
{
    std::vector<std::string> v;
    for (const auto& s : c)
        v.emplace_back(s.data(), s.size());
    return v;
}

using Strings = std::vector<std::string>;

TEST(WordSplit, SplitAtCharacterIntoEveryContainer)
{
    struct Case
    {
        const char* text;
        size_t length;
        size_t maxParts;
        Strings expected;
    };
    const Case cases[] = {
        {"a,b,c,d,e", 9, 2, {"a", "b,c,d,e"}},
        {"", 0, kSplitNoLimit, {}},
        {"test string", 11, kSplitNoLimit, {"test string"}},
        {"t,e,s,t", 3, kSplitNoLimit, {"t", "e"}},
        {"a,,b,c", 6, 2, {"a", ",b,c"}},
        {",,a,,b,,", 8, kSplitNoLimit, {"a", "b"}},
        {",a,b", 4, 0, {"a", "b"}},
        {"a,b", 3, 1, {"a,b"}},
        {",,,", 3, kSplitNoLimit, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text, c.length));
        const core::string_ref text(c.text, c.length);
        dynamic_array<core::string_ref> refs(kMemTempAlloc);
        core::Split(text, ',', refs, c.maxParts);
        EXPECT_EQ(Texts(refs), c.expected);
        dynamic_array<core::string> strings(kMemTempAlloc);
        core::Split(text, ',', strings, c.maxParts);
        EXPECT_EQ(Texts(strings), c.expected);
        for (const core::string& s : strings)
            EXPECT_EQ(s.get_memory_label().identifier, kMemTempAllocId);
        std::vector<core::string> vec;
        Split(text, ',', vec, c.maxParts);
        EXPECT_EQ(Texts(vec), c.expected);
    }
}

TEST(WordSplit, SplitAppendsAndDropsEmptyPieces)
{
    struct Case
    {
        const char* text;
        Strings expected;
    };
    const Case cases[] = {
        {"Adjacent;;separators", {"Adjacent", "separators"}},
        {"EndWithSeparator;", {"EndWithSeparator"}},
        {";StartWithSeparator", {"StartWithSeparator"}},
    };
    for (const Case& c : cases)
    {
        std::vector<core::string> one;
        Split(c.text, ';', one);
        EXPECT_EQ(Texts(one), c.expected) << c.text;
        std::vector<core::string> set;
        Split(c.text, ";", set);
        EXPECT_EQ(Texts(set), c.expected) << c.text;
    }
    std::vector<core::string> out = Parts({"kept"});
    Split("x y", ' ', out);
    EXPECT_EQ(Texts(out), (Strings{"kept", "x", "y"}));
}

TEST(WordSplit, SplitAtSetOfSeparators)
{
    std::vector<core::string> out;
    Split("a,,b,c", ",", out, 2);
    EXPECT_EQ(Texts(out), (Strings{"a", "b,c"}));

    out.clear();
    Split("a b;c,d", " ;,", out);
    EXPECT_EQ(Texts(out), (Strings{"a", "b", "c", "d"}));

    // The limit counts the elements that were there before.
    out = Parts({"x"});
    Split("a;b;c", ";", out, 3);
    EXPECT_EQ(Texts(out), (Strings{"x", "a", "b;c"}));

    out.clear();
    Split(",a,b", ",", out, 1);
    EXPECT_EQ(Texts(out), (Strings{"a,b"}));
}

TEST(WordTrim, TrimViewsAndStrings)
{
    EXPECT_EQ(Std(core::Trim("  test \t")), "test");
    EXPECT_EQ(Std(core::Trim(" \ttest ", " t")), "\ttes");
    const core::string_ref blank = core::Trim(" \t \t");
    EXPECT_EQ(blank.data(), nullptr);
    EXPECT_EQ(blank.size(), 0u);
    EXPECT_EQ(core::Trim(core::string_ref()).size(), 0u);
    EXPECT_EQ(Std(core::Trim(core::string_ref(" test ", 3))), "te");

    EXPECT_EQ(Std(Trim(core::string("   \tspaces in front\n"), core::string(" \t"))), "spaces in front\n");
    EXPECT_EQ(Std(Trim(core::string(" \t "), core::string(" \t"))), "");
    EXPECT_EQ(Std(Trim(core::string("x"), core::string(" \t"))), "x");
}
} // namespace
