#include "Runtime/Math/Simd/Rotation.h"
#include "Runtime/Math/Simd/Svd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Tests/AssertionCapture.h"

using math::float3x3;
using math::float4;

namespace
{
const int kMiddleAxis[6] = {1, 2, 2, 0, 0, 1};
const int kLastAxis[6] = {2, 1, 0, 2, 1, 0};

Quaternionf ToQuaternion(float4 q)
{
    return Quaternionf(q.x(), q.y(), q.z(), q.w());
}

float4 FromQuaternion(const Quaternionf& q)
{
    return float4(q.x, q.y, q.z, q.w);
}

Vector3f Lanes3(float4 v)
{
    return Vector3f(v.x(), v.y(), v.z());
}

float3x3 FromMatrix(const Matrix3x3f& m)
{
    return float3x3(float4(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0), 0.0F),
                    float4(m.Get(0, 1), m.Get(1, 1), m.Get(2, 1), 0.0F),
                    float4(m.Get(0, 2), m.Get(1, 2), m.Get(2, 2), 0.0F));
}

Quaternionf RandomUnitQuaternion(std::mt19937& rng)
{
    std::normal_distribution<float> n(0.0F, 1.0F);
    Quaternionf q(n(rng), n(rng), n(rng), n(rng));
    return q / Magnitude(q);
}
} // namespace

TEST(SimdRotation, NumericBlocks)
{
    const float4 angles(0.0F, 0.5F, -2.0F, 3.0F);
    const float4 s = math::sin(angles);
    const float4 c = math::cos(angles);
    const float4 at = math::atan(float4(0.0F, 0.5F, -3.0F, 100.0F));
    const float4 as = math::asin(float4(0.0F, 0.5F, -1.0F, 1.0F));
    const float4 r = math::rcp(float4(3.0F, -0.25F, 1e-3F, 7.0F));
    const float4 rs = math::rsqrt(float4(4.0F, 0.01F, 2.0F, 1e6F));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(s[i], std::sin(angles[i]), 2e-6F) << i;
        EXPECT_NEAR(c[i], std::cos(angles[i]), 2e-6F) << i;
    }
    EXPECT_NEAR(at[1], std::atan(0.5F), 1e-6F);
    EXPECT_NEAR(at[2], std::atan(-3.0F), 1e-6F);
    EXPECT_NEAR(at[3], std::atan(100.0F), 1e-6F);
    EXPECT_NEAR(as[1], std::asin(0.5F), 1e-6F);
    EXPECT_NEAR(as[2], -kPI / 2, 1e-6F);
    EXPECT_NEAR(r[0], 1.0F / 3.0F, 1e-7F);
    EXPECT_NEAR(r[1], -4.0F, 1e-6F);
    EXPECT_NEAR(rs[0], 0.5F, 1e-6F);
    EXPECT_NEAR(rs[3], 1e-3F, 1e-9F);
    EXPECT_NEAR(math::atan2(float4(1.0F), float4(-1.0F)).x(), 3.0F * kPI / 4.0F, 1e-6F);
    EXPECT_EQ(math::atan2(float4(0.0F), float4(0.0F)).x(), 0.0F);
}

TEST(SimdRotation, QuatToEulerRoundTripsForEveryOrder)
{
    std::mt19937 rng(21);
    for (int order = 0; order < 6; ++order)
    {
        for (int i = 0; i < 200; ++i)
        {
            const Quaternionf q = RandomUnitQuaternion(rng);
            const Vector3f e = Lanes3(math::quatToEuler(FromQuaternion(q), order));
            const Quaternionf back = EulerToQuaternion(e, static_cast<RotationOrder>(order));
            ASSERT_TRUE(CompareRotationApproximately(back, q, 2e-5F)) << order << " " << i;
        }
    }
}

TEST(SimdRotation, QuatToEulerInGimbalLockZeroesTheLastAppliedAngle)
{
    for (int order = 0; order < 6; ++order)
    {
        for (float sign : {1.0F, -1.0F})
        {
            Vector3f e(0.3F, 0.3F, 0.3F);
            e[kMiddleAxis[order]] = sign * kPI * 0.5F;
            e[kLastAxis[order]] = -0.8F;
            const Quaternionf q = EulerToQuaternion(e, static_cast<RotationOrder>(order));
            const Vector3f back = Lanes3(math::quatToEuler(FromQuaternion(q), order));
            EXPECT_EQ(back[kLastAxis[order]], 0.0F) << order;
            EXPECT_TRUE(
                CompareRotationApproximately(EulerToQuaternion(back, static_cast<RotationOrder>(order)), q, 3e-4F))
                << order << " " << sign;
        }
    }
}

TEST(SimdRotation, InvalidOrderIsReported)
{
    AssertionCapture capture;
    const float4 e = math::quatToEuler(float4(0.0F, 0.0F, 0.0F, 1.0F), 6);
    EXPECT_TRUE(capture.Contains("invalid rotationOrder"));
    EXPECT_EQ(e.x(), 0.0F);
    EXPECT_EQ(e.w(), 0.0F);
}

TEST(SimdRotation, NearHint)
{
    // The hint already describes the rotation.
    const float4 hint(0.0F, 360.0F, 0.0F, 0.0F);
    const float4 same = math::quatToEulerNearHint(float4(0.0F, 0.0F, 0.0F, 1.0F), hint, 4);
    EXPECT_EQ(Lanes3(same), Vector3f(0, 360, 0));

    // 370° about y with hint 0.
    const float half = 370.0F * kDeg2Rad * 0.5F;
    const float4 q(0.0F, std::sin(half), 0.0F, std::cos(half));
    const float4 e = math::quatToEulerNearHint(q, float4(0.0F), 4);
    EXPECT_TRUE(CompareApproximately(Lanes3(e), Vector3f(0, 10, 0), 2e-3F)) << e.x() << " " << e.y() << " " << e.z();

    // Neither result depends on the order: both rotations are about y alone.
    for (int order = 0; order < 6; ++order)
    {
        EXPECT_EQ(Lanes3(math::quatToEulerNearHint(float4(0.0F, 0.0F, 0.0F, 1.0F), hint, order)), Vector3f(0, 360, 0))
            << order;
        const float4 byOrder = math::quatToEulerNearHint(q, float4(0.0F), order);
        EXPECT_TRUE(CompareApproximately(Lanes3(byOrder), Vector3f(0, 10, 0), 2e-3F)) << order;
    }

    const float4 alt =
        math::nearestEquivalentEuler(float4(0.0F, 90.5F, 0.0F, 0.0F), float4(180.0F, 89.0F, 180.0F, 0.0F), 0);
    EXPECT_EQ(Lanes3(alt), Vector3f(180, 89.5F, 180));
}

TEST(SimdRotation, TanHalfAngle)
{
    EXPECT_EQ(math::tanHalfAngle(0.0F).x(), 0.0F);
    EXPECT_NEAR(math::tanHalfAngle(kPI * 0.5F).x(), 1.0F, 1e-5F);
    EXPECT_NEAR(math::tanHalfAngle(1.0F).x(), std::tan(0.5F), 1e-5F);
    const float atPi = math::tanHalfAngle(kPI).x();
    const float atMinusPi = math::tanHalfAngle(-kPI).x();
    EXPECT_LT(atPi, -1e5F);
    EXPECT_TRUE(std::isfinite(atPi));
    EXPECT_GT(atMinusPi, 1e5F);
    EXPECT_TRUE(std::isfinite(atMinusPi));
}

TEST(SimdRotation, QuatFromBasisAgreesWithMatrixToQuaternion)
{
    std::mt19937 rng(8);
    std::vector<Matrix3x3f> matrices = {Matrix3x3f(1, 0, 0, 0, -1, 0, 0, 0, -1),
                                        Matrix3x3f(-1, 0, 0, 0, 1, 0, 0, 0, -1),
                                        Matrix3x3f(-1, 0, 0, 0, -1, 0, 0, 0, 1)};
    for (int i = 0; i < 50; ++i)
    {
        Matrix3x3f m;
        QuaternionToMatrix(RandomUnitQuaternion(rng), m);
        matrices.push_back(m);
    }
    for (const Matrix3x3f& m : matrices)
    {
        Quaternionf expected;
        MatrixToQuaternion(m, expected);
        const float3x3 b = FromMatrix(m);
        const Quaternionf q = ToQuaternion(math::quatFromBasis(b.c0, b.c1, b.c2));
        EXPECT_TRUE(CompareRotationApproximately(q, expected, 1e-5F));
    }
}

TEST(SimdRotation, SvdRotationAndInverse)
{
    const Quaternionf rotation = Normalize(Quaternionf(0.2F, -0.4F, 0.1F, 0.9F));
    Matrix3x3f r;
    QuaternionToMatrix(rotation, r);

    struct Case
    {
        Vector3f scale;
        bool rotationBack;
    };
    const Case cases[] = {{Vector3f(2, 3, 4), true},
                          {Vector3f(4, 1, 0.5F), true},
                          {Vector3f(1, 0, 0), false},
                          {Vector3f(-1, 1, 1), false}};
    for (const Case& c : cases)
    {
        Matrix3x3f s(c.scale.x, 0, 0, 0, c.scale.y, 0, 0, 0, c.scale.z);
        const Matrix3x3f a = r * s;
        const Quaternionf q = ToQuaternion(math::svdRotation(FromMatrix(a)));
        EXPECT_NEAR(Magnitude(q), 1.0F, 1e-5F);
        if (c.rotationBack)
        {
            EXPECT_TRUE(CompareRotationApproximately(q, rotation, 1e-4F)) << c.scale.x;
        }
    }

    // Pseudo-inverse of a matrix with a zero column: A·A⁺·A = A, and no infinities.
    const Matrix3x3f a = r * Matrix3x3f(2, 0, 0, 0, 0, 0, 0, 0, 3);
    const float3x3 inv = math::svdInverse(FromMatrix(a));
    Matrix3x3f ainv;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            ainv.Get(row, col) = inv.get(row, col);
    EXPECT_TRUE(CompareApproximately(a * ainv * a, a, 1e-4F));
    for (float v : ainv.m_Data)
        EXPECT_TRUE(std::isfinite(v));

    // An invertible matrix: the true inverse; a zero matrix: zeros.
    const Matrix3x3f b = r * Matrix3x3f(2, 0.5F, 0, 0, 1, 0, 0.3F, 0, 3);
    const float3x3 binv = math::svdInverse(FromMatrix(b));
    Matrix3x3f expected = b;
    expected.Invert();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(binv.get(row, col), expected.Get(row, col), 1e-4F);
    const float3x3 zinv = math::svdInverse(FromMatrix(Matrix3x3f::zero));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(zinv.get(row, col), 0.0F);
}
