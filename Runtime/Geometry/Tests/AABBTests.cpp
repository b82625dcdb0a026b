#include "Runtime/Geometry/AABB.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "Runtime/Math/Tests/AssertionCapture.h"

namespace
{
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST(AABB, EmptyMinMaxBoxAndValidity)
{
    MinMaxAABB box;
    EXPECT_FALSE(box.IsValid());
    const Vector3f p(1, -2, 3);
    box.Encapsulate(p);
    EXPECT_TRUE(box.IsValid());
    EXPECT_EQ(box.m_Min, p);
    EXPECT_EQ(box.m_Max, p);

    EXPECT_FALSE(MinMaxAABB(Vector3f(kInf, kInf, kInf), Vector3f(5, 5, 5)).IsValid());
    EXPECT_FALSE(MinMaxAABB(Vector3f(0, 0, 0), Vector3f(-kInf, -kInf, -kInf)).IsValid());
    EXPECT_TRUE(MinMaxAABB(Vector3f(kInf, kInf, 0), Vector3f(-kInf, -kInf, 0)).IsValid());
    EXPECT_TRUE(MinMaxAABB(Vector3f(kNaN, 0, 0), Vector3f(1, 1, 1)).IsValid());

    MinMaxAABB other(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    other.Encapsulate(MinMaxAABB());
    EXPECT_EQ(other.m_Min, Vector3f(0, 0, 0));
    EXPECT_EQ(other.m_Max, Vector3f(1, 1, 1));
}

TEST(AABB, ExpandAndEncapsulate)
{
    MinMaxAABB box(Vector3f(1, 1, 1), Vector3f(2, 2, 2));
    box.Expand(0.1F);
    EXPECT_TRUE(CompareApproximately(box.m_Min, Vector3f(0.9F, 0.9F, 0.9F), 1e-6F));
    EXPECT_TRUE(CompareApproximately(box.m_Max, Vector3f(2.1F, 2.1F, 2.1F), 1e-6F));

    AABB a(Vector3f(1, 1, 1), Vector3f(0.5F, 0.5F, 0.5F));
    AABB expanded = a;
    expanded.Expand(0.1F);
    EXPECT_TRUE(CompareApproximately(expanded.m_Extent, Vector3f(0.6F, 0.6F, 0.6F), 1e-6F));
    a.Encapsulate(Vector3f(2, 2, 2));
    EXPECT_EQ(a.m_Center, Vector3f(1.25F, 1.25F, 1.25F));
    EXPECT_EQ(a.m_Extent, Vector3f(0.75F, 0.75F, 0.75F));

    AssertionCapture capture;
    MinMaxAABB empty;
    empty.Expand(1.0F);
    const AABB converted(empty);
    capture.Finish();
    EXPECT_TRUE(capture.Contains("Expanding invalid MinMaxAABB"));
    EXPECT_TRUE(capture.Contains("Converting invalid MinMaxAABB"));
}

TEST(AABB, InsideIsInclusive)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    EXPECT_TRUE(box.IsInside(Vector3f(1, 2, 3)));
    EXPECT_TRUE(box.IsInside(Vector3f(-1, 0, 0)));
    EXPECT_FALSE(box.IsInside(Vector3f(1.0001F, 0, 0)));
    EXPECT_TRUE(MinMaxAABB(box).IsInside(Vector3f(1, -2, 3)));

    const AABB infinite(Vector3f(0, 0, 0), Vector3f(kInf, kInf, kInf));
    AssertionCapture capture;
    EXPECT_TRUE(infinite.IsInside(Vector3f(1e30F, -1e30F, 5)));
    EXPECT_TRUE(capture.Empty());
}

TEST(AABB, NaNBoxesAreReportedByArgumentName)
{
    const AABB bad(Vector3f(kNaN, 0, 0), Vector3f(1, 1, 1));
    const AABB good(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    AssertionCapture capture;
    Vector3f p;
    float d;
    bad.IsInside(Vector3f(0, 0, 0));
    CalculateClosestPoint(Vector3f(0, 0, 0), bad, p, d);
    IsContainedInAABB(bad, good);
    IsContainedInAABB(good, bad);
    AABB result;
    TransformAABB(bad, Matrix4x4f::identity, result);
    Matrix4x4f nanMatrix = Matrix4x4f::identity;
    nanMatrix.m_Data[12] = kNaN;
    TransformAABB(good, nanMatrix, result);
    capture.Finish();
    EXPECT_TRUE(capture.Contains("Invalid AABB *this"));
    EXPECT_TRUE(capture.Contains("Invalid AABB rkBox"));
    EXPECT_TRUE(capture.Contains("Invalid AABB inside"));
    EXPECT_TRUE(capture.Contains("Invalid AABB bigBounds"));
    EXPECT_TRUE(capture.Contains("Invalid AABB aabb"));
    EXPECT_EQ(capture.Count("Invalid AABB result"), 2);
}

TEST(AABB, ClosestPointAndDistance)
{
    const AABB box(Vector3f(1, 1, 1), Vector3f(1, 1, 1));
    Vector3f p;
    float d = -1.0F;
    const Vector3f inside(1.5F, 0.5F, 1.0F);
    CalculateClosestPoint(inside, box, p, d);
    EXPECT_EQ(p, inside);
    EXPECT_EQ(d, 0.0F);
    EXPECT_EQ(CalculateSqrDistance(inside, box), 0.0F);

    CalculateClosestPoint(Vector3f(4, 1, -1), box, p, d);
    EXPECT_EQ(p, Vector3f(2, 1, 0));
    EXPECT_EQ(d, 5.0F);
    EXPECT_EQ(CalculateSqrDistance(Vector3f(4, 1, -1), box), 5.0F);
}

TEST(AABB, VerticesAndContainment)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    Vector3f v[8];
    box.GetVertices(v);
    EXPECT_EQ(v[0], Vector3f(-1, -2, -3));
    EXPECT_EQ(v[1], Vector3f(1, -2, -3));
    EXPECT_EQ(v[2], Vector3f(-1, 2, -3));
    EXPECT_EQ(v[7], Vector3f(1, 2, 3));
    EXPECT_TRUE(IsContainedInAABB(AABB(Vector3f(0, 0, 0), Vector3f(1, 2, 3)), box));
    EXPECT_FALSE(IsContainedInAABB(AABB(Vector3f(0.5F, 0, 0), Vector3f(1, 1, 1)), box));
}

TEST(AABB, FastAndSlowTransformsAgree)
{
    const AABB box(Vector3f(1, 2, 3), Vector3f(0.5F, 1, 2));
    const Quaternionf rotation = Normalize(Quaternionf(0.2F, -0.5F, 0.3F, 0.8F));
    const Vector3f position(10, -4, 2);
    Matrix4x4f m;
    m.SetTR(position, rotation);

    AABB fast, slow, byRotation;
    TransformAABB(box, m, fast);
    TransformAABBSlow(box, m, slow);
    TransformAABB(box, position, rotation, byRotation);
    EXPECT_TRUE(CompareApproximately(fast.m_Center, slow.m_Center, 1e-5F));
    EXPECT_TRUE(CompareApproximately(fast.m_Extent, slow.m_Extent, 1e-5F));
    EXPECT_TRUE(CompareApproximately(byRotation.m_Center, fast.m_Center, 1e-5F));
    EXPECT_TRUE(CompareApproximately(byRotation.m_Extent, fast.m_Extent, 1e-5F));

    MinMaxAABB slowMinMax;
    TransformAABBSlow(MinMaxAABB(box), m, slowMinMax);
    EXPECT_TRUE(CompareApproximately(slowMinMax.m_Min, slow.GetMin(), 1e-5F));

    AABB back;
    InverseTransformAABB(byRotation, position, rotation, back);
    AABB grown = back;
    grown.Expand(1e-4F);
    EXPECT_TRUE(IsContainedInAABB(box, grown));
}

TEST(AABB, TextForm)
{
    std::ostringstream stream;
    stream << AABB(Vector3f(1, 2.5F, -3), Vector3f(0.5F, 1, 2));
    EXPECT_EQ(stream.str(), "(1, 2.5, -3 | 0.5, 1, 2)");
}

TEST(BoundsInt, InsideEncapsulateAndContainment)
{
    struct Case
    {
        Vector3Int point;
        Vector3Int position, size;
    };
    const Case cases[] = {
        {{2, 2, 2}, {1, 1, 1}, {3, 3, 3}},
        {{0, 0, 0}, {0, 0, 0}, {4, 4, 4}},
        {{5, 5, 5}, {1, 1, 1}, {4, 4, 4}},
    };
    for (const Case& c : cases)
    {
        BoundsInt b{{1, 1, 1}, {3, 3, 3}};
        b.Encapsulate(c.point);
        EXPECT_EQ(b.m_Position, c.position);
        EXPECT_EQ(b.m_Size, c.size);
        EXPECT_TRUE(b.IsInside(c.point));
    }
    const BoundsInt outer{{1, 1, 1}, {3, 3, 3}};
    EXPECT_TRUE(outer.IsInside(Vector3Int{4, 4, 4}));
    EXPECT_FALSE(outer.IsInside(Vector3Int{5, 4, 4}));
    EXPECT_TRUE(IsContainedInBoundsInt(BoundsInt{{2, 2, 2}, {2, 2, 2}}, outer));
    EXPECT_FALSE(IsContainedInBoundsInt(BoundsInt{{2, 2, 2}, {3, 2, 2}}, outer));
}

// Sums of position and size near the 32-bit limits are taken in 64 bits instead of wrapping.
TEST(BoundsInt, ExtremeCoordinatesDoNotWrap)
{
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const BoundsInt b{{kMax - 1, 0, 0}, {10, 1, 1}};
    EXPECT_TRUE(b.IsInside(Vector3Int{kMax, 0, 0}));
    EXPECT_FALSE(b.IsInside(Vector3Int{kMin, 0, 0}));

    BoundsInt grow{{kMax - 5, 0, 0}, {2, 1, 1}};
    grow.Encapsulate(Vector3Int{kMin, 0, 0});
    EXPECT_EQ(grow.m_Position.x, kMin);
    EXPECT_EQ(grow.m_Size.x, kMax);
    EXPECT_TRUE(IsContainedInBoundsInt(BoundsInt{{0, 0, 0}, {1, 1, 1}}, BoundsInt{{-1, -1, -1}, {kMax, kMax, kMax}}));
}
