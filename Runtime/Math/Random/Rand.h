#pragma once
// The engine's small reproducible pseudo-random generator: 128-bit xorshift seeded from a 32-bit
// value, and RandN, four such generators side by side for the particle system.

#include <cstdint>
#include <emmintrin.h>

#include "Runtime/Math/Simd/Float4.h"

class Rand
{
public:
    explicit Rand(uint32_t seed = 0) { SetSeed(seed); }

    // x = seed; each following word is the previous one × 1812433253 + 1 (mod 2^32).
    void SetSeed(uint32_t seed)
    {
        x = seed;
        y = x * 1812433253U + 1U;
        z = y * 1812433253U + 1U;
        w = z * 1812433253U + 1U;
    }

    uint32_t Get()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }

    // The low 23 bits as an integer times the float nearest 1/8388607: 0x7FFFFF maps to 1.0.
    static float GetFloatFromInt(uint32_t value)
    {
        return static_cast<float>(value & 0x007FFFFFU) * (1.0F / 8388607.0F);
    }

    float GetFloat() { return GetFloatFromInt(Get()); }

    uint32_t GetSeed() const { return x; }
    void GetState(uint32_t state[4]) const
    {
        state[0] = x;
        state[1] = y;
        state[2] = z;
        state[3] = w;
    }
    void SetState(const uint32_t state[4])
    {
        x = state[0];
        y = state[1];
        z = state[2];
        w = state[3];
    }

    // Fills out with unpredictable bits: the system's cryptographic source, else a hash of
    // time, counters, process and machine identity.
    static void GetUniqueGenerator(Rand& out);

    uint32_t x, y, z, w;
};
static_assert(sizeof(Rand) == 16, "Rand is four 32-bit words");

// f·min + (1 - f)·max, in [min, max] whichever order the bounds come in.
inline float RangedRandom(Rand& r, float min, float max)
{
    const float f = r.GetFloat();
    return (1.0F - f) * max + f * min;
}

// [min, max) for min < max, (max, min] for min > max; min = max returns min without drawing.
inline int32_t RangedRandom(Rand& r, int32_t min, int32_t max)
{
    if (min < max)
    {
        const uint32_t range = static_cast<uint32_t>(max) - static_cast<uint32_t>(min);
        return static_cast<int32_t>(static_cast<uint32_t>(min) + r.Get() % range);
    }
    if (min > max)
    {
        const uint32_t range = static_cast<uint32_t>(min) - static_cast<uint32_t>(max);
        return static_cast<int32_t>(static_cast<uint32_t>(min) - r.Get() % range);
    }
    return min;
}

// Four xorshift generators, stored word-major (x of lanes 0-3, then y, z, w); lane i is the
// Rand seeded with seed + 367·i.
class RandN
{
public:
    explicit RandN(uint32_t seed = 0) { SetSeed(seed); }

    void SetSeed(uint32_t seed)
    {
        alignas(16) uint32_t words[4][4];
        for (uint32_t lane = 0; lane < 4; ++lane)
        {
            const Rand r(seed + 367U * lane);
            words[0][lane] = r.x;
            words[1][lane] = r.y;
            words[2][lane] = r.z;
            words[3][lane] = r.w;
        }
        m_X = _mm_load_si128(reinterpret_cast<const __m128i*>(words[0]));
        m_Y = _mm_load_si128(reinterpret_cast<const __m128i*>(words[1]));
        m_Z = _mm_load_si128(reinterpret_cast<const __m128i*>(words[2]));
        m_W = _mm_load_si128(reinterpret_cast<const __m128i*>(words[3]));
    }

    // All four lanes advance once.
    __m128i Get()
    {
        const __m128i t = _mm_xor_si128(m_X, _mm_slli_epi32(m_X, 11));
        m_X = m_Y;
        m_Y = m_Z;
        m_Z = m_W;
        m_W = _mm_xor_si128(_mm_xor_si128(m_W, _mm_srli_epi32(m_W, 19)), _mm_xor_si128(t, _mm_srli_epi32(t, 8)));
        return m_W;
    }

    math::float4 GetFloat()
    {
        const __m128i bits = _mm_and_si128(Get(), _mm_set1_epi32(0x007FFFFF));
        return _mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(1.0F / 8388607.0F));
    }

    // f·a + (1 - f)·b per lane.
    math::float4 GetRange(math::float4 a, math::float4 b)
    {
        const math::float4 f = GetFloat();
        return f * a + (math::float4(1.0F) - f) * b;
    }

private:
    __m128i m_X, m_Y, m_Z, m_W;
};

// The process-wide generator of the script class; created at runtime initialisation (seed-0
// state, then a unique generator) and freed at shut-down. Null outside that span.
Rand* GetGlobalRand();
void InitializeGlobalRand();
void CleanupGlobalRand();
