#include "Runtime/Math/Half.h"

#include <emmintrin.h>

HalfFromFloatTableType HalfFromFloatTable;

void InitHalfFromFloatTable()
{
    for (int e = 0; e < 256; ++e)
    {
        const int i = e - 127;
        uint16_t base;
        uint8_t shift;
        if (i < -25)
        {
            base = 0;
            shift = 24;
        }
        else if (i <= -15)
        {
            // A half denormal.
            base = static_cast<uint16_t>(1024 >> (-i - 15));
            shift = static_cast<uint8_t>(-i - 2);
        }
        else if (i <= 15)
        {
            base = static_cast<uint16_t>((i + 15) * 2048);
            shift = 12;
        }
        else if (i <= 127)
        {
            // Too large: infinity.
            base = 0xF800;
            shift = 24;
        }
        else
        {
            // Infinity or not a number: the mantissa is kept.
            base = 0xF800;
            shift = 12;
        }
        HalfFromFloatTable.base[e] = base;
        HalfFromFloatTable.shift[e] = shift;
    }
}

namespace
{
// Builds the table before any conversion can run.
struct HalfFromFloatTableInitializer
{
    HalfFromFloatTableInitializer() { InitHalfFromFloatTable(); }
} s_HalfFromFloatTableInitializer;

inline uint32_t HalfToFloatBits(uint16_t h)
{
    const uint32_t a = h & 0x7FFFU;
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000U) << 16;
    const uint32_t exponent = h & 0x7C00U;
    uint32_t bits;
    if (exponent != 0)
    {
        // Re-bias 15 to 127; infinity and not-a-number go to exponent 255.
        bits = (a << 13) + (exponent == 0x7C00U ? 0x70000000U : 0x38000000U);
    }
    else
    {
        // Zero or a denormal: 2^-14·(1 + m/1024) - 2^-14 is exact.
        float f;
        const uint32_t biased = (a << 13) + 0x38800000U;
        std::memcpy(&f, &biased, sizeof(f));
        f -= 0.000061035156F;
        std::memcpy(&bits, &f, sizeof(bits));
    }
    return bits | sign;
}
} // namespace

void HalfToFloatArray(const uint16_t* source, float* destination, size_t count)
{
    size_t i = 0;
    const __m128i mask7fff = _mm_set1_epi32(0x7FFF);
    const __m128i mask7c00 = _mm_set1_epi32(0x7C00);
    const __m128i bias = _mm_set1_epi32(0x38000000);
    const __m128i infBias = _mm_set1_epi32(0x70000000);
    const __m128i denormBias = _mm_set1_epi32(0x38800000);
    const __m128 denormOffset = _mm_set1_ps(0.000061035156F);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4)
    {
        const __m128i h16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i));
        const __m128i h = _mm_unpacklo_epi16(h16, zero);
        const __m128i a = _mm_and_si128(h, mask7fff);
        const __m128i shifted = _mm_slli_epi32(a, 13);
        const __m128i exponent = _mm_and_si128(h, mask7c00);
        const __m128i isSpecial = _mm_cmpeq_epi32(exponent, mask7c00);
        const __m128i isDenormal = _mm_cmpeq_epi32(exponent, zero);

        const __m128i normal =
            _mm_add_epi32(shifted, _mm_or_si128(_mm_and_si128(isSpecial, infBias), _mm_andnot_si128(isSpecial, bias)));
        const __m128i denormal =
            _mm_castps_si128(_mm_sub_ps(_mm_castsi128_ps(_mm_add_epi32(shifted, denormBias)), denormOffset));
        const __m128i magnitude =
            _mm_or_si128(_mm_and_si128(isDenormal, denormal), _mm_andnot_si128(isDenormal, normal));
        const __m128i sign = _mm_slli_epi32(_mm_andnot_si128(mask7fff, h), 16);
        _mm_storeu_ps(destination + i, _mm_castsi128_ps(_mm_or_si128(magnitude, sign)));
    }
    for (; i < count; ++i)
    {
        const uint32_t bits = HalfToFloatBits(source[i]);
        std::memcpy(destination + i, &bits, sizeof(bits));
    }
}
