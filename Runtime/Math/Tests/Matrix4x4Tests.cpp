#include "Runtime/Math/Matrix4x4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "Runtime/Math/Tests/AssertionCapture.h"

namespace
{
Matrix4x4f RandomMatrix(std::mt19937& rng, float range = 100.0F)
{
    std::uniform_real_distribution<float> dist(-range, range);
    Matrix4x4f m;
    for (float& v : m.m_Data)
        v = dist(rng);
    return m;
}

bool SameBits(const Matrix4x4f& a, const Matrix4x4f& b)
{
    return std::memcmp(a.m_Data, b.m_Data, sizeof(a.m_Data)) == 0;
}

Matrix4x4f FromColumns(std::initializer_list<float> values)
{
    Matrix4x4f m;
    int i = 0;
    for (float v : values)
        m.m_Data[i++] = v;
    return m;
}

// Columns (1, 3, 0.1, 7), (1e8, 2, 0.3, 5), (-1e8, 0.7, 11, 0), (0.5, 0.25, 1, 1): element
// (0, 0) is 0.5 only when the sum runs column 1, 0, 2, 3 from left to right.
const Matrix4x4f kCancellingLhs =
    FromColumns({1.0F, 3.0F, 0.1F, 7.0F, 1e8F, 2.0F, 0.3F, 5.0F, -1e8F, 0.7F, 11.0F, 0.0F, 0.5F, 0.25F, 1.0F, 1.0F});
const Matrix4x4f kCancellingRhs =
    FromColumns({1.0F, 1.0F, 1.0F, 1.0F, 0.5F, 2.0F, 3.0F, 1.0F, 1.0F, 0.0F, 1.0F, 0.0F, 2.0F, 1.0F, 0.0F, 1.0F});
// Worked with single-precision rounding after every operation.
const Matrix4x4f kCancellingProduct =
    FromColumns({0.5F, 0x1.7cccccp+2F, 0x1.8cccccp+3F, 13.0F, -1e8F, 0x1.f66666p+2F, 0x1.153334p+5F, 14.5F, -1e8F,
                 0x1.d9999ap+1F, 0x1.633334p+3F, 7.0F, 1e8F, 8.25F, 1.5F, 20.0F});
} // namespace

TEST(Matrix4x4, ProductSumsColumnOneFirstThenZeroTwoThree)
{
    Matrix4x4f vectorForm, referenceForm;
    MultiplyMatrices4x4(&kCancellingLhs, &kCancellingRhs, &vectorForm);
    MultiplyMatrices4x4Reference(&kCancellingLhs, &kCancellingRhs, &referenceForm);
    EXPECT_TRUE(SameBits(vectorForm, kCancellingProduct));
    EXPECT_TRUE(SameBits(referenceForm, kCancellingProduct));
}

TEST(Matrix4x4, VectorAndReferenceProductsAgreeBitForBit)
{
    std::mt19937 rng(1234);
    for (int i = 0; i < 200; ++i)
    {
        const Matrix4x4f a = RandomMatrix(rng);
        const Matrix4x4f b = RandomMatrix(rng);
        Matrix4x4f v, r;
        MultiplyMatrices4x4(&a, &b, &v);
        MultiplyMatrices4x4Reference(&a, &b, &r);
        ASSERT_TRUE(SameBits(v, r)) << i;
    }
}

TEST(Matrix4x4, IdentityOnEitherSideReturnsTheOtherOperand)
{
    std::mt19937 rng(5);
    const Matrix4x4f a = RandomMatrix(rng);
    Matrix4x4f r;
    MultiplyMatrices4x4(&Matrix4x4f::identity, &a, &r);
    EXPECT_TRUE(SameBits(r, a));
    MultiplyMatrices4x4(&a, &Matrix4x4f::identity, &r);
    EXPECT_TRUE(SameBits(r, a));
    MultiplyMatrices4x4Reference(&Matrix4x4f::identity, &a, &r);
    EXPECT_TRUE(SameBits(r, a));
}

// An output that is also an input is reported and still receives the true product: each form
// computes through a temporary (or reads everything first).
TEST(Matrix4x4, AliasedProductIsReportedAndStillCorrect)
{
    const char* kMessage = "Assertion failed on expression: 'lhs != rhs && lhs != res && rhs != res'";
    Matrix4x4f expected;
    MultiplyMatrices4x4Reference(&kCancellingLhs, &kCancellingRhs, &expected);

    struct Case
    {
        const char* name;
        void (*multiply)(const Matrix4x4f*, const Matrix4x4f*, Matrix4x4f*);
    };
    const Case cases[] = {{"vector", MultiplyMatrices4x4}, {"reference", MultiplyMatrices4x4Reference}};
    for (const Case& c : cases)
    {
        Matrix4x4f lhs = kCancellingLhs;
        Matrix4x4f rhs = kCancellingRhs;
        AssertionCapture capture;
        c.multiply(&lhs, &kCancellingRhs, &lhs);
        c.multiply(&kCancellingLhs, &rhs, &rhs);
        EXPECT_EQ(capture.Count(kMessage), 2) << c.name;
        EXPECT_TRUE(SameBits(lhs, expected)) << c.name;
        EXPECT_TRUE(SameBits(rhs, expected)) << c.name;
    }

    // Squaring through operator*= with itself.
    Matrix4x4f square = kCancellingRhs;
    Matrix4x4f expectedSquare;
    MultiplyMatrices4x4Reference(&kCancellingRhs, &square, &expectedSquare);
    {
        AssertionCapture capture;
        square *= square;
        EXPECT_TRUE(capture.Contains("Assertion failed on expression: '&inM1 != this'"));
        // Reported once: the product functions' own aliasing check does not fire as well.
        EXPECT_EQ(capture.Entries().size(), 1U);
    }
    EXPECT_TRUE(SameBits(square, expectedSquare));

    // The affine product with its output aliasing either operand.
    Matrix4x4f a, b, affineExpected;
    a.SetTRS(Vector3f(1, 2, 3), Quaternionf(0.0F, 0.6F, 0.0F, 0.8F), Vector3f(2, 2, 2));
    b.SetTRS(Vector3f(-4, 0.5F, 7), Quaternionf(0.6F, 0.0F, 0.0F, 0.8F), Vector3f(1, 3, 1));
    MultiplyAffineMatrices(a, b, affineExpected);
    Matrix4x4f aliasLeft = a, aliasRight = b;
    MultiplyAffineMatrices(aliasLeft, b, aliasLeft);
    MultiplyAffineMatrices(a, aliasRight, aliasRight);
    EXPECT_TRUE(SameBits(aliasLeft, affineExpected));
    EXPECT_TRUE(SameBits(aliasRight, affineExpected));
}

TEST(Matrix4x4, AffineProductMatchesGeneralProductOnAffineMatrices)
{
    Matrix4x4f a, b, affine, general;
    a.SetTRS(Vector3f(1, 2, 3), Quaternionf(0.0F, 0.6F, 0.0F, 0.8F), Vector3f(2, 1, 2));
    b.SetTRS(Vector3f(-4, 0.5F, 7), Quaternionf(0.6F, 0.0F, 0.0F, 0.8F), Vector3f(1, 3, 1));
    a.Get(3, 0) = 5.0F; // row 3 is not read
    MultiplyAffineMatrices(a, b, affine);
    a.Get(3, 0) = 0.0F;
    MultiplyMatrices4x4(&a, &b, &general);
    EXPECT_TRUE(CompareApproximately(affine, general, 1e-5F));
    EXPECT_EQ(affine.Get(3, 3), 1.0F);
}

TEST(Matrix4x4, ApproximateComparisonsFailOnNotANumber)
{
    Matrix4x4f m = Matrix4x4f::identity;
    EXPECT_TRUE(m.IsIdentity(1e-5F));
    EXPECT_TRUE(CompareApproximately(m, Matrix4x4f::identity, 1e-5F));
    m.m_Data[6] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(m.IsIdentity(1e30F));
    EXPECT_FALSE(CompareApproximately(m, Matrix4x4f::identity, 1e30F));
    m.m_Data[6] = 2e-5F;
    EXPECT_FALSE(m.IsIdentity(1e-5F));
}

TEST(Matrix4x4, Determinants)
{
    // Worked in single precision, summed in the stated order.
    const Matrix3x3f m3(1.1F, 2.3F, -0.7F, 0.4F, 5.5F, 1.9F, -3.2F, 0.6F, 2.2F);
    EXPECT_EQ(GetDeterminant(m3), -0x1.070a3ep+4F);

    // Exact in double precision (integers below 2^13), not in single precision.
    const Matrix4x4f m4(4001, 4000, 3, 7, 4000, 3999, 5, 2, 1, 2, 4093, 4092, 3, 1, 4092, 4091);
    EXPECT_EQ(GetDeterminant(m4), static_cast<float>(-343739368.0));
    EXPECT_EQ(GetDeterminant(Matrix4x4f::identity), 1.0F);
}

TEST(Matrix4x4, TransformTypeClassification)
{
    Matrix4x4f rotation;
    rotation.SetTR(Vector3f(5, 6, 7), Quaternionf(0.0F, 0.6F, 0.0F, 0.8F));
    struct Case
    {
        Vector3f scale;
        TransformType expected;
    };
    const Case cases[] = {
        {Vector3f(1, 1, 1), kNoScaleTransform},         {Vector3f(2, 2, 2), kUniformScaleTransform},
        {Vector3f(1, 2, 1), kNonUniformScaleTransform}, {Vector3f(-1, -1, -1), kNoScaleTransform},
        {Vector3f(0, 1, 1), kNonUniformScaleTransform},
    };
    for (const Case& c : cases)
    {
        Matrix4x4f m = rotation;
        m.Scale(c.scale);
        EXPECT_EQ(ComputeTransformType(m, 1e-5F), c.expected) << c.scale.x << " " << c.scale.y;
    }
    EXPECT_EQ(ComputeTransformType(Matrix4x4f::identity, 1e-5F), kNoScaleTransform);
}

TEST(Matrix4x4, LossyScaleShowsMirroringOnX)
{
    Matrix4x4f m;
    m.SetScale(Vector3f(1, -2, 1));
    EXPECT_EQ(GetLossyScale(m), Vector3f(-1, 2, 1));

    m.Get(3, 3) = 0.5F;
    AssertionCapture capture;
    GetLossyScale(m);
    EXPECT_TRUE(capture.Contains("Assertion failed on expression: 'ValidTRS()'"));
}

TEST(Matrix4x4, ValidTRS)
{
    Matrix4x4f m = Matrix4x4f::identity;
    EXPECT_TRUE(m.ValidTRS());
    m.Get(3, 3) = -1.0F;
    EXPECT_TRUE(m.ValidTRS());
    m.Get(3, 3) = 0.5F;
    EXPECT_FALSE(m.ValidTRS());
    m.Get(3, 3) = 1.0F;
    m.Get(3, 1) = 1e-30F;
    EXPECT_FALSE(m.ValidTRS());
}

TEST(Matrix4x4, AdjustDepthRangeWithTheBuildingPlanesKeepsTheMatrix)
{
    Matrix4x4f perspective, ortho;
    perspective.SetPerspective(60.0F, 1.5F, 0.3F, 1000.0F);
    ortho.SetOrtho(-2.0F, 3.0F, -1.0F, 4.0F, 0.5F, 50.0F);
    for (Matrix4x4f* m : {&perspective, &ortho})
    {
        const Matrix4x4f before = *m;
        if (m == &perspective)
            m->AdjustDepthRange(0.3F, 1000.0F);
        else
            m->AdjustDepthRange(0.5F, 50.0F);
        EXPECT_TRUE(CompareApproximately(*m, before, 1e-5F));
    }

    // New planes: only elements 10 and 14 change.
    Matrix4x4f adjusted = perspective;
    adjusted.AdjustDepthRange(1.0F, 10.0F);
    Matrix4x4f expected;
    expected.SetPerspective(60.0F, 1.5F, 1.0F, 10.0F);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(adjusted[i], (i == 10 || i == 14) ? expected[i] : perspective[i], 1e-6F) << i;
}

TEST(Vector3, TextForm)
{
    struct Case
    {
        Vector3f v;
        const char* text;
    };
    const Case cases[] = {{Vector3f(1, 2, 3), "{x: 1.000000f, y: 2.000000f, z: 3.000000f}"},
                          {Vector3f(-0.5F, 0, 1e-7F), "{x: -0.500000f, y: 0.000000f, z: 0.000000f}"}};
    for (const Case& c : cases)
    {
        std::ostringstream stream;
        stream << c.v;
        EXPECT_EQ(stream.str(), c.text);
    }
}

TEST(Matrix4x4, ConversionsBetween3x3And4x4)
{
    const Matrix3x3f m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    Matrix4x4f m4 = Matrix4x4f::zero;
    m4.m_Data[12] = 9.0F;
    m4 = m3;
    const float expected[16] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(m4.m_Data, expected, sizeof(expected)), 0);
    const Matrix3x3f back(m4);
    EXPECT_EQ(std::memcmp(back.m_Data, m3.m_Data, sizeof(m3.m_Data)), 0);
}
