#pragma once
// Scalar helpers shared by the math types: approximate comparison, finiteness tests, angle
// conversion and clamping, with the tolerances the math code relies on.

#include <cmath>
#include <cstdint>
#include <cstring>

inline constexpr float kPI = 3.14159265358979323846264338327950288419716939937510F;
// Degrees appear only at the boundary to curves and user-facing values; these are the exact
// single-precision factors used there.
inline constexpr float kDeg2Rad = 0.017453294F;
inline constexpr float kRad2Deg = 57.295776F;

// True when abs(f0 - f1) <= epsilon; a not-a-number difference is never close.
inline bool CompareApproximately(float f0, float f1, float epsilon = 0.000001F)
{
    float dist = f0 - f1;
    dist = std::fabs(dist);
    return dist <= epsilon;
}

inline bool IsFinite(float f)
{
    return std::isfinite(f);
}

inline bool IsNAN(float f)
{
    return f != f;
}

inline float Deg2Rad(float deg)
{
    return deg * kDeg2Rad;
}

inline float Rad2Deg(float rad)
{
    return rad * kRad2Deg;
}

inline float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

inline float Clamp01(float v)
{
    return Clamp(v, 0.0F, 1.0F);
}

inline float Lerp(float from, float to, float t)
{
    return from + (to - from) * t;
}

inline float Sign(float f)
{
    return f < 0.0F ? -1.0F : 1.0F;
}

inline float FloatMin(float a, float b)
{
    return a < b ? a : b;
}

inline float FloatMax(float a, float b)
{
    return a > b ? a : b;
}

// Bit-level views of a float, for tables and exact comparisons.
inline uint32_t FloatAsBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

inline float BitsAsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}
