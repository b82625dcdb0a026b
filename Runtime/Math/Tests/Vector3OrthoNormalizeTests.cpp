#include "Runtime/Math/Vector3.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// Gram-Schmidt of three vectors written out step by step, with the projections of the third
// vector subtracted one after the other.
void ReferenceOrthoNormalize(Vector3f& a, Vector3f& b, Vector3f& c)
{
    float length = Magnitude(a);
    a = length > Vector3f::epsilon ? a / length : Vector3f(1.0F, 0.0F, 0.0F);

    b = b - a * Dot(a, b);
    length = Magnitude(b);
    b = length > Vector3f::epsilon ? b / length : PerpendicularUnitVector(a);

    const float ac = Dot(a, c);
    const float bc = Dot(b, c);
    c = c - a * ac;
    c = c - b * bc;
    length = Magnitude(c);
    c = length > Vector3f::epsilon ? c / length : Cross(a, b);
}

bool SameBits(const Vector3f& a, const Vector3f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
} // namespace

TEST(VectorSteering, ThreeVectorOrthoNormalizeSubtractsProjectionsOneAfterTheOther)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-10.0F, 10.0F);
    for (int i = 0; i < 500; ++i)
    {
        Vector3f a(dist(rng), dist(rng), dist(rng));
        Vector3f b(dist(rng), dist(rng), dist(rng));
        Vector3f c(dist(rng), dist(rng), dist(rng));
        Vector3f ea = a, eb = b, ec = c;
        ReferenceOrthoNormalize(ea, eb, ec);
        OrthoNormalize(&a, &b, &c);
        ASSERT_TRUE(SameBits(a, ea)) << i;
        ASSERT_TRUE(SameBits(b, eb)) << i;
        ASSERT_TRUE(SameBits(c, ec)) << i;
    }
}
