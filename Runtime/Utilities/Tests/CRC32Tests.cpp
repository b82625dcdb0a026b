#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Utilities/CRC32.h"

namespace
{
TEST(CRC32Tests, KnownChecksums)
{
    struct Case
    {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"let's compute crc of this", 0x17B7CE33u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ComputeCRC32(c.text), c.crc) << c.text;
        const uint32_t streamed = crc32_finish(crc32_update(0xFFFFFFFFu, c.text, std::strlen(c.text)));
        EXPECT_EQ(streamed, c.crc) << c.text;
    }
}

// The table is built when the program is compiled, so it is valid for checksums computed by
// static initialisers before any start-up step has run.
uint32_t g_CRCBeforeStartUp = ComputeCRC32("a");

TEST(CRC32Tests, TableIsTheStandardOneBeforeStartUp)
{
    EXPECT_TRUE(IsCRC32TableInitialized());
    EXPECT_EQ(g_CRCBeforeStartUp, 0xE8B7BE43u);
    EXPECT_EQ(GetCRC32TableEntry(0), 0x00000000u);
    EXPECT_EQ(GetCRC32TableEntry(1), 0x77073096u);
    EXPECT_EQ(GetCRC32TableEntry(128), 0xEDB88320u);
    EXPECT_EQ(GetCRC32TableEntry(255), 0x2D02EF8Du);
    InitializeCRC32Table();
    EXPECT_EQ(GetCRC32TableEntry(1), 0x77073096u);
}

TEST(CRC32Tests, SplittingTheInputAnywhereGivesTheSameRegister)
{
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    uint32_t whole = 0xFFFFFFFFu;
    UpdateCRC32(whole, data.data(), data.data() + data.size());
    for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(500), size_t(999), size_t(1000)})
    {
        uint32_t pieces = 0xFFFFFFFFu;
        UpdateCRC32(pieces, data.data(), data.data() + split);
        UpdateCRC32(pieces, data.data() + split, data.data() + data.size());
        EXPECT_EQ(pieces, whole) << split;

        const uint32_t streamed =
            crc32_update(crc32_update(0xFFFFFFFFu, data.data(), split), data.data() + split, data.size() - split);
        EXPECT_EQ(streamed, whole) << split;
    }
}

TEST(CRC32Tests, EmptyAndReversedRangesChangeNothing)
{
    const char text[] = "abc";
    uint32_t crc = 0x12345678u;
    UpdateCRC32(crc, text, text);
    UpdateCRC32(crc, text + 3, text);
    EXPECT_EQ(crc, 0x12345678u);
    EXPECT_EQ(crc32_update(0x12345678u, text, 0), 0x12345678u);
}

TEST(CRC32Tests, LowBytesOfUtf16MatchTheBytesOfAsciiText)
{
    const char text[] = "_MainTex_ST";
    std::vector<uint16_t> wide;
    for (const char* p = text; *p != 0; ++p)
        wide.push_back(static_cast<uint16_t>(0x4100 | static_cast<uint8_t>(*p))); // high bytes are ignored
    uint32_t fromWide = 0xFFFFFFFFu;
    UpdateCRC32LowBytes(fromWide, wide.data(), wide.data() + wide.size());
    EXPECT_EQ(~fromWide, ComputeCRC32(text));

    const char16_t utf16[] = u"_MainTex_ST";
    uint32_t fromUtf16 = 0xFFFFFFFFu;
    UpdateCRC32LowBytes(fromUtf16, utf16, utf16 + sizeof(utf16) / sizeof(utf16[0]) - 1);
    EXPECT_EQ(~fromUtf16, ComputeCRC32(text));
}
} // namespace
