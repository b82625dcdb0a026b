#pragma once
// A 3x3 matrix as three four-lane columns (only lanes x, y, z count), column-major like
// Matrix3x3f.

#include "Runtime/Math/Simd/Float4.h"

namespace math
{
struct float3x3
{
    float4 c0, c1, c2;

    float3x3() = default;
    float3x3(float4 col0, float4 col1, float4 col2) : c0(col0), c1(col1), c2(col2) {}

    // Element at row r, column c.
    float get(int r, int c) const { return (c == 0 ? c0 : (c == 1 ? c1 : c2))[r]; }
};

inline float4 mul(const float3x3& m, float4 v)
{
    return m.c0 * float4(v.x()) + m.c1 * float4(v.y()) + m.c2 * float4(v.z());
}
inline float3x3 mul(const float3x3& a, const float3x3& b)
{
    return float3x3(mul(a, b.c0), mul(a, b.c1), mul(a, b.c2));
}
} // namespace math
