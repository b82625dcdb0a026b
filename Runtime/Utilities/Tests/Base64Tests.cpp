#include "Runtime/Utilities/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
const char kLorem[] =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Aliquam ultrices mattis nunc vitae posuere.";
const char kLoremLines40[] = "TG9yZW0gaXBzdW0gZG9sb3Igc2l0IGFtZXQsIGNv\n"
                             "bnNlY3RldHVyIGFkaXBpc2NpbmcgZWxpdC4gQWxp\n"
                             "cXVhbSB1bHRyaWNlcyBtYXR0aXMgbnVuYyB2aXRh\n"
                             "ZSBwb3N1ZXJlLg==";

const uint8_t* Bytes(const char* text)
{
    return reinterpret_cast<const uint8_t*>(text);
}

std::string Std(const core::string& s)
{
    return std::string(s.data(), s.size());
}

TEST(Base64Encode, EncodesRfc4648Vectors)
{
    struct Case
    {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},          {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"A", "QQ=="},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Std(Base64Encode(core::string(c.plain))), c.encoded) << c.plain;
        EXPECT_EQ(Base64Encode(core::string(c.plain)).get_memory_label().identifier, kMemStringId);
    }
}

TEST(Base64Encode, EveryByteValue)
{
    uint8_t all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    const char expected[] =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
        "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
        "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
        "8/T19vf4+fr7/P3+/w==";
    const core::string encoded = Base64Encode(all, 256);
    EXPECT_EQ(Std(encoded), expected);
    const core::string decoded = Base64Decode(encoded);
    ASSERT_EQ(decoded.size(), 256u);
    EXPECT_EQ(std::memcmp(decoded.data(), all, 256), 0);
}

TEST(Base64Encode, LinesOfFortyCharacters)
{
    const size_t n = std::strlen(kLorem);
    ASSERT_EQ(n, 100u);
    EXPECT_EQ(Base64Encode(Bytes(kLorem), n, nullptr, 0, 40), 139u);
    char out[139];
    EXPECT_EQ(Base64Encode(Bytes(kLorem), n, out, sizeof(out), 40), 139u);
    EXPECT_EQ(std::string(out, 139), kLoremLines40);
    EXPECT_EQ(Base64Encode(Bytes(kLorem), n, out, sizeof(out) - 1, 40), 0u);
}

TEST(Base64Encode, SizeQueriesAndSmallBuffers)
{
    char out[8];
    std::memset(out, '#', sizeof(out));
    EXPECT_EQ(Base64Encode(Bytes("foob"), 4, nullptr, 8), 8u);
    EXPECT_EQ(Base64Encode(nullptr, 4, out, 8), 8u);
    EXPECT_EQ(Base64Encode(Bytes("foob"), 4, out, 0), 8u);
    EXPECT_EQ(Base64Encode(Bytes("foob"), 4, out, 7), 0u);
    EXPECT_EQ(std::string(out, 8), "########");
    // Empty input: 0, and the destination is not touched (even a null one with capacity).
    EXPECT_EQ(Base64Encode(Bytes(""), 0, out, 8), 0u);
    EXPECT_EQ(Base64Encode(Bytes(""), 0, nullptr, 8), 0u);
    EXPECT_EQ(std::string(out, 8), "########");
    EXPECT_EQ(Base64Encode(core::string()).size(), 0u);
    EXPECT_EQ(Base64Encode(core::string("foo"), out, 8), 4u);
}

TEST(Base64Encode, LineLengthNotAMultipleOfFourIsReportedAndStillConsistent)
{
    LoggedMessages log;
    char out[16];
    // 6 bytes give 8 characters; lines of 3 need two breaks.
    EXPECT_EQ(Base64Encode(Bytes("foobar"), 6, nullptr, 0, 3), 10u);
    EXPECT_EQ(Base64Encode(Bytes("foobar"), 6, out, sizeof(out), 3), 10u);
    EXPECT_EQ(std::string(out, 10), "Zm9\nvYm\nFy");
    EXPECT_TRUE(log.Contains("Assertion failed on expression: '(!lineMaxLength) || (lineMaxLength % 4 == 0)'"));
    EXPECT_FALSE(log.Contains("j == requiredSize"));
}

TEST(Base64Decode, DecodesAndSkipsWhiteSpaceAndZeroBytes)
{
    const char spaced[] = "Zm9v\n YmFy\t\r\x0b\x0c";
    const char withZero[] = {'Z', 'm', '9', '\0', 'v', 'Y', 'm', 'F', 'y'};
    struct Case
    {
        const char* text;
        size_t length;
    };
    const Case cases[] = {{"Zm9vYmFy", 8}, {spaced, sizeof(spaced) - 1}, {withZero, sizeof(withZero)}};
    for (const Case& c : cases)
    {
        uint8_t out[16];
        EXPECT_EQ(Base64Decode(c.text, c.length, out, sizeof(out)), 6u);
        EXPECT_EQ(std::memcmp(out, "foobar", 6), 0);
        EXPECT_EQ(Base64Decode(c.text, c.length, nullptr, 0), 6u);
    }
    EXPECT_EQ(Std(Base64Decode(core::string(kLoremLines40))), kLorem);
}

TEST(Base64Decode, PaddingEndsAGroupAndDecodingGoesOn)
{
    uint8_t out[8];
    EXPECT_EQ(Base64Decode("QQ==", 4, out, sizeof(out)), 1u);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(Base64Decode("QQ==QQ==", 8, out, sizeof(out)), 2u);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(out[1], 0x41);
    // Without padding a final group of two or three values still gives its bytes.
    EXPECT_EQ(Std(Base64Decode("Zm9vYg", 6)), "foob");
    EXPECT_EQ(Std(Base64Decode("Zm9vYmE", 7)), "fooba");
    EXPECT_EQ(Std(Base64Decode("Z", 1)), "");
}

TEST(Base64Decode, InvalidCharactersGiveZero)
{
    for (const char* text : {"Zm9v!mFy", "Zm9v-mFy", "Zm9v_mFy", "Zm9v\x80mFy", "Zm9v\x01mFy", "Zm9v\x0emFy"})
    {
        uint8_t out[16];
        EXPECT_EQ(Base64Decode(text, std::strlen(text), out, sizeof(out)), 0u) << text;
        EXPECT_EQ(Base64Decode(text, std::strlen(text), nullptr, 0), 0u) << text;
        EXPECT_EQ(Base64Decode(core::string(text)).size(), 0u) << text;
    }
}

TEST(Base64Decode, SizeQueriesAndSmallBuffers)
{
    EXPECT_EQ(Base64Decode("", 0, nullptr, 0), 0u);
    EXPECT_EQ(Base64Decode(nullptr, 8, nullptr, 0), 9u); // 8 * 3 / 4 + 3
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, nullptr, 0), 6u);
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, out, 5), 0u);
    EXPECT_EQ(out[0], 0xEE);
    // A capacity below the bound but at least the exact size is enough.
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, out, 6), 6u);
}

TEST(Base64Decode, PaddingInsideTheTextNeverWritesPastTheCapacity)
{
    // The exact size counts all values together (6 values -> 4 bytes) while the groups give
    // only 2: a capacity of the exact size is enough and nothing past it is touched.
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(Base64Decode("QQ==QQ==QQ==", 12, nullptr, 0), 4u);
    EXPECT_EQ(Base64Decode("QQ==QQ==QQ==", 12, out, 4), 3u);
    EXPECT_EQ(out[3], 0xEE);
}
} // namespace
