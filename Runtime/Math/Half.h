#pragma once
// Conversion between 32-bit floats and 16-bit IEEE half floats (5 exponent bits with bias 15,
// 10 mantissa bits).

#include <cstddef>
#include <cstdint>
#include <cstring>

// Float-to-half table by the float's exponent byte: a base (the half's exponent and implicit
// bit, shifted left once so the lowest bit carries the rounding bit) and a mantissa shift.
struct HalfFromFloatTableType
{
    uint16_t base[256];
    uint8_t shift[256];
};
extern HalfFromFloatTableType HalfFromFloatTable;

// Fills HalfFromFloatTable; runs once during static initialisation.
void InitHalfFromFloatTable();

// Converts count halves to floats, four at a time and then one by one.
void HalfToFloatArray(const uint16_t* source, float* destination, size_t count);

// Float to half through the table; a tie on the dropped bit rounds away from zero, and a
// not-a-number keeps its upper payload bits with the quiet bit set.
inline uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000U;
    const uint32_t e = (bits >> 23) & 0xFFU;
    const uint32_t m = bits & 0x007FFFFFU;
    const uint32_t f = HalfFromFloatTable.base[e] | (m >> HalfFromFloatTable.shift[e]);
    if (e == 255U && m != 0U)
        return static_cast<uint16_t>(sign | ((f | 0x200U) >> 1));
    return static_cast<uint16_t>(sign | ((f + 1U) >> 1));
}

inline float HalfToFloat(uint16_t h)
{
    float f;
    HalfToFloatArray(&h, &f, 1);
    return f;
}
