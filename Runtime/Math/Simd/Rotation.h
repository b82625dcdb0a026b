#pragma once
// Four-wide rotation routines of the animation and transform jobs: quaternion to Euler angles
// for the six rotation orders, the Euler triple nearest a hint, the tangent of a half angle and
// a quaternion from a basis.

#include "Runtime/Math/Simd/Float3x3.h"
#include "Runtime/Math/Simd/Float4.h"

namespace math
{
// Euler angles in radians in lanes x, y, z (w = 0). In gimbal lock the last-applied angle is 0.
float4 quatToEuler(float4 q, int order);
// Degrees in and out: the Euler triple of q nearest to the hint, or the hint itself when it
// already describes q.
float4 quatToEulerNearHint(float4 q, float4 hint, int order);
// Of the two Euler triples of a rotation, shifted by whole turns, the one nearest the hint.
float4 nearestEquivalentEuler(float4 euler, float4 hint, int order);
// tan(angle / 2) in lane x, the sine in lanes y and z, the cosine in lane w.
float4 tanHalfAngle(float angle);
// Unit quaternion of the rotation whose columns are the three basis vectors.
float4 quatFromBasis(float4 c0, float4 c1, float4 c2);
// The quaternion of an Euler triple in radians, through the four-wide sine and cosine.
float4 eulerToQuat(float4 euler, int order);
} // namespace math
