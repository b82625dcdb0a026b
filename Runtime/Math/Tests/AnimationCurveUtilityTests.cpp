#include "Runtime/Math/AnimationCurveUtility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Runtime/Math/Tests/AssertionCapture.h"

namespace
{
const float kInf = std::numeric_limits<float>::infinity();
const float kThird = 1.0F / 3.0F;

AnimationCurve CurveOf(const std::vector<float>& times, const std::vector<float>& values)
{
    AnimationCurve curve;
    for (size_t i = 0; i < times.size(); ++i)
        curve.GetKeys().push_back(Keyframe(times[i], values[i]));
    return curve;
}

float HermiteValue(float u, float dx, float p0, float m1, float p1, float m2)
{
    const float h00 = 2 * u * u * u - 3 * u * u + 1;
    const float h10 = u * u * u - 2 * u * u + u;
    const float h01 = 3 * u * u - 2 * u * u * u;
    const float h11 = u * u * u - u * u;
    return h00 * p0 + h10 * dx * m1 + h01 * p1 + h11 * dx * m2;
}
} // namespace

TEST(AnimationCurveUtility, SmoothKeyTangentsOnMiddleKeys)
{
    struct Case
    {
        std::vector<float> values;
        float bias;
        float slope;
    };
    // Times 0, 1, 3: incoming secant = v1 − v0, outgoing = (v2 − v1) / 2.
    const Case cases[] = {
        {{0, 1, 0}, 0.0F, 0.25F}, {{0, 1, 3}, 0.0F, 1.0F},  {{0, 1, 3}, 1.0F, 1.0F},
        {{0, 1, 5}, 1.0F, 1.0F},  {{0, 1, 5}, -1.0F, 2.0F}, {{0, 2, 2}, 0.5F, 1.5F},
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve = CurveOf({0, 1, 3}, c.values);
        curve.GetKeys()[1].inWeight = 0.9F;
        curve.GetKeys()[1].weightedMode = WeightedBoth;
        curve.Evaluate(0.5F);
        SmoothKeyTangents(curve, 1, c.bias);
        const Keyframe& k = curve.GetKeys()[1];
        EXPECT_EQ(k.inSlope, c.slope) << c.values[2] << " " << c.bias;
        EXPECT_EQ(k.outSlope, c.slope);
        EXPECT_EQ(k.inWeight, kThird);
        EXPECT_EQ(k.weightedMode, WeightedBoth);
        EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
    }

    AnimationCurve peak = CurveOf({0, 1, 2}, {0, 1, 0});
    SmoothKeyTangents(peak, 1, 0.0F);
    EXPECT_EQ(peak.GetKeys()[1].outSlope, 0.0F);
    AnimationCurve ramp = CurveOf({0, 1, 2}, {0, 1, 2});
    SmoothKeyTangents(ramp, 1, 0.0F);
    EXPECT_EQ(ramp.GetKeys()[1].outSlope, 1.0F);
}

TEST(AnimationCurveUtility, SmoothKeyTangentsOnEndKeys)
{
    AnimationCurve curve = CurveOf({0, 2, 3}, {1, 5, 2});
    SmoothKeyTangents(curve, 0, 0.7F);
    SmoothKeyTangents(curve, 2, 0.7F);
    EXPECT_EQ(curve.GetKeys()[0].outSlope, 2.0F);
    EXPECT_EQ(curve.GetKeys()[0].inSlope, 2.0F);
    EXPECT_EQ(curve.GetKeys()[2].inSlope, -3.0F);
}

TEST(AnimationCurveUtility, EndKeyNextToAKeyAtTheSameTimeGetsAFiniteSlope)
{
    // Two keys at one time (possible through bulk assignment) and a single key.
    AnimationCurve curve = CurveOf({1, 1, 2}, {0, 4, 4});
    SmoothKeyTangents(curve, 0, 0.0F);
    EXPECT_EQ(curve.GetKeys()[0].outSlope, 0.0F);
    AnimationCurve tail = CurveOf({0, 2, 2}, {0, 4, 5});
    SmoothKeyTangents(tail, 2, 0.0F);
    EXPECT_EQ(tail.GetKeys()[2].inSlope, 0.0F);
    AnimationCurve huge = CurveOf({0, 1e-30F}, {-3e38F, 3e38F});
    SmoothKeyTangents(huge, 0, 0.0F);
    EXPECT_TRUE(std::isfinite(huge.GetKeys()[0].outSlope));

    AnimationCurve single = CurveOf({1}, {5});
    single.GetKeys()[0].inSlope = 3.0F;
    SmoothKeyTangents(single, 0, 0.0F);
    SmoothLoopKeyTangents(single, 0, 0.0F);
    EXPECT_EQ(single.GetKeys()[0].inSlope, 3.0F);
}

TEST(AnimationCurveUtility, VectorAndQuaternionCurvesSmoothPerComponent)
{
    AnimationCurveVec3 vectors;
    vectors.GetKeys().push_back(KeyframeVec3(0.0F, Vector3f(0, 0, 0)));
    vectors.GetKeys().push_back(KeyframeVec3(1.0F, Vector3f(1, 1, 2)));
    vectors.GetKeys().push_back(KeyframeVec3(2.0F, Vector3f(0, 2, 6)));
    SmoothAllKeyTangents(vectors);
    EXPECT_EQ(vectors.GetKeys()[1].outSlope, Vector3f(0, 1, 3));
    EXPECT_EQ(vectors.GetKeys()[0].outSlope, Vector3f(1, 1, 2));

    AnimationCurveQuat quats;
    quats.GetKeys().push_back(KeyframeQuat(0.0F, Quaternionf(0, 0, 0, 1)));
    quats.GetKeys().push_back(KeyframeQuat(2.0F, Quaternionf(1, 0, 0, 0)));
    SmoothKeyTangents(quats, 1, 0.0F);
    EXPECT_EQ(quats.GetKeys()[1].inSlope, Quaternionf(0.5F, 0, 0, -0.5F));
}

TEST(AnimationCurveUtility, ClampedSmoothKeyTangents)
{
    struct Case
    {
        std::vector<float> values;
        int key;
        float bias;
        float slope;
    };
    const Case cases[] = {
        {{0, 1, 10}, 1, 0.0F, 1.0F}, // monotonic: 5 scaled by dvA/lo = 1/5
        {{0, 5, 6}, 1, 0.0F, 1.0F},  // |dvA| >= |hi|: 3 · (1 − (5 − 3)/3)
        {{0, 3, 6}, 1, 0.0F, 3.0F},  // |dvA| = |hi|: unchanged
        {{0, 1, 0}, 1, 0.0F, 0.0F},  // maximum
        {{0, 0, 1}, 1, 0.0F, 0.0F},  // flat neighbour
        {{0, 1, 10}, 0, 0.0F, 0.0F}, // end keys
        {{0, 1, 10}, 2, 0.0F, 0.0F},
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve = CurveOf({0, 1, 2}, c.values);
        curve.GetKeys()[c.key].inWeight = 0.8F;
        curve.GetKeys()[c.key].outWeight = 0.8F;
        ClampedSmoothKeyTangents(curve, c.key, c.bias);
        const Keyframe& k = curve.GetKeys()[c.key];
        EXPECT_FLOAT_EQ(k.outSlope, c.slope) << c.values[1] << " " << c.values[2] << " key " << c.key;
        EXPECT_EQ(k.inSlope, k.outSlope);
        EXPECT_EQ(k.inWeight, kThird);
        EXPECT_EQ(k.outWeight, kThird);
    }
}

TEST(AnimationCurveUtility, SmoothLoopKeyTangentsUseTheSeamNeighbours)
{
    // Keys 0..3 at times 0, 1, 2, 3; the loop's neighbours of both ends are keys 2 and 1.
    AnimationCurve curve = CurveOf({0, 1, 2, 3}, {0, 2, 4, 0});
    curve.GetKeys()[0].outWeight = 0.7F;
    SmoothLoopKeyTangents(curve, 0, 0.0F);
    // sA = (0 − 4)/(0 − 2) = 2, sB = (2 − 0)/(1 − 0) = 2.
    EXPECT_EQ(curve.GetKeys()[0].outSlope, 2.0F);
    EXPECT_EQ(curve.GetKeys()[0].outWeight, 0.7F);
    SmoothLoopKeyTangents(curve, 3, 1.0F);
    // bias 1: only sA = (0 − 4)/(3 − 2) = −4.
    EXPECT_EQ(curve.GetKeys()[3].inSlope, -4.0F);

    AssertionCapture capture;
    SmoothLoopKeyTangents(curve, 1, 0.0F);
    SmoothLoopKeyTangents(curve, 4, 0.0F);
    capture.Finish();
    EXPECT_EQ(capture.Count("Not supported"), 1);
    EXPECT_EQ(capture.Count("Assertion failed on expression: 'key >= 0 && key < curve.GetKeyCount()'"), 1);
    EXPECT_EQ(curve.GetKeys()[1].outSlope, 2.0F); // ordinary neighbours 0 and 2
}

TEST(AnimationCurveUtility, FitSegmentTangentsReproducesAHermiteSegment)
{
    Keyframe a(1.0F, 2.0F);
    Keyframe b(3.0F, -1.0F);
    const float out = 1.5F;
    const float in = -4.0F;
    const float dx = 2.0F;
    const float y1 = HermiteValue(1.0F / 3.0F, dx, 2.0F, out, -1.0F, in);
    const float y2 = HermiteValue(2.0F / 3.0F, dx, 2.0F, out, -1.0F, in);
    FitSegmentTangents(a, b, 1.0F / 3.0F, 2.0F / 3.0F, y1, y2);
    EXPECT_NEAR(a.outSlope, out, 1e-4F);
    EXPECT_NEAR(b.inSlope, in, 1e-4F);
}

TEST(AnimationCurveUtility, FitSegmentTangentsNeverGivesInfiniteSlopes)
{
    struct Case
    {
        float u1, u2;
        bool reportsTime1, reportsTime2;
    };
    const Case cases[] = {
        {0.0F, 0.5F, true, false}, {0.5F, 1.0F, false, false}, {0.4F, 0.4F, false, false}, {0.5F, 0.0F, false, true}};
    for (const Case& c : cases)
    {
        Keyframe a(0.0F, 0.0F);
        Keyframe b(1.0F, 1.0F);
        AssertionCapture capture;
        FitSegmentTangents(a, b, c.u1, c.u2, 0.3F, 0.6F);
        capture.Finish();
        EXPECT_TRUE(std::isfinite(a.outSlope)) << c.u1 << " " << c.u2;
        EXPECT_TRUE(std::isfinite(b.inSlope)) << c.u1 << " " << c.u2;
        EXPECT_EQ(capture.Contains("Assertion failed on expression: 'fabsf(time1) >= "
                                   "std::numeric_limits<float>::epsilon()'"),
                  c.reportsTime1);
        EXPECT_EQ(capture.Contains("Assertion failed on expression: 'fabsf(time2) >= "
                                   "std::numeric_limits<float>::epsilon()'"),
                  c.reportsTime2);
    }
    Keyframe a(1.0F, 0.0F);
    Keyframe b(1.0F, 1.0F);
    a.outSlope = 5.0F;
    FitSegmentTangents(a, b, 0.3F, 0.6F, 0.3F, 0.6F);
    EXPECT_EQ(a.outSlope, 0.0F);
    EXPECT_EQ(b.inSlope, 0.0F);
}

TEST(AnimationCurveUtility, LinearTangents)
{
    AnimationCurve curve = CurveOf({0, 2, 3}, {1, 5, 2});
    SetAllLinearTangents(curve);
    EXPECT_EQ(curve.GetKeys()[0].outSlope, 2.0F);
    EXPECT_EQ(curve.GetKeys()[1].inSlope, 2.0F);
    EXPECT_EQ(curve.GetKeys()[1].outSlope, -3.0F);
    EXPECT_EQ(curve.GetKeys()[2].inSlope, -3.0F);
    EXPECT_EQ(curve.GetKeys()[0].inSlope, 0.0F);

    AssertionCapture capture;
    SetLinearTangents(curve, 2);
    Keyframe a(1.0F, 0.0F), b(1.0F, 2.0F);
    SetLinearSegmentTangents(a, b);
    KeyframeQuat qa(1.0F, Quaternionf(0, 0, 0, 1)), qb(1.0F, Quaternionf(1, 0, 0, 0));
    SetLinearSegmentTangents(qa, qb);
    capture.Finish();
    EXPECT_TRUE(capture.Contains("Assertion failed on expression: 'key >= 0 && key < curve.GetKeyCount() - 1'"));
    EXPECT_EQ(capture.Count("Assertion failed on expression: 'dx != 0.0f'"), 2);
    EXPECT_TRUE(capture.Contains("Assertion failed on expression: '!CompareApproximately(aScalar, 0.0F)'"));
    EXPECT_EQ(a.outSlope, 0.0F);
    EXPECT_EQ(qa.outSlope, Quaternionf(0, 0, 0, 0));

    KeyframeQuat qc(0.0F, Quaternionf(0, 0, 0, 1)), qd(2.0F, Quaternionf(1, 0, 0, 0));
    SetLinearSegmentTangents(qc, qd);
    EXPECT_EQ(qc.outSlope, Quaternionf(0.5F, 0, 0, -0.5F));
    EXPECT_EQ(qd.inSlope, qc.outSlope);
}

TEST(AnimationCurveUtility, HasWeightedKeys)
{
    AnimationCurve single = CurveOf({0}, {0});
    single.GetKeys()[0].weightedMode = WeightedBoth;
    EXPECT_FALSE(HasWeightedKeys(single));

    AnimationCurve curve = CurveOf({0, 1}, {0, 1});
    EXPECT_FALSE(HasWeightedKeys(curve));
    curve.GetKeys()[1].weightedMode = WeightedIn;
    EXPECT_TRUE(HasWeightedKeys(curve));

    curve.GetKeys()[1].weightedMode = 0;
    curve.GetKeys()[0].weightedMode = 7;
    AssertionCapture capture;
    EXPECT_TRUE(HasWeightedKeys(curve));
    capture.Finish();
    EXPECT_TRUE(capture.Contains("Assertion failed on expression: 'IsValidWeightedMode(*iKey)'"));
}

TEST(AnimationCurveUtility, FindNearestKeyIndex)
{
    const AnimationCurve curve = CurveOf({0, 1, 3}, {0, 0, 0});
    struct Case
    {
        float time;
        int index;
    };
    const Case cases[] = {{-5.0F, 0}, {0.4F, 0}, {0.5F, 0}, {0.6F, 1}, {2.0F, 1}, {2.1F, 2}, {3.0F, 2}, {9.0F, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(FindNearestKeyIndex(curve, c.time), c.index) << c.time;
    EXPECT_EQ(FindNearestKeyIndex(AnimationCurve(), 1.0F), -1);
}
