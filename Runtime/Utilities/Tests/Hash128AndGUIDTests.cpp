#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Utilities/GUID.h"
#include "Runtime/Utilities/Hash128.h"

namespace
{
TEST(GUIDToStringTests, WritesEachWordLeastSignificantNibbleFirst)
{
    struct Case
    {
        uint32_t data[4];
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, "00000000000000000000000000000000"},
        {{0, 0, 15, 0}, "0000000000000000f000000000000000"},
        {{0x12345678, 0, 0, 0}, "87654321000000000000000000000000"},
        {{0x0000000F, 0xA0000000, 0xDEADBEEF, 0x01234567}, "f00000000000000afeebdaed76543210"},
    };
    for (const Case& c : cases)
    {
        MorvoGUID guid;
        std::memcpy(guid.data, c.data, sizeof(guid.data));
        EXPECT_EQ(GUIDToString(guid), c.text);
        EXPECT_EQ(StringToGUID(core::string(c.text)), guid) << c.text;

        char buffer[33];
        std::memset(buffer, '#', sizeof(buffer));
        GUIDToString(guid, buffer);
        EXPECT_EQ(std::string(buffer, 32), c.text);
        EXPECT_EQ(buffer[32], '#'); // exactly 32 characters, no terminator
    }
}

TEST(StringToGUIDTests, AnyMalformedTextGivesTheZeroGUID)
{
    const char* const cases[] = {
        "",
        "a4aec34951237d84cb557c16323e1ab",   // 31
        "a4aec34951237d84cb557c16323e1ab50", // 33
        "a4aec34951237d84cb557c16323e1abg",  // one 'g'
        "a4aec34951237d84cb557c16323e1a b",
        "a4aec34951237d84cb557c16323e1a\xc3\xa9", // bytes from 0x80
    };
    for (const char* text : cases)
        EXPECT_FALSE(StringToGUID(core::string(text)).IsValid()) << text;
    EXPECT_FALSE(StringToGUID(nullptr, 32).IsValid());
}

TEST(StringToGUIDTests, ParsesUpperCaseAndRoundTripsLowerCase)
{
    const char text[] = "a4aec34951237d84cb557c16323e1ab5";
    MorvoGUID guid = StringToGUID(core::string(text));
    EXPECT_TRUE(guid.IsValid());
    EXPECT_EQ(GUIDToString(guid), text);
    // The pointer-and-length form reads only the given characters.
    EXPECT_EQ(StringToGUID("A4AEC34951237D84CB557C16323E1AB5trailing", 32), guid);
    EXPECT_EQ(core::hash<MorvoGUID>()(guid), guid.data[0] ^ guid.data[1] ^ guid.data[2] ^ guid.data[3]);
}

TEST(MorvoGUIDTests, InitMakesStandardVersion4GUIDs)
{
    MorvoGUID first = MorvoGUID::CreateNew();
    MorvoGUID second = MorvoGUID::CreateNew();
    EXPECT_NE(first, second);
    for (const MorvoGUID& guid : {first, second})
    {
        EXPECT_EQ(guid.data[2] & 0xC0u, 0x80u);
        const core::string text = GUIDToString(guid);
        EXPECT_EQ(text[15], '4');
        EXPECT_NE(std::strchr("89ab", text[17]), nullptr) << text.c_str();
    }
}

TEST(Hash128Tests, DefaultIsInvalidAndTextIsBytesInOrderHighNibbleFirst)
{
    Hash128 zero;
    EXPECT_FALSE(zero.IsValid());
    EXPECT_EQ(Hash128ToString(zero), "00000000000000000000000000000000");

    Hash128 hash;
    const uint8_t bytes[16] = {0x00, 0x12, 0x23, 0x45, 0x56, 0x78, 0x90, 0xab,
                               0xcd, 0xef, 0xf0, 0xaa, 0xd1, 0xe2, 0xf3, 0xcd};
    std::memcpy(hash.hashData.bytes, bytes, sizeof(bytes));
    EXPECT_TRUE(hash.IsValid());
    EXPECT_EQ(Hash128ToString(hash), "00122345567890abcdeff0aad1e2f3cd");
    EXPECT_EQ(StringToHash128(core::string("00122345567890abcdeff0aad1e2f3cd")), hash);

    char buffer[33];
    std::memset(buffer, '#', sizeof(buffer));
    Hash128ToString(hash, buffer);
    EXPECT_STREQ(buffer, "00122345567890abcdeff0aad1e2f3cd");

    // The same 16 bytes as a GUID swap the two digits of every byte.
    MorvoGUID guid;
    std::memcpy(guid.data, bytes, sizeof(bytes));
    EXPECT_EQ(GUIDToString(guid), "00213254658709badcfe0faa1d2e3fdc");
}

TEST(Hash128Tests, ParsingIsLenient)
{
    struct Case
    {
        const char* text;
        uint8_t bytes[16];
    };
    const Case cases[] = {
        {"", {}},
        {"a", {}},
        {"abcd", {0xab, 0xcd}},
        {"abc", {0xab}},        // an odd last character is ignored
        {"ABxz", {0xab, 0x00}}, // non-hex characters count as 0
        {"00112233445566778899aabbccddeeff",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {"00112233445566778899aabbccddeeff77",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
    };
    for (const Case& c : cases)
    {
        const Hash128 hash = StringToHash128(core::string(c.text));
        EXPECT_EQ(std::memcmp(hash.hashData.bytes, c.bytes, 16), 0) << c.text;
    }
}

TEST(Hash128Tests, BytesConstructorCopiesAtMostSixteenBytes)
{
    const char ten[] = "0123456789";
    Hash128 short_(reinterpret_cast<const uint8_t*>(ten), 10);
    EXPECT_EQ(std::memcmp(short_.hashData.bytes, ten, 10), 0);
    for (int i = 10; i < 16; ++i)
        EXPECT_EQ(short_.hashData.bytes[i], 0);

    const char longer[] = "0123456789abcdefUNUSEDBYTESHERE";
    Hash128 full(reinterpret_cast<const uint8_t*>(longer), sizeof(longer) - 1);
    EXPECT_EQ(std::memcmp(full.hashData.bytes, longer, 16), 0);
    EXPECT_TRUE(full.IsValid());
    EXPECT_EQ(core::hash<Hash128>()(full), full.hashData.u64[0] ^ full.hashData.u64[1]);
}

TEST(Hash128Tests, BytesAreReachedDirectlyAndThroughHashData)
{
    Hash128 hash;
    hash.bytes[0] = 0xab;
    hash.bytes[15] = 0xcd;
    EXPECT_EQ(hash.hashData.bytes[0], 0xab);
    EXPECT_EQ(hash.hashData.bytes[15], 0xcd);
    EXPECT_EQ(hash.u64[0], hash.hashData.u64[0]);
    EXPECT_EQ(Hash128ToString(hash), "ab0000000000000000000000000000cd");
    static_assert(sizeof(Hash128) == 16);
}
} // namespace
