#include "Runtime/Math/Quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Tests/AssertionCapture.h"

namespace
{
const RotationOrder kAllOrders[] = {kOrderXYZ, kOrderXZY, kOrderYZX, kOrderYXZ, kOrderZXY, kOrderZYX};

// Axis applied first and middle for each order.
struct OrderAxes
{
    int first, middle, last;
};
const OrderAxes kAxes[] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

Quaternionf AxisRotation(int axis, float angle)
{
    Quaternionf q(0.0F, 0.0F, 0.0F, std::cos(angle * 0.5F));
    q[axis] = std::sin(angle * 0.5F);
    return q;
}

// The product that the order stands for, written out independently of EulerToQuaternion.
Quaternionf ProductOfOrder(const Vector3f& e, RotationOrder order)
{
    const OrderAxes& a = kAxes[order];
    return AxisRotation(a.last, e[a.last]) * AxisRotation(a.middle, e[a.middle]) * AxisRotation(a.first, e[a.first]);
}

Quaternionf RandomUnitQuaternion(std::mt19937& rng)
{
    std::normal_distribution<float> n(0.0F, 1.0F);
    Quaternionf q(n(rng), n(rng), n(rng), n(rng));
    return q / Magnitude(q);
}
} // namespace

TEST(Quaternion, EulerToQuaternionFollowsTheOrderTable)
{
    const Vector3f e(0.3F, -1.1F, 2.0F);
    for (RotationOrder order : kAllOrders)
    {
        Quaternionf q;
        EulerToQuaternion(e, order, q);
        EXPECT_TRUE(CompareApproximately(q, ProductOfOrder(e, order), 1e-6F)) << order;
    }
}

TEST(Quaternion, InvalidOrders)
{
    Quaternionf q(1.0F, 2.0F, 3.0F, 4.0F);
    AssertionCapture capture;
    EulerToQuaternion(Vector3f(1, 2, 3), static_cast<RotationOrder>(6), q);
    EXPECT_EQ(q, Quaternionf(1.0F, 2.0F, 3.0F, 4.0F));
    EXPECT_EQ(QuaternionToEuler(Quaternionf::identity(), static_cast<RotationOrder>(6)), Vector3f(0, 0, 0));
    EXPECT_TRUE(capture.Empty());
}

TEST(Quaternion, IdentityAndSingleAxisRotationsToEuler)
{
    const float angle = 20.0F * kDeg2Rad;
    for (RotationOrder order : kAllOrders)
    {
        EXPECT_EQ(QuaternionToEuler(Quaternionf::identity(), order), Vector3f(0, 0, 0)) << order;
        const Vector3f e = QuaternionToEuler(AxisRotation(1, angle), order);
        EXPECT_NEAR(e.x, 0.0F, 1e-6F) << order;
        EXPECT_NEAR(e.y, angle, 1e-6F) << order;
        EXPECT_NEAR(e.z, 0.0F, 1e-6F) << order;
        EXPECT_TRUE(CompareRotationApproximately(EulerToQuaternion(e, order), AxisRotation(1, angle), 1e-6F));
    }
}

TEST(Quaternion, EulerRoundTripAwayFromGimbalLock)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> angle(-3.0F, 3.0F);
    std::uniform_real_distribution<float> middle(-1.4F, 1.4F);
    for (RotationOrder order : kAllOrders)
    {
        for (int i = 0; i < 200; ++i)
        {
            Vector3f e(angle(rng), angle(rng), angle(rng));
            e[kAxes[order].middle] = middle(rng);
            const Quaternionf q = ProductOfOrder(e, order);
            const Vector3f back = QuaternionToEuler(q, order);
            ASSERT_TRUE(CompareRotationApproximately(EulerToQuaternion(back, order), q, 2e-6F)) << order << " " << i;
            ASSERT_TRUE(CompareApproximately(back, e, 1e-4F)) << order << " " << i;
        }
    }
}

TEST(Quaternion, GimbalLockZeroesTheFirstAppliedAngle)
{
    for (RotationOrder order : kAllOrders)
    {
        for (float middleSign : {1.0F, -1.0F})
        {
            Vector3f e(0.0F, 0.0F, 0.0F);
            e[kAxes[order].first] = 0.4F;
            e[kAxes[order].middle] = middleSign * kPI * 0.5F;
            e[kAxes[order].last] = -0.9F;
            const Quaternionf q = ProductOfOrder(e, order);
            const Vector3f back = QuaternionToEuler(q, order);
            EXPECT_EQ(back[kAxes[order].first], 0.0F) << order;
            // The middle angle comes from an arc sine of a value within a few units in the last
            // place of ±1, which limits the rebuilt rotation to about 1e-4.
            EXPECT_TRUE(CompareRotationApproximately(EulerToQuaternion(back, order), q, 3e-4F)) << order;
        }
    }
}

TEST(Quaternion, NonUnitInputsAreReportedAndConverted)
{
    AssertionCapture capture;
    QuaternionToEuler(Quaternionf(0.0F, 0.0F, 0.0F, 2.0F), kOrderXYZ);
    Matrix3x3f m;
    QuaternionToMatrix(Quaternionf(0.0F, 0.0F, 0.0F, 2.0F), m);
    capture.Finish();
    EXPECT_TRUE(capture.Contains("QuaternionToEuler: Input quaternion was not normalized"));
    EXPECT_TRUE(capture.Contains("Quaternion To Matrix conversion failed because input Quaternion is invalid "
                                 "{0.000000, 0.000000, 0.000000, 2.000000} l=4.000000"));
    EXPECT_EQ(m.Get(0, 0), 1.0F);
}

TEST(Quaternion, QuaternionToMatrixElements)
{
    // Worked in single precision with each product as one component times the doubled other.
    const Quaternionf q(0.1F, 0.2F, 0.3F, 0x1.dacf2cp-1F);
    Matrix3x3f m;
    QuaternionToMatrix(q, m);
    const float expected[9] = {0x1.7ae148p-1F, 0x1.315d96p-1F, -0x1.3e684cp-2F, -0x1.0867d2p-1F, 0x1.99999ap-1F,
                               0x1.38cdcp-2F,  0x1.b94994p-2F, -0x1.0c2ccp-4F,  0x1.ccccccp-1F};
    EXPECT_EQ(std::memcmp(m.m_Data, expected, sizeof(expected)), 0);

    Matrix4x4f m4 = Matrix4x4f::zero;
    m4.m_Data[12] = 5.0F;
    QuaternionToMatrix(q, m4);
    EXPECT_TRUE(CompareApproximately(Matrix3x3f(m4), m, 0.0F));
    EXPECT_EQ(m4.GetPosition(), Vector3f(0, 0, 0));
    EXPECT_EQ(m4.GetRow(3), Vector4f(0, 0, 0, 1));
}

TEST(Quaternion, MatrixToQuaternionOfHalfTurns)
{
    struct Case
    {
        Matrix3x3f m;
        Quaternionf expected;
    };
    const Case cases[] = {
        {Matrix3x3f(1, 0, 0, 0, -1, 0, 0, 0, -1), Quaternionf(1, 0, 0, 0)},
        {Matrix3x3f(-1, 0, 0, 0, 1, 0, 0, 0, -1), Quaternionf(0, 1, 0, 0)},
        {Matrix3x3f(-1, 0, 0, 0, -1, 0, 0, 0, 1), Quaternionf(0, 0, 1, 0)},
    };
    AssertionCapture capture;
    for (const Case& c : cases)
    {
        Quaternionf q;
        MatrixToQuaternion(c.m, q);
        EXPECT_EQ(q, c.expected);
    }
    EXPECT_TRUE(capture.Empty());
}

TEST(Quaternion, MatrixRoundTrip)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i)
    {
        const Quaternionf q = RandomUnitQuaternion(rng);
        Matrix3x3f m;
        QuaternionToMatrix(q, m);
        Quaternionf back;
        MatrixToQuaternion(m, back);
        ASSERT_TRUE(CompareRotationApproximately(back, q, 1e-5F)) << i;
    }
}

TEST(Quaternion, MatrixToQuaternionReportsAScaledMatrix)
{
    AssertionCapture capture;
    Quaternionf q;
    MatrixToQuaternion(Matrix3x3f(2, 0, 0, 0, 2, 0, 0, 0, 2), q);
    EXPECT_TRUE(capture.Contains("Assertion failed on expression: 'CompareApproximately(det, 1.0F, .005f)'"));
    EXPECT_TRUE(CompareApproximately(q, Quaternionf::identity()));
}

TEST(Quaternion, LookRotation)
{
    Quaternionf q(9, 9, 9, 9);
    Matrix3x3f m = Matrix3x3f::zero;
    EXPECT_FALSE(LookRotation(Vector3f(0, 0, 0), Vector3f(0, 1, 0), &q));
    EXPECT_EQ(q, Quaternionf(9, 9, 9, 9));
    EXPECT_FALSE(LookRotationToMatrix(Vector3f(0, 2, 0), Vector3f(0, 1, 0), &m));
    EXPECT_TRUE(CompareApproximately(m, Matrix3x3f::identity, 0.0F));

    EXPECT_TRUE(LookRotation(Vector3f(1, 0, 0), Vector3f(0, 1, 0), &q));
    // Looking along +x: a quarter turn about y.
    EXPECT_TRUE(CompareRotationApproximately(q, AxisRotation(1, kPI * 0.5F), 1e-6F));
    EXPECT_TRUE(CompareApproximately(RotateVectorByQuat(q, Vector3f(0, 0, 1)), Vector3f(1, 0, 0), 1e-6F));
}

TEST(Quaternion, AxisAngleAndAngleBetween)
{
    const Quaternionf q = QuaternionFromAxisAngle(Vector3f(0, 0, 1), 1.0F);
    EXPECT_TRUE(CompareApproximately(q, AxisRotation(2, 1.0F), 1e-7F));
    EXPECT_EQ(AngleBetweenQuaternions(q, -q), 0.0F);
    EXPECT_NEAR(AngleBetweenQuaternions(Quaternionf::identity(), q), 1.0F, 1e-3F);

    AssertionCapture capture;
    QuaternionFromAxisAngle(Vector3f(0, 0, 2), 1.0F);
    EXPECT_TRUE(capture.Contains("Assertion failed on expression: 'CompareApproximately(SqrMagnitude(axis), 1.0F)'"));
}

TEST(Quaternion, FromToRotation)
{
    EXPECT_EQ(FromToRotationSafe(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), Quaternionf::identity());
    const Quaternionf q = FromToRotationSafe(Vector3f(2, 0, 0), Vector3f(0, 0, 3));
    EXPECT_TRUE(CompareApproximately(RotateVectorByQuat(q, Vector3f(1, 0, 0)), Vector3f(0, 0, 1), 1e-6F));

    Matrix3x3f m;
    const Vector3f v = Normalize(Vector3f(1, 2, 3));
    m.SetFromToRotation(v, v);
    EXPECT_TRUE(CompareApproximately(m, Matrix3x3f::identity, 0.0F));

    for (const Vector3f& u : {Vector3f(1, 0, 0), Normalize(Vector3f(0.3F, -0.4F, 0.2F))})
    {
        m.SetFromToRotation(u, -u);
        EXPECT_TRUE(CompareApproximately(m.MultiplyVector3(u), -u, 1e-6F));
        EXPECT_NEAR(GetDeterminant(m), 1.0F, 1e-5F);
    }
    // Along x the second choice of the perpendicular (0, 0, 1) is taken: a half turn about y.
    m.SetFromToRotation(Vector3f(1, 0, 0), Vector3f(-1, 0, 0));
    EXPECT_TRUE(CompareApproximately(m, Matrix3x3f(-1, 0, 0, 0, 1, 0, 0, 0, -1), 0.0F));
}

TEST(Quaternion, DivisionByAScalarNearZeroIsReportedAndDone)
{
    AssertionCapture capture;
    const Quaternionf q = Quaternionf(1, 2, 3, 4) / 1e-7F;
    EXPECT_TRUE(capture.Contains("Assertion failed on expression: '!CompareApproximately(aScalar, 0.0F)'"));
    EXPECT_EQ(q.x, 1.0F / 1e-7F);
}

TEST(Quaternion, Slerp)
{
    const Quaternionf q = AxisRotation(1, 0.5F);
    for (float t : {0.0F, 0.3F, 1.0F})
        EXPECT_TRUE(CompareApproximately(Slerp(q, -q, t), q, 1e-6F)) << t;

    const Quaternionf a = Quaternionf::identity();
    const Quaternionf b = AxisRotation(2, 2.0F);
    EXPECT_TRUE(CompareApproximately(Slerp(a, b, 0.25F), AxisRotation(2, 0.5F), 1e-6F));

    // Nearly parallel: the normalised blend.
    const Quaternionf c = AxisRotation(0, 0.1F);
    const Quaternionf n = Slerp(a, c, 0.5F);
    EXPECT_NEAR(Magnitude(n), 1.0F, 1e-6F);
    EXPECT_TRUE(CompareApproximately(n, AxisRotation(0, 0.05F), 1e-5F));
}
