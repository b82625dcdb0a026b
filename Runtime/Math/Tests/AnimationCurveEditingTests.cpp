#include "Runtime/Math/AnimationCurveUtility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Runtime/Math/Tests/AssertionCapture.h"

// Exact expected values were computed from the written formulas in single precision by a separate
// script.

namespace
{
const float kInf = std::numeric_limits<float>::infinity();
const float kThird = 1.0F / 3.0F;

Keyframe Key(float time, float value, float inSlope = 0.0F, float outSlope = 0.0F)
{
    Keyframe k(time, value);
    k.inSlope = inSlope;
    k.outSlope = outSlope;
    return k;
}

AnimationCurve MakeCurve(const std::vector<Keyframe>& keys)
{
    AnimationCurve curve;
    curve.Assign(keys.data(), keys.data() + keys.size());
    return curve;
}

// A curve whose first segment is weighted on both sides and whose second is plain.
AnimationCurve WeightedCurve()
{
    Keyframe a = Key(0.0F, 0.0F, 0.0F, 2.0F);
    a.weightedMode = WeightedOut;
    a.outWeight = 0.6F;
    Keyframe b = Key(1.0F, 1.0F, 0.5F, -1.0F);
    b.weightedMode = WeightedIn;
    b.inWeight = 0.1F;
    return MakeCurve({a, b, Key(2.0F, 0.0F, 1.0F, 0.0F)});
}

std::vector<float> Times(const AnimationCurve& curve)
{
    std::vector<float> times;
    for (const Keyframe& k : curve.GetKeys())
        times.push_back(k.time);
    return times;
}
} // namespace

TEST(AnimationCurveEditing, HermiteSplitAtTheMidpoint)
{
    const Keyframe k = SplitHermiteSegment(Key(0.0F, 0.0F), Key(1.0F, 1.0F), 0.5F);
    EXPECT_EQ(k.time, 0.5F);
    EXPECT_EQ(k.value, 0.5F);
    EXPECT_EQ(k.inSlope, 1.5F);
    EXPECT_EQ(k.outSlope, 1.5F);
    EXPECT_EQ(k.weightedMode, 0);
    EXPECT_EQ(k.inWeight, kThird);
}

TEST(AnimationCurveEditing, HermiteSplitValueAndSlopeAreExact)
{
    const AnimationCurve curve =
        MakeCurve({Key(0, 0, 0, 1), Key(1.0F, 2.0F, -1.0F, 0.5F), Key(2.5F, 1.0F, 3.0F, 0.0F)});
    const Keyframe k = SplitHermiteSegment(curve.GetKeys()[1], curve.GetKeys()[2], 1.9F);
    EXPECT_EQ(k.value, 0x1.8d4fe0p-1F);
    EXPECT_EQ(k.outSlope, -0x1.7ae148p+0F);
    EXPECT_EQ(k.value, curve.InterpolateSegment(1, 2, 1.9F));
}

TEST(AnimationCurveEditing, HermiteSplitSpecialSegments)
{
    // Flat segment: a default key.
    Keyframe flatL = Key(0.0F, 3.0F);
    flatL.tangentMode = 9;
    Keyframe k = SplitHermiteSegment(flatL, Key(1.0F, 3.0F), 0.3F);
    EXPECT_EQ(k.value, 3.0F);
    EXPECT_EQ(k.tangentMode, 0);

    // Outside the segment: a flat copy of the nearer end key that keeps its tangent mode.
    Keyframe l = Key(0.0F, 1.0F, 2.0F, 2.0F);
    l.tangentMode = 9;
    l.weightedMode = WeightedBoth;
    k = SplitHermiteSegment(l, Key(1.0F, 5.0F, 1.0F, 1.0F), -0.5F);
    EXPECT_EQ(k.time, -0.5F);
    EXPECT_EQ(k.value, 1.0F);
    EXPECT_EQ(k.outSlope, 0.0F);
    EXPECT_EQ(k.tangentMode, 9);
    EXPECT_EQ(k.weightedMode, 0);
    k = SplitHermiteSegment(l, Key(1.0F, 5.0F, 1.0F, 1.0F), 1.5F);
    EXPECT_EQ(k.value, 5.0F);
    EXPECT_EQ(k.inSlope, 0.0F);

    // Step: the left value and an infinite slope.
    k = SplitHermiteSegment(Key(0.0F, 1.0F, 0.0F, kInf), Key(1.0F, 5.0F), 0.5F);
    EXPECT_EQ(k.value, 1.0F);
    EXPECT_EQ(k.outSlope, kInf);
}

TEST(AnimationCurveEditing, SplitsOfQuaternionAndVectorSteps)
{
    KeyframeQuat ql(0.0F, Quaternionf(0, 0, 0, 1));
    ql.outSlope = Quaternionf(0, kInf, 0, 0);
    const KeyframeQuat q = SplitHermiteSegment(ql, KeyframeQuat(1.0F, Quaternionf(1, 0, 0, 0)), 0.5F);
    EXPECT_EQ(q.value, ql.value);
    EXPECT_EQ(q.outSlope.y, kInf);
    EXPECT_TRUE(std::isfinite(q.outSlope.x));

    KeyframeVec3 vl(0.0F, Vector3f(0, 0, 0));
    vl.outSlope = Vector3f(kInf, 0, 0);
    const KeyframeVec3 v = SplitHermiteSegment(vl, KeyframeVec3(1.0F, Vector3f(2, 2, 2)), 0.5F);
    EXPECT_EQ(v.value.x, 0.0F);
    EXPECT_EQ(v.value.y, 1.0F);
    EXPECT_EQ(v.outSlope.x, kInf);
}

TEST(AnimationCurveEditing, SplitsOfAZeroLengthSegmentStayFinite)
{
    const Keyframe l = Key(1.0F, 2.0F, 0.0F, 3.0F);
    Keyframe r = Key(1.0F, 4.0F, 1.0F, 0.0F);
    const Keyframe k = SplitHermiteSegment(l, r, 1.0F);
    EXPECT_EQ(k.value, 2.0F);
    EXPECT_EQ(k.outSlope, 5729578.0F);

    r.weightedMode = WeightedIn;
    Keyframe key, newL, newR;
    SplitWeightedSegment(l, r, 1.0F, key, newL, newR);
    EXPECT_TRUE(std::isfinite(key.value));
    EXPECT_TRUE(std::isfinite(key.outSlope));
    EXPECT_TRUE(std::isfinite(key.inWeight) && std::isfinite(key.outWeight));
    EXPECT_TRUE(std::isfinite(newL.outWeight) && std::isfinite(newR.inWeight));
}

TEST(AnimationCurveEditing, SubdivideBezierIsExact)
{
    const BezierSubdivision s = SubdivideBezier(0.4F, 0.0F, 2.0F, 0.6F, 1.0F, 0.5F, 0.1F);
    EXPECT_EQ(s.value, 0x1.52a9aap-1F);
    EXPECT_EQ(s.slope, 0x1.4558e6p+0F);
    EXPECT_EQ(s.inWeight, 0x1.26c850p-2F);
    EXPECT_EQ(s.outWeight, 0x1.21766ap-1F);
    EXPECT_EQ(s.lhsOutWeight, 0x1.8545b8p-2F);
    EXPECT_EQ(s.rhsInWeight, 0x1.fda82ep-4F);
}

TEST(AnimationCurveEditing, SubdivideBezierAtTheEndsIsFinite)
{
    for (float u : {0.0F, 1.0F, -0.5F, 1.5F})
    {
        const BezierSubdivision s = SubdivideBezier(u, 0.0F, 2.0F, 0.6F, 1.0F, 0.5F, 0.1F);
        for (float f : {s.value, s.slope, s.inWeight, s.outWeight, s.lhsOutWeight, s.rhsInWeight})
            EXPECT_TRUE(std::isfinite(f)) << u;
    }
    const BezierSubdivision start = SubdivideBezier(0.0F, 0.0F, 2.0F, 0.6F, 1.0F, 0.5F, 0.1F);
    EXPECT_EQ(start.value, 0.0F);
    EXPECT_EQ(start.outWeight, 0.6F);
    EXPECT_EQ(start.rhsInWeight, 0.1F);
    const BezierSubdivision end = SubdivideBezier(1.0F, 0.0F, 2.0F, 0.6F, 1.0F, 0.5F, 0.1F);
    EXPECT_EQ(end.value, 1.0F);
    EXPECT_EQ(end.inWeight, 0.1F);
    EXPECT_EQ(end.lhsOutWeight, 0.6F);

    const BezierSubdivision step = SubdivideBezier(0.5F, 3.0F, kInf, 0.6F, 1.0F, 0.5F, 0.1F);
    EXPECT_EQ(step.value, 3.0F);
    EXPECT_EQ(step.slope, kInf);
    EXPECT_EQ(step.inWeight + step.outWeight + step.lhsOutWeight + step.rhsInWeight, 0.0F);
}

TEST(AnimationCurveEditing, WeightedSplitWithOneThirdWeightsMatchesTheHermiteSplit)
{
    Keyframe l = Key(0.0F, 1.0F, 0.0F, 2.0F);
    Keyframe r = Key(2.0F, -1.0F, 0.5F, 0.0F);
    const Keyframe hermite = SplitHermiteSegment(l, r, 0.7F);
    l.weightedMode = WeightedOut;
    Keyframe key, newL, newR;
    SplitWeightedSegment(l, r, 0.7F, key, newL, newR);
    EXPECT_NEAR(key.value, hermite.value, 1e-5F);
    EXPECT_NEAR(key.outSlope, hermite.outSlope, 1e-4F);
    EXPECT_EQ(key.weightedMode, WeightedBoth);
    EXPECT_EQ(newL.weightedMode, WeightedOut);
    EXPECT_EQ(newR.weightedMode, WeightedIn);

    // A step segment: the left value, an infinite slope and all four weights 0.
    l.outSlope = kInf;
    SplitWeightedSegment(l, r, 0.7F, key, newL, newR);
    EXPECT_EQ(key.value, 1.0F);
    EXPECT_EQ(key.outSlope, kInf);
    EXPECT_EQ(key.inWeight, 0.0F);
    EXPECT_EQ(key.outWeight, 0.0F);
    EXPECT_EQ(newL.outWeight, 0.0F);
    EXPECT_EQ(newR.inWeight, 0.0F);
}

TEST(AnimationCurveEditing, InsertingKeysKeepsTheShape)
{
    const AnimationCurve original = WeightedCurve();
    AnimationCurve edited = WeightedCurve();
    SegmentCache cache;
    edited.Evaluate(0.5F, &cache);
    for (float t : {0.2F, 0.55F, 0.9F, 1.4F})
        EXPECT_GE(InsertKeyKeepingShape(edited, t, &cache), 0) << t;
    EXPECT_EQ(cache.time, kInf);
    EXPECT_EQ(edited.GetKeyCount(), 7);
    for (float t = 0.0F; t <= 2.0F; t += 0.05F)
        EXPECT_NEAR(edited.Evaluate(t), original.Evaluate(t), 2e-4F) << t;

    // Within 0.000002 of a key, nothing is inserted.
    EXPECT_EQ(InsertKeyKeepingShape(edited, 1.000001F), -1);
    EXPECT_EQ(edited.GetKeyCount(), 7);

    AnimationCurve single = MakeCurve({Key(1.0F, 4.0F, 2.0F, 2.0F)});
    EXPECT_EQ(InsertKeyKeepingShape(single, 3.0F), 1);
    EXPECT_EQ(single.GetKeys()[1].value, 4.0F);
    EXPECT_EQ(single.GetKeys()[1].inSlope, 0.0F);
    AnimationCurve empty;
    EXPECT_EQ(InsertKeyKeepingShape(empty, 3.0F), -1);
}

TEST(AnimationCurveEditing, FindSegmentWithHint)
{
    AnimationCurve curve = MakeCurve({Key(0, 0), Key(1, 0), Key(2, 0), Key(3, 0), Key(4, 0), Key(5, 0), Key(6, 0)});
    struct Case
    {
        int hint;
        float t;
        int segment;
    };
    const Case cases[] = {{-1, 2.5F, 2}, {0, 0.5F, 0},   {0, 2.5F, 2},  {0, 3.5F, 3},  {5, 3.5F, 3}, {5, 4.5F, 4},
                          {1, 1.0F, 0},  {-1, -3.0F, 0}, {-1, 9.0F, 5}, {-1, 6.0F, 5}, {70, 2.2F, 2}};
    for (const Case& c : cases)
    {
        SegmentCache cache;
        cache.segmentIndex = c.hint;
        EXPECT_EQ(FindSegmentWithHint(curve, c.hint == -1 ? nullptr : &cache, c.t), c.segment) << c.hint << " " << c.t;
    }
}

TEST(AnimationCurveEditing, ClipCurveCutsAndShifts)
{
    const AnimationCurve source =
        MakeCurve({Key(0.0F, 0.0F, 1.0F, 1.0F), Key(1.0F, 2.0F, -1.0F, 0.5F), Key(2.0F, 1.0F, 3.0F, 3.0F)});
    AnimationCurve clipped;
    clipped.SetPostWrapMode(2);
    ASSERT_TRUE(ClipCurve(source, clipped, 0.5F, 1.5F));
    EXPECT_EQ(Times(clipped), (std::vector<float>{0.0F, 0.5F, 1.0F}));
    EXPECT_EQ(clipped.GetKeys()[0].value, source.InterpolateSegment(0, 1, 0.5F));
    EXPECT_EQ(clipped.GetKeys()[1].value, 2.0F);
    EXPECT_EQ(clipped.GetKeys()[1].inSlope, -1.0F);
    EXPECT_EQ(clipped.GetKeys()[2].value, source.InterpolateSegment(1, 2, 1.5F));
    EXPECT_EQ(clipped.GetPostWrapMode(), 2);

    // A start before the first key clips at the key but shifts by the requested start.
    ASSERT_TRUE(ClipCurve(source, clipped, -1.0F, 1.5F));
    EXPECT_EQ(Times(clipped), (std::vector<float>{1.0F, 2.0F, 2.5F}));
    EXPECT_EQ(clipped.GetKeys()[0].value, 0.0F);

    const AnimationCurve before = clipped;
    EXPECT_FALSE(ClipCurve(source, clipped, 0.5F, 0.501F));
    EXPECT_FALSE(ClipCurve(AnimationCurve(), clipped, 0.0F, 1.0F));
    EXPECT_TRUE(CurvesEqual(&clipped, &before));
}

TEST(AnimationCurveEditing, ClipCurveOfAWeightedSegmentKeepsItsShape)
{
    const AnimationCurve source = WeightedCurve();
    AnimationCurve clipped;
    ASSERT_TRUE(ClipCurve(source, clipped, 0.25F, 0.8F));
    EXPECT_EQ(Times(clipped).size(), 2u);
    for (float t = 0.0F; t <= 0.55F; t += 0.05F)
        EXPECT_NEAR(clipped.Evaluate(t), source.Evaluate(t + 0.25F), 2e-4F) << t;
}

TEST(AnimationCurveEditing, ClipCurveWithNonFiniteKeysDoesNotSplitMissingKeys)
{
    AnimationCurve source = MakeCurve({Key(0.0F, 0.0F), Key(1.0F, kInf), Key(2.0F, 1.0F)});
    AnimationCurve clipped;
    EXPECT_TRUE(ClipCurve(source, clipped, 0.5F, 1.5F) || clipped.GetKeyCount() < 2);
    for (const Keyframe& k : clipped.GetKeys())
        EXPECT_TRUE(std::isfinite(k.value));
}

TEST(AnimationCurveEditing, CombineIntoAnEmptyQuaternionCurve)
{
    AnimationCurve source = MakeCurve({Key(0.0F, 1.0F, 0.0F, 2.0F), Key(1.0F, 3.0F, 4.0F, 0.0F)});
    source.GetKeys()[1].weightedMode = WeightedIn;
    source.GetKeys()[1].inWeight = 0.2F;
    source.SetPreWrapMode(4);
    source.SetRotationOrder(2);
    AnimationCurveQuat destination;
    CombineCurveComponent(source, 0, destination, Quaternionf(0, 0, 0, 1));
    ASSERT_EQ(destination.GetKeyCount(), 2);
    EXPECT_EQ(destination.GetKeys()[0].value, Quaternionf(1, 0, 0, 1));
    EXPECT_EQ(destination.GetKeys()[1].value, Quaternionf(3, 0, 0, 1));
    EXPECT_EQ(destination.GetKeys()[0].outSlope, Quaternionf(2, 0, 0, 0));
    EXPECT_EQ(destination.GetKeys()[1].inWeight, Quaternionf(0.2F, kThird, kThird, kThird));
    EXPECT_EQ(destination.GetKeys()[1].weightedMode, WeightedIn);
    EXPECT_EQ(destination.GetPreWrapMode(), 4);
    EXPECT_EQ(destination.GetRotationOrder(), 2);
}

TEST(AnimationCurveEditing, CombineIntoAVectorCurveKeepsBothShapes)
{
    AnimationCurveVec3 destination;
    KeyframeVec3 a(0.0F, Vector3f(0, 0, 0));
    a.outSlope = Vector3f(1, 1, 1);
    KeyframeVec3 b(2.0F, Vector3f(2, 2, 2));
    b.inSlope = Vector3f(1, 1, 1);
    destination.GetKeys().push_back(a);
    destination.GetKeys().push_back(b);
    const AnimationCurveVec3 original = destination;

    const AnimationCurve source = MakeCurve({Key(1.0F, 5.0F, 0.0F, 2.0F), Key(3.0F, 4.0F, -1.0F, 0.0F)});
    CombineCurveComponent(source, 1, destination, Vector3f(0, 0, 0));
    EXPECT_EQ(destination.GetKeyCount(), 4);
    for (float t = 0.0F; t <= 2.0F; t += 0.1F)
    {
        EXPECT_NEAR(destination.Evaluate(t).x, original.Evaluate(t).x, 1e-4F) << t;
        EXPECT_NEAR(destination.Evaluate(t).z, original.Evaluate(t).z, 1e-4F) << t;
    }
    for (float t = 1.0F; t <= 3.0F; t += 0.1F)
        EXPECT_NEAR(destination.Evaluate(t).y, source.Evaluate(t), 1e-4F) << t;
    EXPECT_NEAR(destination.Evaluate(0.5F).y, 5.0F, 1e-5F); // before the source starts: its first value

    // A float curve of one key sets the component everywhere.
    CombineCurveComponent(MakeCurve({Key(0.0F, 7.0F)}), 2, destination, Vector3f(0, 0, 0));
    for (const KeyframeVec3& k : destination.GetKeys())
        EXPECT_EQ(k.value.z, 7.0F);
}

TEST(AnimationCurveEditing, CombineReportsDifferentRotationOrdersAndBadComponents)
{
    AnimationCurveVec3 destination;
    destination.GetKeys().push_back(KeyframeVec3(0.0F, Vector3f(1, 1, 1)));
    destination.GetKeys().push_back(KeyframeVec3(1.0F, Vector3f(1, 1, 1)));
    AnimationCurve source = MakeCurve({Key(0.0F, 2.0F), Key(1.0F, 3.0F)});
    source.SetRotationOrder(0);
    AssertionCapture capture;
    CombineCurveComponent(source, 1, destination, Vector3f(0, 0, 0));
    CombineCurveComponent(source, 3, destination, Vector3f(0, 0, 0));
    capture.Finish();
    EXPECT_EQ(capture.Count("Curves with different rotation orders are getting combined, only the first one will be "
                            "used"),
              1);
    EXPECT_EQ(capture.Entries().size(), 2u);
    EXPECT_EQ(destination.GetRotationOrder(), 4);
    EXPECT_EQ(destination.GetKeys()[1].value, Vector3f(1, 3, 1));
}

TEST(AnimationCurveEditing, BakeWeightedSegments)
{
    AnimationCurve plain = MakeCurve({Key(0.0F, 0.0F), Key(1.0F, 1.0F)});
    AnimationCurve destination;
    EXPECT_FALSE(BakeWeightedSegments(plain, destination, 30.0F));
    EXPECT_EQ(destination.GetKeyCount(), 0);

    const AnimationCurve source = WeightedCurve();
    ASSERT_TRUE(BakeWeightedSegments(source, destination, 10.0F));
    // The weighted segment gets samples at 0.1 .. 0.9; the plain one is kept.
    ASSERT_EQ(destination.GetKeyCount(), 12);
    EXPECT_FALSE(HasWeightedKeys(destination));
    for (int i = 1; i <= 9; ++i)
    {
        const Keyframe& k = destination.GetKeys()[i];
        EXPECT_EQ(k.time, static_cast<float>(i) / 10.0F);
        EXPECT_EQ(k.value, source.Evaluate(k.time));
        const Keyframe& previous = destination.GetKeys()[i - 1];
        EXPECT_EQ(previous.outSlope, k.inSlope);
        EXPECT_EQ(k.inSlope, (k.value - previous.value) / (k.time - previous.time));
    }
    EXPECT_EQ(destination.GetKeys()[10].time, 1.0F);
    EXPECT_EQ(destination.GetKeys()[10].outSlope, -1.0F);
    EXPECT_EQ(destination.GetKeys()[11].inSlope, 1.0F);
    for (float t = 0.0F; t <= 2.0F; t += 0.05F)
        EXPECT_NEAR(destination.Evaluate(t), source.Evaluate(t), 0.02F) << t;
}

TEST(AnimationCurveEditing, BakeWeightedStepSegmentAndBadRates)
{
    AnimationCurve source = WeightedCurve();
    source.GetKeys()[0].outSlope = kInf;
    AnimationCurve destination;
    ASSERT_TRUE(BakeWeightedSegments(source, destination, 4.0F));
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(destination.GetKeys()[i].inSlope, kInf);
        EXPECT_EQ(destination.GetKeys()[i].value, 0.0F);
    }

    AnimationCurve untouched = MakeCurve({Key(5.0F, 5.0F)});
    AssertionCapture capture;
    for (float rate : {0.0F, -3.0F, std::numeric_limits<float>::quiet_NaN(), kInf})
        EXPECT_FALSE(BakeWeightedSegments(source, untouched, rate)) << rate;
    capture.Finish();
    EXPECT_EQ(untouched.GetKeyCount(), 1);
}

TEST(AnimationCurveEditing, CloseCurveLoop)
{
    AnimationCurveVec3 curve;
    KeyframeVec3 first(0.0F, Vector3f(0, 0, 0));
    first.outSlope = Vector3f(9, 9, 9);
    curve.GetKeys().push_back(first);
    curve.GetKeys().push_back(KeyframeVec3(1.0F, Vector3f(1, 2, 3)));
    CloseCurveLoop(curve, 2.0F);
    ASSERT_EQ(curve.GetKeyCount(), 3);
    EXPECT_EQ(curve.GetKeys()[2].time, 2.0F);
    EXPECT_EQ(curve.GetKeys()[2].value, Vector3f(0, 0, 0));
    EXPECT_EQ(curve.GetKeys()[0].outSlope, Vector3f(1, 2, 3));
    EXPECT_EQ(curve.GetKeys()[2].inSlope, Vector3f(-1, -2, -3));

    AnimationCurveVec3 empty;
    CloseCurveLoop(empty, 2.0F);
    EXPECT_EQ(empty.GetKeyCount(), 0);
}
