#include "Runtime/Math/Matrix4x4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "Runtime/Math/Tests/AssertionCapture.h"

namespace
{
// The elimination written out step by step on scalars, as the algorithm states it, to check
// the vector implementation bit for bit.
bool ReferenceInverse(const Matrix4x4f& in, Matrix4x4f& out)
{
    float rows[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            rows[i][j] = in.Get(i, j);
            rows[i][4 + j] = i == j ? 1.0F : 0.0F;
        }
    float *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    auto fail = [&out]
    {
        out = Matrix4x4f::zero;
        return false;
    };
    if (std::fabs(r3[0]) > std::fabs(r2[0]))
        std::swap(r3, r2);
    if (std::fabs(r2[0]) > std::fabs(r1[0]))
        std::swap(r2, r1);
    if (std::fabs(r1[0]) > std::fabs(r0[0]))
        std::swap(r1, r0);
    if (r0[0] == 0.0F)
        return fail();
    float m1 = r1[0] / r0[0], m2 = r2[0] / r0[0], m3 = r3[0] / r0[0];
    for (int c = 1; c < 8; ++c)
    {
        if (c >= 4 && r0[c] == 0.0F)
            continue;
        r1[c] -= m1 * r0[c];
        r2[c] -= m2 * r0[c];
        r3[c] -= m3 * r0[c];
    }
    if (std::fabs(r3[1]) > std::fabs(r2[1]))
        std::swap(r3, r2);
    if (std::fabs(r2[1]) > std::fabs(r1[1]))
        std::swap(r2, r1);
    if (r1[1] == 0.0F)
        return fail();
    m2 = r2[1] / r1[1];
    m3 = r3[1] / r1[1];
    for (int c = 2; c < 8; ++c)
    {
        if (c >= 4 && r1[c] == 0.0F)
            continue;
        r2[c] -= m2 * r1[c];
        r3[c] -= m3 * r1[c];
    }
    if (std::fabs(r3[2]) > std::fabs(r2[2]))
        std::swap(r3, r2);
    if (r2[2] == 0.0F)
        return fail();
    m3 = r3[2] / r2[2];
    for (int c = 3; c < 8; ++c)
        r3[c] -= m3 * r2[c];
    if (r3[3] == 0.0F)
        return fail();
    float s = 1.0F / r3[3];
    for (int c = 4; c < 8; ++c)
        r3[c] *= s;
    const float m = r2[3];
    s = 1.0F / r2[2];
    for (int c = 4; c < 8; ++c)
        r2[c] = s * (r2[c] - r3[c] * m);
    for (int c = 4; c < 8; ++c)
        r1[c] -= r3[c] * r1[3];
    for (int c = 4; c < 8; ++c)
        r0[c] -= r3[c] * r0[3];
    s = 1.0F / r1[1];
    for (int c = 4; c < 8; ++c)
        r1[c] = s * (r1[c] - r2[c] * r1[2]);
    for (int c = 4; c < 8; ++c)
        r0[c] -= r2[c] * r0[2];
    s = 1.0F / r0[0];
    for (int c = 4; c < 8; ++c)
        r0[c] = s * (r0[c] - r1[c] * r0[1]);
    const float* result[4] = {r0, r1, r2, r3};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out.Get(i, j) = result[i][4 + j];
    return true;
}

bool IsAllZero(const Matrix4x4f& m)
{
    return std::memcmp(m.m_Data, Matrix4x4f::zero.m_Data, sizeof(m.m_Data)) == 0;
}
} // namespace

TEST(MatrixInversion, SingularMatricesGiveZerosAndFalse)
{
    Matrix4x4f zeroColumn(1, 0, 3, 4, 5, 0, 7, 8, 9, 0, 11, 12, 13, 0, 15, 16);
    Matrix4x4f zeroRow(1, 2, 3, 4, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 17);
    Matrix4x4f equalRows(1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 2, 5, 0, 1, 0);
    for (const Matrix4x4f& m : {zeroColumn, zeroRow, equalRows})
    {
        Matrix4x4f out = Matrix4x4f::identity;
        EXPECT_FALSE(Matrix4x4f::Invert_General3D(m, out));
        EXPECT_TRUE(IsAllZero(out));
    }
}

TEST(MatrixInversion, GeneralInverseInPlaceAndThroughPivoting)
{
    // A permutation matrix: the first column starts with 0.
    const Matrix4x4f permutation(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1);
    Matrix4x4f inv;
    ASSERT_TRUE(Matrix4x4f::Invert_General3D(permutation, inv));
    Matrix4x4f transposed;
    permutation.Transpose(transposed);
    EXPECT_TRUE(CompareApproximately(inv, transposed, 0.0F));

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-10.0F, 10.0F);
    for (int i = 0; i < 50; ++i)
    {
        Matrix4x4f m;
        for (float& v : m.m_Data)
            v = dist(rng);
        Matrix4x4f separate, inPlace = m, product;
        ASSERT_TRUE(Matrix4x4f::Invert_General3D(m, separate));
        ASSERT_TRUE(Matrix4x4f::Invert_General3D(inPlace, inPlace));
        EXPECT_EQ(std::memcmp(separate.m_Data, inPlace.m_Data, sizeof(separate.m_Data)), 0);
        MultiplyMatrices4x4(&m, &separate, &product);
        EXPECT_TRUE(CompareApproximately(product, Matrix4x4f::identity, 1e-3F)) << i;
    }
}

TEST(MatrixInversion, GeneralInverseFollowsTheEliminationBitForBit)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> dist(-10.0F, 10.0F);
    std::uniform_int_distribution<int> zeroPick(0, 5);
    for (int i = 0; i < 2000; ++i)
    {
        Matrix4x4f m;
        for (float& v : m.m_Data)
            v = zeroPick(rng) == 0 ? 0.0F : dist(rng); // zeros exercise pivoting and skipped columns
        Matrix4x4f fast, reference;
        const bool ok = Matrix4x4f::Invert_General3D(m, fast);
        ASSERT_EQ(ok, ReferenceInverse(m, reference)) << i;
        ASSERT_EQ(std::memcmp(fast.m_Data, reference.m_Data, sizeof(fast.m_Data)), 0) << i;
    }
}

TEST(MatrixInversion, InverseOfPerspectiveProjection)
{
    Matrix4x4f proj, inv, product;
    proj.SetPerspective(60.0F, 16.0F / 9.0F, 0.3F, 100.0F);
    ASSERT_TRUE(Matrix4x4f::Invert_General3D(proj, inv));
    MultiplyMatrices4x4(&inv, &proj, &product);
    EXPECT_TRUE(CompareApproximately(product, Matrix4x4f::identity, 1e-5F));
}

TEST(MatrixInversion, AffineInverse)
{
    Matrix4x4f tiny, out;
    tiny.SetScale(Vector3f(1e-9F, 1e-9F, 1e-9F));
    out = Matrix4x4f::identity;
    EXPECT_FALSE(tiny.InvertAffine(out));
    EXPECT_TRUE(IsAllZero(out));

    Matrix4x4f translation;
    translation.SetTranslate(Vector3f(1, -2, 3));
    ASSERT_TRUE(translation.InvertAffine(out));
    Matrix4x4f expected;
    expected.SetTranslate(Vector3f(-1, 2, -3));
    EXPECT_TRUE(CompareApproximately(out, expected, 0.0F));

    Matrix4x4f trs, product;
    trs.SetTRS(Vector3f(4, 5, 6), Quaternionf(0.0F, 0.6F, 0.0F, 0.8F), Vector3f(2, 3, 0.5F));
    ASSERT_TRUE(trs.InvertAffine(out));
    MultiplyMatrices4x4(&trs, &out, &product);
    EXPECT_TRUE(CompareApproximately(product, Matrix4x4f::identity, 1e-5F));

    // Output aliasing the input still gives the inverse.
    Matrix4x4f self = trs;
    ASSERT_TRUE(self.InvertAffine(self));
    EXPECT_TRUE(CompareApproximately(self, out, 0.0F));
}

TEST(MatrixInversion, AffineInverseDividesTheAdjugateByTheDeterminant)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-3.0F, 3.0F);
    for (int n = 0; n < 200; ++n)
    {
        Matrix4x4f m = Matrix4x4f::identity;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r)
                m.Get(r, c) = dist(rng);

        // Column c of the adjugate is the cross product of the rows c + 1 and c + 2.
        const Vector3f row[3] = {Vector3f(m.Get(0, 0), m.Get(0, 1), m.Get(0, 2)),
                                 Vector3f(m.Get(1, 0), m.Get(1, 1), m.Get(1, 2)),
                                 Vector3f(m.Get(2, 0), m.Get(2, 1), m.Get(2, 2))};
        const Vector3f adj[3] = {Cross(row[1], row[2]), Cross(row[2], row[0]), Cross(row[0], row[1])};
        const float det = Dot(row[0], adj[0]);
        if (static_cast<double>(det * det) < 1e-25)
            continue;

        Matrix4x4f expected = Matrix4x4f::identity;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                expected.Get(r, c) = adj[c][r] / det;
        for (int r = 0; r < 3; ++r)
            expected.Get(r, 3) = -(expected.Get(r, 0) * m.Get(0, 3) + expected.Get(r, 1) * m.Get(1, 3) +
                                   expected.Get(r, 2) * m.Get(2, 3));

        Matrix4x4f out;
        ASSERT_TRUE(m.InvertAffine(out));
        ASSERT_EQ(std::memcmp(out.m_Data, expected.m_Data, sizeof(out.m_Data)), 0) << n;
    }
}

TEST(MatrixInversion, ThreeByThree)
{
    Matrix3x3f rotation;
    rotation.SetAxisAngle(Normalize(Vector3f(1, 2, 3)), 0.7F);
    Matrix3x3f it = rotation;
    it.InvertTranspose();
    EXPECT_TRUE(CompareApproximately(it, rotation, 1e-6F));

    Matrix3x3f singular(1, 2, 3, 2, 4, 6, 0, 1, 0);
    singular.Invert();
    EXPECT_TRUE(CompareApproximately(singular, Matrix3x3f::zero, 0.0F));

    Matrix3x3f scale(2, 0, 0, 0, 4, 0, 0, 0, 8);
    scale.Invert();
    EXPECT_TRUE(CompareApproximately(scale, Matrix3x3f(0.5F, 0, 0, 0, 0.25F, 0, 0, 0, 0.125F), 0.0F));
}

TEST(MatrixInversion, ExtractRotation)
{
    const Quaternionf rotation = Normalize(Quaternionf(0.1F, -0.3F, 0.5F, 0.8F));
    struct Case
    {
        Vector3f scale;
        bool proper; // the rotation itself is expected back
    };
    const Case cases[] = {
        {Vector3f(1, 1, 1), true}, {Vector3f(2, 3, 4), true}, {Vector3f(-1, 1, 1), false}, {Vector3f(1, 0, 1), false}};
    for (const Case& c : cases)
    {
        Matrix4x4f m;
        m.SetTRS(Vector3f(7, 8, 9), rotation, c.scale);
        AssertionCapture capture;
        const Quaternionf q = ExtractRotation(m);
        capture.Finish();
        EXPECT_NEAR(Magnitude(q), 1.0F, 1e-5F) << c.scale.x << c.scale.y << c.scale.z;
        if (c.proper)
        {
            EXPECT_TRUE(CompareRotationApproximately(q, rotation, 1e-5F));
        }
        EXPECT_FALSE(capture.Contains("Assertion failed on expression: 'ValidTRS()'"));
    }

    // A zero-scale axis keeps the rotation of the two remaining axes.
    Matrix4x4f flat;
    flat.SetTRS(Vector3f(0, 0, 0), rotation, Vector3f(2, 0, 1));
    const Quaternionf q = ExtractRotation(flat);
    EXPECT_TRUE(CompareApproximately(RotateVectorByQuat(q, Vector3f(1, 0, 0)),
                                     RotateVectorByQuat(rotation, Vector3f(1, 0, 0)), 1e-4F));

    Matrix4x4f invalid = Matrix4x4f::identity;
    invalid.Get(3, 3) = 0.5F;
    AssertionCapture capture;
    ExtractRotation(invalid);
    EXPECT_TRUE(capture.Contains("Assertion failed on expression: 'ValidTRS()'"));
}
