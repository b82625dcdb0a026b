#include "Runtime/Math/Matrix4x4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
bool SameBits(const Matrix4x4f& a, const Matrix4x4f& b)
{
    return std::memcmp(a.m_Data, b.m_Data, sizeof(a.m_Data)) == 0;
}
} // namespace

TEST(MatrixSetters, OrthoWithUnitPlanesIsIdentityButDepth)
{
    Matrix4x4f m;
    m.SetOrtho(-1, 1, -1, 1, -1, 1);
    Matrix4x4f expected = Matrix4x4f::identity;
    expected.Get(2, 2) = -1.0F;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], expected[i]) << i;
}

TEST(MatrixSetters, PerspectiveMapsNearAndFarToTheClipCube)
{
    const float n = 0.5F, f = 20.0F;
    Matrix4x4f m;
    m.SetPerspective(90.0F, 1.0F, n, f);
    EXPECT_NEAR(m.Get(0, 0), 1.0F, 1e-6F);
    EXPECT_NEAR(m.Get(1, 1), 1.0F, 1e-6F);
    EXPECT_EQ(m.Get(3, 2), -1.0F);
    EXPECT_EQ(m.Get(3, 3), 0.0F);
    for (float depth : {n, f})
    {
        const Vector4f clip = m.MultiplyVector4(Vector4f(0.0F, 0.0F, -depth, 1.0F));
        EXPECT_NEAR(clip.z / clip.w, depth == n ? -1.0F : 1.0F, 1e-5F);
    }

    // The frustum of the same angle and aspect is the same matrix.
    Matrix4x4f frustum;
    const float aspect = 1.5F;
    m.SetPerspective(60.0F, aspect, n, f);
    const float top = n * std::tan(30.0F * kDeg2Rad);
    frustum.SetFrustum(-top * aspect, top * aspect, -top, top, n, f);
    EXPECT_EQ(frustum.Get(0, 2), 0.0F);
    EXPECT_EQ(frustum.Get(1, 2), 0.0F);
    EXPECT_TRUE(CompareApproximately(frustum, m, 1e-5F));

    Matrix4x4f cotan;
    cotan.SetPerspectiveCotan(m.Get(1, 1), n, f);
    EXPECT_EQ(cotan.Get(2, 2), m.Get(2, 2));
    EXPECT_NEAR(cotan.Get(2, 3), m.Get(2, 3), 1e-6F);
    EXPECT_EQ(cotan.Get(0, 0), m.Get(1, 1));
}

TEST(MatrixSetters, TransformSetters)
{
    const Quaternionf q = Normalize(Quaternionf(0.3F, 0.1F, -0.2F, 0.9F));
    const Vector3f t(1, 2, 3), s(2, -1, 0.5F);

    Matrix4x4f trs, expected, tmp, scale, rotation, translation;
    trs.SetTRS(t, q, s);
    translation.SetTranslate(t);
    QuaternionToMatrix(q, rotation);
    scale.SetScale(s);
    MultiplyMatrices4x4(&translation, &rotation, &tmp);
    MultiplyMatrices4x4(&tmp, &scale, &expected);
    EXPECT_TRUE(CompareApproximately(trs, expected, 1e-6F));

    // Scale and Translate apply on the right.
    Matrix4x4f tr;
    tr.SetTR(t, q);
    Matrix4x4f scaled = tr;
    scaled.Scale(s);
    EXPECT_TRUE(CompareApproximately(scaled, trs, 1e-6F));
    Matrix4x4f moved = rotation;
    moved.Translate(t);
    MultiplyMatrices4x4(&rotation, &translation, &expected);
    EXPECT_TRUE(CompareApproximately(moved, expected, 1e-6F));

    Matrix4x4f inverse, product;
    inverse.SetTRInverse(t, q);
    MultiplyMatrices4x4(&inverse, &tr, &product);
    EXPECT_TRUE(CompareApproximately(product, Matrix4x4f::identity, 1e-5F));

    Matrix4x4f basis, transposedBasis, transposed;
    basis.SetBasis(Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9));
    EXPECT_EQ(basis.GetAxisY(), Vector3f(4, 5, 6));
    EXPECT_EQ(basis.GetRow(3), Vector4f(0, 0, 0, 1));
    transposedBasis.SetBasisTransposed(Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9));
    basis.Transpose(transposed);
    EXPECT_TRUE(SameBits(transposed, transposedBasis));
    basis.Transpose();
    EXPECT_TRUE(SameBits(basis, transposedBasis));

    Matrix4x4f axes;
    axes.SetPositionAndAxes(t, Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0));
    EXPECT_EQ(axes.MultiplyPoint3(Vector3f(0, 1, 0)), Vector3f(1, 2, 4));

    Matrix4x4f fromTo;
    fromTo.SetFromToRotation(Vector3f(1, 0, 0), Vector3f(0, 1, 0));
    EXPECT_TRUE(CompareApproximately(fromTo.MultiplyVector3(Vector3f(1, 0, 0)), Vector3f(0, 1, 0), 1e-6F));
    EXPECT_EQ(fromTo.GetPosition(), Vector3f(0, 0, 0));
}

TEST(MatrixSetters, TransformPointsBatchesAgreeWithSinglePoints)
{
    Matrix4x4f m;
    m.SetTRS(Vector3f(1, -2, 3), Normalize(Quaternionf(0.3F, 0.1F, -0.2F, 0.9F)), Vector3f(2, 3, 0.5F));
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-50.0F, 50.0F);
    for (int count : {0, 1, 3, 4, 7, 13})
    {
        std::vector<Vector3f> in(count), out(count);
        for (Vector3f& p : in)
            p = Vector3f(dist(rng), dist(rng), dist(rng));

        TransformPoints3x4(m, in.data(), out.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(out[i], m.MultiplyPoint3(in[i])) << count << " " << i;

        // In place.
        std::vector<Vector3f> inPlace = in;
        TransformPoints3x4(m, inPlace.data(), inPlace.data(), count);
        EXPECT_EQ(inPlace, out);

        // Interleaved streams: a point followed by a float of other data.
        struct Vertex
        {
            Vector3f p;
            float other;
        };
        std::vector<Vertex> vin(count), vout(count);
        for (int i = 0; i < count; ++i)
            vin[i] = {in[i], 7.0F};
        for (Vertex& v : vout)
            v.other = 9.0F;
        TransformPoints3x4(m, reinterpret_cast<const Vector3f*>(vin.data()), sizeof(Vertex),
                           reinterpret_cast<Vector3f*>(vout.data()), sizeof(Vertex), count);
        TransformPoints3x3(m, in.data(), sizeof(Vector3f), out.data(), sizeof(Vector3f), count);
        for (int i = 0; i < count; ++i)
        {
            ASSERT_EQ(vout[i].p, m.MultiplyPoint3(in[i]));
            ASSERT_EQ(vout[i].other, 9.0F);
            ASSERT_EQ(out[i], m.MultiplyVector3(in[i]));
        }
    }
}

TEST(MatrixSetters, VectorSlerp)
{
    const Vector3f r = Slerp(Vector3f(1, 0, 0), Vector3f(0, 2, 0), 0.5F);
    EXPECT_NEAR(Magnitude(r), 1.5F, 1e-6F);
    EXPECT_NEAR(r.x, r.y, 1e-6F);
    EXPECT_EQ(r.z, 0.0F);
    EXPECT_EQ(Slerp(Vector3f(0, 0, 0), Vector3f(4, 0, 0), 0.25F), Vector3f(1, 0, 0));

    // Opposite directions turn about a perpendicular axis.
    const Vector3f h = Slerp(Vector3f(1, 0, 0), Vector3f(-3, 0, 0), 0.5F);
    EXPECT_NEAR(Magnitude(h), 2.0F, 1e-5F);
    EXPECT_NEAR(h.x, 0.0F, 1e-5F);
}

TEST(VectorSteering, NormalizeRobust)
{
    struct Case
    {
        Vector3f in;
        float eps;
        Vector3f expected;
        float invLength;
    };
    const Case cases[] = {
        {Vector3f(0, 0, 0), 1e-5F, Vector3f(0, 1, 0), 0.0F},
        {Vector3f(1e-30F, 0, 0), 0.0F, Vector3f(1, 0, 0), 1e30F},
        {Vector3f(1e30F, 1e30F, 0), 1e-5F, Vector3f(0.70710677F, 0.70710677F, 0), 0.70710677F / 1e30F},
        {Vector3f(-3, 0, 4), 1e-5F, Vector3f(-0.6F, 0, 0.8F), 0.2F},
        {Vector3f(1e-6F, 1, 0), 1e-5F, Vector3f(0, 1, 0), 1.0F},
    };
    for (const Case& c : cases)
    {
        float invLength = -1.0F;
        const Vector3f n = NormalizeRobust(c.in, invLength, c.eps);
        EXPECT_TRUE(CompareApproximately(n, c.expected, 1e-6F)) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_NEAR(invLength, c.invLength, std::fabs(c.invLength) * 1e-6F);
    }
    EXPECT_EQ(NormalizeRobust(Vector3f(0, 0, 0)), Vector3f(0, 1, 0));
}

TEST(VectorSteering, PerpendicularAndOrthoNormalize)
{
    EXPECT_EQ(PerpendicularUnitVector(Vector3f(0, 0, 1)), Vector3f(0, -1, 0));
    EXPECT_EQ(PerpendicularUnitVector(Vector3f(1, 0, 0)), Vector3f(0, 1, 0));

    Vector3f a(0, 0, 0), b(1, 0, 0);
    OrthoNormalize(&a, &b);
    EXPECT_EQ(a, Vector3f(1, 0, 0));
    EXPECT_NEAR(Dot(a, b), 0.0F, 1e-6F);
    EXPECT_NEAR(Magnitude(b), 1.0F, 1e-6F);

    Vector3f u(2, 0, 0), v(3, 0, 0), w(5, 0, 0);
    OrthoNormalize(&u, &v, &w);
    EXPECT_EQ(u, Vector3f(1, 0, 0));
    EXPECT_EQ(w, Cross(u, v));

    Vector3f p(1, 1, 0), q(0, 1, 0), r(0, 1, 1);
    OrthoNormalize(&p, &q, &r);
    EXPECT_NEAR(Dot(p, q), 0.0F, 1e-6F);
    EXPECT_NEAR(Dot(p, r), 0.0F, 1e-6F);
    EXPECT_NEAR(Dot(q, r), 0.0F, 1e-6F);
    EXPECT_NEAR(Magnitude(r), 1.0F, 1e-6F);
}

TEST(VectorSteering, StepAndRotateTowards)
{
    const Vector3f target(0.1F, 0.2F, 0.3F);
    EXPECT_EQ(StepTowards(Vector3f(0, 0, 0), target, 1.0F), target);
    EXPECT_EQ(StepTowards(Vector3f(0, 0, 0), Vector3f(2, 0, 0), -1.0F), Vector3f(-1, 0, 0));
    EXPECT_EQ(StepTowards(Vector3f(0, 0, 0), Vector3f(2, 0, 0), 0.5F), Vector3f(0.5F, 0, 0));

    // Opposite directions: a turn by exactly the step about the perpendicular axis.
    const Vector3f turned = RotateTowards(Vector3f(1, 0, 0), Vector3f(-1, 0, 0), kPI / 2, 0.0F);
    // The perpendicular of x is y; a quarter turn about y takes x to -z.
    EXPECT_TRUE(CompareApproximately(turned, Vector3f(0, 0, -1), 1e-6F));

    const Vector3f r = RotateTowards(Vector3f(1, 0, 0), Vector3f(0, 2, 0), 10.0F, 0.5F);
    EXPECT_TRUE(CompareApproximately(r, Vector3f(0, 1.5F, 0), 1e-6F));

    const Vector3f small = RotateTowards(Vector3f(1, 0, 0), Vector3f(0, 1, 0), 0.1F, 0.0F);
    EXPECT_NEAR(std::atan2(small.y, small.x), 0.1F, 1e-6F);
}
