#include "Runtime/Math/PolynomialCurve.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
AnimationCurve CurveAt(const std::vector<float>& times)
{
    AnimationCurve curve;
    for (float t : times)
        curve.GetKeys().push_back(Keyframe(t, 1.0F));
    return curve;
}

std::vector<float> Spread(int count, float first, float last)
{
    std::vector<float> times;
    for (int i = 0; i < count; ++i)
        times.push_back(first + (last - first) * static_cast<float>(i) / static_cast<float>(count - 1));
    return times;
}
} // namespace

TEST(PolynomialCurve, Validity)
{
    struct Case
    {
        std::vector<float> times;
        int preWrap, postWrap;
        PolynomialValidity expected;
    };
    const Case cases[] = {
        {{}, 2, 2, kPolynomialValid},
        {{0.0F, 1.0F}, 2, 4, kPolynomialValid},
        {{0.2F, 1.0F}, 2, 8, kPolynomialInvalidPreWrapMode},
        {{0.2F, 1.0F}, 4, 8, kPolynomialInvalidPreWrapMode},
        {{0.2F, 1.0F}, 8, 8, kPolynomialValid},
        {{0.0F, 0.9F}, 8, 2, kPolynomialInvalidPostWrapMode},
        {{0.0F, 0.9F}, 2, 0, kPolynomialValid},
        {Spread(9, 0.0F, 1.0F), 8, 8, kPolynomialValid},           // 8 segments
        {Spread(8, 0.1F, 1.0F), 8, 8, kPolynomialValid},           // 7 + 1
        {Spread(9, 0.1F, 0.9F), 8, 8, kPolynomialTooManySegments}, // 8 + 2
        {Spread(10, 0.0F, 1.0F), 8, 8, kPolynomialTooManySegments},
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve = CurveAt(c.times);
        curve.SetPreWrapMode(c.preWrap);
        curve.SetPostWrapMode(c.postWrap);
        EXPECT_EQ(PolynomialCurve::IsValidPolynomialCurve(curve), c.expected) << c.times.size();
    }
}

TEST(PolynomialCurve, OptimizedValidity)
{
    struct Case
    {
        std::vector<float> times;
        bool weighted;
        bool expected;
    };
    const Case cases[] = {
        {{}, false, true},
        {{0.5F}, false, true},
        {{0.0F, 1.0F}, false, true},
        {{0.0F, 0.5F, 0.99995F}, false, true},
        {{0.00005F, 1.0F}, false, true},
        {{0.0F, 0.9998F}, false, false},
        {{0.001F, 1.0F}, false, false},
        {{0.0F, 0.3F, 0.6F, 1.0F}, false, false},
        {{0.0F, 1.0F}, true, false},
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve = CurveAt(c.times);
        if (c.weighted)
            curve.GetKeys()[1].weightedMode = WeightedIn;
        EXPECT_EQ(IsValidOptimizedPolynomialCurve(curve), c.expected) << c.times.size();
    }
}

TEST(PolynomialCurve, ConstantCurveIntegratesToTime)
{
    PolynomialCurve curve = {};
    curve.segments[0] = Vector4f(0, 0, 0, 1);
    curve.times[0] = 1.0F;
    curve.segmentCount = 1;
    curve.Integrate();
    const Vector4f& s = curve.segments[0];
    for (float t : {0.5F, 1.0F})
        EXPECT_EQ(curve.integrationCache[0] + t * (((s.x * t + s.y) * t + s.z) * t + s.w), t);
}

TEST(PolynomialCurve, IntegrationCacheIsExact)
{
    // Segments (1, 2, 3, 4) over [0, 0.25] and (0.5, −1, 2, 1) over [0.25, 1]; expected values from
    // the written formula in single precision.
    PolynomialCurve curve = {};
    curve.segments[0] = Vector4f(1, 2, 3, 4);
    curve.segments[1] = Vector4f(0.5F, -1, 2, 1);
    curve.times[0] = 0.25F;
    curve.times[1] = 1.0F;
    curve.segmentCount = 2;
    curve.Integrate();
    EXPECT_EQ(curve.integrationCache[0], 0.0F);
    EXPECT_EQ(curve.integrationCache[1], 0x1.1aeaaap+0F);
    EXPECT_EQ(curve.segments[1], Vector4f(0.125F, -0x1.555556p-2F, 1.0F, 1.0F));

    OptimizedPolynomialCurve optimized;
    optimized.segments[0] = Vector4f(4, 3, 2, 1);
    optimized.segments[1] = Vector4f(0.5F, -1, 2, 1);
    optimized.Integrate();
    EXPECT_EQ(optimized.segments[0], Vector4f(1.0F, 3.0F * 0.33333334F, 1.0F, 1.0F));
    EXPECT_EQ(optimized.segments[1], curve.segments[1]);
}

TEST(PolynomialCurve, CorruptSegmentCountStaysInsideTheArrays)
{
    PolynomialCurve curve = {};
    for (int i = 0; i < PolynomialCurve::kMaxNumSegments; ++i)
    {
        curve.segments[i] = Vector4f(0, 0, 0, 1);
        curve.times[i] = static_cast<float>(i + 1) / 8.0F;
    }
    curve.segmentCount = 1000;
    curve.Integrate();
    EXPECT_EQ(curve.integrationCache[7], 0.875F);
    curve.segmentCount = -3;
    curve.Integrate();
}
