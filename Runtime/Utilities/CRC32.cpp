#include "Runtime/Utilities/CRC32.h"

#include <array>
#include <cstring>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"

namespace
{
constexpr uint32_t kPolynomial = 0x04C11DB7u;
constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;

constexpr uint32_t Reflect32(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

constexpr uint8_t Reflect8(uint8_t v)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<uint8_t>(r | (((v >> i) & 1u) << (7 - i)));
    return r;
}

// The start-up table: the plain (non-reflected) CRC of every byte, stored bit-reversed at the
// bit-reversed index, which is the standard reflected table.
constexpr std::array<uint32_t, 256> BuildStartUpTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = 0;
        for (uint32_t mask = 128; mask != 0; mask >>= 1)
        {
            const bool top = ((c ^ ((i & mask) != 0 ? 0x80000000u : 0u)) & 0x80000000u) != 0;
            c = top ? (c << 1) ^ kPolynomial : c << 1;
        }
        table[Reflect8(static_cast<uint8_t>(i))] = Reflect32(c);
    }
    return table;
}

// The constant tables of crc32_update: table 0 is the byte table; table k advances a byte's
// contribution by k further zero bytes, so sixteen bytes are folded per step.
constexpr int kSlices = 16;

constexpr std::array<std::array<uint32_t, 256>, kSlices> BuildSlicingTables()
{
    std::array<std::array<uint32_t, 256>, kSlices> tables{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) != 0 ? (c >> 1) ^ kReflectedPolynomial : c >> 1;
        tables[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
    {
        for (int k = 1; k < kSlices; ++k)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFFu];
    }
    return tables;
}

constinit const std::array<uint32_t, 256> s_Table = BuildStartUpTable();
// Set from the start: the table above needs no run-time construction.
constinit const bool s_Initialized = true;

constexpr std::array<std::array<uint32_t, 256>, kSlices> kConstantTables = BuildSlicingTables();

static_assert(BuildStartUpTable()[1] == 0x77073096u);
static_assert(BuildStartUpTable()[128] == 0xEDB88320u);
static_assert(BuildStartUpTable()[255] == 0x2D02EF8Du);
static_assert(BuildStartUpTable() == kConstantTables[0]);

void InitializeCRC32TableStep(void*)
{
    InitializeCRC32Table();
}

// Before the property-name table (order 0), which is built from checksums.
RegisterRuntimeInitializeAndCleanup g_CRC32TableRegistration(InitializeCRC32TableStep, nullptr, -1);

inline uint32_t FeedByte(const std::array<uint32_t, 256>& table, uint32_t crc, uint8_t b)
{
    return table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
}
} // namespace

void InitializeCRC32Table()
{
    // The table was built at compile time, so nothing is left to do and nothing can ever have
    // read a half-built table.
}

bool IsCRC32TableInitialized()
{
    return s_Initialized;
}

uint32_t GetCRC32TableEntry(uint8_t i)
{
    return s_Table[i];
}

void UpdateCRC32(uint32_t& crc, const void* begin, const void* end)
{
    if (!s_Initialized)
        ReportAssertionFailure(__FILE__, __LINE__, -1, MORVO_ASSERTION_TEXT("s_Initialized"));
    const uint8_t* p = static_cast<const uint8_t*>(begin);
    const uint8_t* e = static_cast<const uint8_t*>(end);
    if (e - p >= 64)
    {
        // Long data takes the sliced path, whose first table is this one (same results).
        crc = crc32_update(crc, p, static_cast<uint64_t>(e - p));
        return;
    }
    uint32_t c = crc;
    for (; p < e; ++p)
        c = FeedByte(s_Table, c, *p);
    crc = c;
}

void UpdateCRC32LowBytes(uint32_t& crc, const uint16_t* begin, const uint16_t* end)
{
    if (!s_Initialized)
        ReportAssertionFailure(__FILE__, __LINE__, -1, MORVO_ASSERTION_TEXT("s_Initialized"));
    uint32_t c = crc;
    for (const uint16_t* p = begin; p < end; ++p)
        c = FeedByte(s_Table, c, static_cast<uint8_t>(*p & 0xFFu));
    crc = c;
}

uint32_t ComputeCRC32(const char* text)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (text != nullptr)
        UpdateCRC32(crc, text, text + std::strlen(text));
    return ~crc;
}

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& t = kConstantTables;
    // Sixteen bytes per step (slicing by sixteen); the same result as feeding byte by byte.
    while (length >= 16)
    {
        uint32_t w[4];
        std::memcpy(w, p, sizeof(w));
        w[0] ^= crc;
        crc = t[15][w[0] & 0xFFu] ^ t[14][(w[0] >> 8) & 0xFFu] ^ t[13][(w[0] >> 16) & 0xFFu] ^ t[12][w[0] >> 24] ^
              t[11][w[1] & 0xFFu] ^ t[10][(w[1] >> 8) & 0xFFu] ^ t[9][(w[1] >> 16) & 0xFFu] ^ t[8][w[1] >> 24] ^
              t[7][w[2] & 0xFFu] ^ t[6][(w[2] >> 8) & 0xFFu] ^ t[5][(w[2] >> 16) & 0xFFu] ^ t[4][w[2] >> 24] ^
              t[3][w[3] & 0xFFu] ^ t[2][(w[3] >> 8) & 0xFFu] ^ t[1][(w[3] >> 16) & 0xFFu] ^ t[0][w[3] >> 24];
        p += 16;
        length -= 16;
    }
    for (; length != 0; --length, ++p)
        crc = FeedByte(t[0], crc, *p);
    return crc;
}
