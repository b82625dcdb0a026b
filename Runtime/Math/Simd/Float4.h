#pragma once
// Four single-precision lanes (x, y, z, w) in one SSE register: the value type of the four-wide
// math routines, with the approximations those routines use in place of the standard library's
// transcendental functions.

#include <cfloat>
#include <cstdint>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace math
{
struct float4
{
    __m128 v;

    float4() = default;
    float4(__m128 p) : v(p) {}
    explicit float4(float s) : v(_mm_set1_ps(s)) {}
    float4(float x, float y, float z, float w) : v(_mm_setr_ps(x, y, z, w)) {}

    operator __m128() const { return v; }

    float x() const { return _mm_cvtss_f32(v); }
    float y() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }
    float z() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))); }
    float w() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); }
    float operator[](int i) const
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        return lanes[i];
    }
};

inline float4 operator+(float4 a, float4 b)
{
    return _mm_add_ps(a, b);
}
inline float4 operator-(float4 a, float4 b)
{
    return _mm_sub_ps(a, b);
}
inline float4 operator*(float4 a, float4 b)
{
    return _mm_mul_ps(a, b);
}
inline float4 operator/(float4 a, float4 b)
{
    return _mm_div_ps(a, b);
}
inline float4 operator-(float4 a)
{
    return _mm_xor_ps(a, _mm_set1_ps(-0.0F));
}
inline float4 operator*(float4 a, float s)
{
    return _mm_mul_ps(a, _mm_set1_ps(s));
}
inline float4 operator+(float4 a, float s)
{
    return _mm_add_ps(a, _mm_set1_ps(s));
}
inline float4 operator-(float4 a, float s)
{
    return _mm_sub_ps(a, _mm_set1_ps(s));
}

inline float4 abs(float4 a)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0F), a);
}
inline float4 min(float4 a, float4 b)
{
    return _mm_min_ps(a, b);
}
inline float4 max(float4 a, float4 b)
{
    return _mm_max_ps(a, b);
}
inline float4 clamp(float4 a, float4 lo, float4 hi)
{
    return _mm_min_ps(_mm_max_ps(a, lo), hi);
}
inline float4 sqrt(float4 a)
{
    return _mm_sqrt_ps(a);
}
// Lane masks (all bits set where true) and selection.
inline float4 operator<(float4 a, float4 b)
{
    return _mm_cmplt_ps(a, b);
}
inline float4 operator>(float4 a, float4 b)
{
    return _mm_cmpgt_ps(a, b);
}
inline float4 operator>=(float4 a, float4 b)
{
    return _mm_cmpge_ps(a, b);
}
inline float4 isnan(float4 a)
{
    return _mm_cmpunord_ps(a, a);
}
// Lanes of b where the mask is set, of a elsewhere.
inline float4 select(float4 a, float4 b, float4 mask)
{
    return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a));
}
// a with the sign bits of s.
inline float4 copysign(float4 a, float4 s)
{
    const __m128 signMask = _mm_set1_ps(-0.0F);
    return _mm_or_ps(_mm_andnot_ps(signMask, a), _mm_and_ps(signMask, s));
}
// a with its sign flipped where s is negative.
inline float4 chgsign(float4 a, float4 s)
{
    return _mm_xor_ps(a, _mm_and_ps(_mm_set1_ps(-0.0F), s));
}
// Round to nearest, ties to even (the default rounding mode).
inline float4 round(float4 a)
{
    return _mm_cvtepi32_ps(_mm_cvtps_epi32(a));
}
inline float4 trunc(float4 a)
{
    return _mm_cvtepi32_ps(_mm_cvttps_epi32(a));
}

inline float dot(float4 a, float4 b)
{
    const float4 p = a * b;
    return p.x() + p.y() + p.z() + p.w();
}
inline float dot3(float4 a, float4 b)
{
    const float4 p = a * b;
    return p.x() + p.y() + p.z();
}
inline float4 cross(float4 a, float4 b)
{
    const __m128 a1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 b1 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 c = _mm_sub_ps(_mm_mul_ps(a, b1), _mm_mul_ps(a1, b));
    return _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 2, 1));
}

// Reciprocal square root: hardware estimate × 0.9999998, capped at the largest finite float,
// then one Newton step.
inline float4 rsqrt(float4 x)
{
    float4 r = _mm_min_ps(_mm_mul_ps(_mm_rsqrt_ps(x), _mm_set1_ps(0.9999998F)), _mm_set1_ps(FLT_MAX));
    return r * (float4(3.0000002F) - x * (r * r)) * 0.5F;
}

// Reciprocal: hardware estimate refined twice; where the refinement is not a number (0 or
// infinity in), the estimate stands.
inline float4 rcp(float4 x)
{
    const float4 e = _mm_rcp_ps(x);
    float4 r = e * (float4(2.0000005F) - x * e);
    r = r * (float4(2.0F) - x * r);
    return select(r, e, isnan(r));
}

inline constexpr float kHalfPI = 1.5707963267948966F;
inline constexpr float kPIf = 3.14159265358979323846F;

// Arc tangent of 0 <= x <= 1 by its minimax polynomial.
inline float4 atanUnit(float4 x)
{
    const float4 x2 = x * x;
    float4 p = float4(0.007862508F);
    p = p * x2 + float4(-0.037013143F);
    p = p * x2 + float4(0.08387136F);
    p = p * x2 + float4(-0.13487266F);
    p = p * x2 + float4(0.19881524F);
    p = p * x2 + float4(-0.3332646F);
    p = p * x2 + float4(0.99999946F);
    return x * p;
}

inline float4 atan(float4 x)
{
    const float4 ax = abs(x);
    const float4 big = ax > float4(1.0F);
    const float4 t = select(ax, float4(1.0F) / ax, big);
    const float4 a = atanUnit(t);
    return copysign(select(a, float4(kHalfPI) - a, big), x);
}

// atan2(y, x); both zero gives 0.
inline float4 atan2(float4 y, float4 x)
{
    const float4 ay = abs(y);
    const float4 ax = abs(x);
    const float4 big = ay > ax;
    const float4 num = select(ay, ax, big);
    const float4 den = select(ax, ay, big);
    const float4 t = select(num / den, float4(0.0F), _mm_cmpeq_ps(den, _mm_setzero_ps()));
    float4 a = atanUnit(t);
    a = select(a, float4(kHalfPI) - a, big);
    a = select(a, float4(kPIf) - a, x < float4(0.0F));
    return copysign(a, y);
}

// Arc sine as the arc tangent of s / sqrt(1 - s²), with the sign of s.
inline float4 asin(float4 s)
{
    const float4 as = abs(s);
    return copysign(atan(as / sqrt(float4(1.0F) - as * as)), s);
}

// Cosine of an angle given in turns, folded to a quarter turn; the sine is the cosine a quarter
// turn earlier.
inline float4 cosTurns(float4 t)
{
    const float4 u = float4(0.25F) - abs(t - round(t));
    const float4 u2 = u * u;
    float4 p = float4(39.657032F);
    p = p * u2 + float4(-76.56862F);
    p = p * u2 + float4(81.60182F);
    p = p * u2 + float4(-41.34166F);
    p = p * u2 + float4(6.283185F);
    return u * p;
}
inline float4 sin(float4 angle)
{
    return cosTurns(angle * 0.15915494F - 0.25F);
}
inline float4 cos(float4 angle)
{
    return cosTurns(angle * 0.15915494F);
}

inline float4 normalize4(float4 q)
{
    return q * rsqrt(float4(dot(q, q)));
}

// Quaternion product with w last (Hamilton).
inline float4 quatMul(float4 a, float4 b)
{
    return float4(a.w() * b.x() + a.x() * b.w() + a.y() * b.z() - a.z() * b.y(),
                  a.w() * b.y() + a.y() * b.w() + a.z() * b.x() - a.x() * b.z(),
                  a.w() * b.z() + a.z() * b.w() + a.x() * b.y() - a.y() * b.x(),
                  a.w() * b.w() - a.x() * b.x() - a.y() * b.y() - a.z() * b.z());
}
inline float4 quatConj(float4 q)
{
    return chgsign(q, float4(-1.0F, -1.0F, -1.0F, 1.0F));
}
} // namespace math
