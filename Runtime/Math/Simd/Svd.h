#pragma once
// The 3x3 singular value decomposition with quaternion Givens rotations, and its two uses: the
// rotation closest to a matrix and the pseudo-inverse.

#include "Runtime/Math/Simd/Float3x3.h"
#include "Runtime/Math/Simd/Float4.h"

namespace math
{
// The rotation closest to a (U·Vᵀ of its decomposition) as a unit quaternion; a proper rotation
// also for a mirrored matrix.
float4 svdRotation(const float3x3& a);
// V·Σ⁺·Uᵀ: singular values below 1e-6 in magnitude contribute 0.
float3x3 svdInverse(const float3x3& a);
} // namespace math
