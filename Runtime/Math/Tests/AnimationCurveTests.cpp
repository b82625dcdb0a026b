#include "Runtime/Math/AnimationCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Math/AnimationCurve.bindings.h"
#include "Runtime/Math/Tests/AssertionCapture.h"

// Expected values below were computed from the written formulas in single precision, one
// rounding per operation, by a separate script; they are compared bit for bit.

namespace
{
const float kInf = std::numeric_limits<float>::infinity();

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

// Keys (0, 0, out 1), (1, 2, in −1, out 0.5), (2.5, 1, in 3).
AnimationCurve HermiteCurve()
{
    return MakeCurve({Key(0.0F, 0.0F, 0.0F, 1.0F), Key(1.0F, 2.0F, -1.0F, 0.5F), Key(2.5F, 1.0F, 3.0F, 0.0F)});
}

std::vector<float> Times(const AnimationCurve& curve)
{
    std::vector<float> times;
    for (const Keyframe& k : curve.GetKeys())
        times.push_back(k.time);
    return times;
}
} // namespace

TEST(AnimationCurve, DefaultKeyHasZeroSlopesAndOneThirdWeights)
{
    const Keyframe k(2.0F, 5.0F);
    EXPECT_EQ(k.time, 2.0F);
    EXPECT_EQ(k.value, 5.0F);
    EXPECT_EQ(k.inSlope, 0.0F);
    EXPECT_EQ(k.outSlope, 0.0F);
    EXPECT_EQ(k.tangentMode, 0);
    EXPECT_EQ(k.weightedMode, WeightedNone);
    EXPECT_EQ(k.inWeight, 0x1.555556p-2F); // 0.33333334
    EXPECT_EQ(k.outWeight, 0x1.555556p-2F);
    const KeyframeQuat q;
    EXPECT_EQ(q.outWeight, Quaternionf(0x1.555556p-2F, 0x1.555556p-2F, 0x1.555556p-2F, 0x1.555556p-2F));
}

TEST(AnimationCurve, NewCurveHasInvalidCachesClampWrapAndRotationOrder4)
{
    const AnimationCurve curve;
    EXPECT_EQ(curve.GetKeyCount(), 0);
    EXPECT_EQ(curve.GetPreInfinity(), static_cast<int32_t>(CurveWrap::Clamp));
    EXPECT_EQ(curve.GetPostInfinity(), static_cast<int32_t>(CurveWrap::Clamp));
    EXPECT_EQ(curve.GetRotationOrder(), 4);
    EXPECT_EQ(curve.GetEvaluationCache().segmentIndex, 0);
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
    EXPECT_EQ(curve.GetEvaluationCache().timeEnd, 0.0F);
    EXPECT_EQ(curve.GetClampedEvaluationCache().time, kInf);
}

TEST(AnimationCurve, HermiteUncachedAndCachedValuesAreExact)
{
    AnimationCurve curve = HermiteCurve();
    EXPECT_EQ(curve.InterpolateSegment(0, 1, 0.3F), 0x1.48b43ap-1F);
    EXPECT_EQ(curve.InterpolateSegment(1, 2, 1.7F), 0x1.2076f0p+0F);
    EXPECT_EQ(curve.InterpolateSegment(1, 2, 2.2F), 0x1.1a9fb8p-1F);

    EXPECT_EQ(curve.Evaluate(0.3F), 0x1.48b438p-1F);
    EXPECT_EQ(curve.Evaluate(1.7F), 0x1.2076ecp+0F);
    const SegmentCache& cache = curve.GetEvaluationCache();
    EXPECT_EQ(cache.segmentIndex, 1);
    EXPECT_EQ(cache.time, 1.0F);
    EXPECT_EQ(cache.timeEnd, 2.5F);
    EXPECT_EQ(cache.coeff[0], 0x1.12f684p+1F);
    EXPECT_EQ(cache.coeff[1], -4.0F);
    EXPECT_EQ(cache.coeff[2], 0.5F);
    EXPECT_EQ(cache.coeff[3], 2.0F);
    EXPECT_EQ(curve.Evaluate(2.2F), 0x1.1a9fc0p-1F); // a hit of the same segment
    EXPECT_EQ(curve.GetEvaluationCache().segmentIndex, 1);
}

TEST(AnimationCurve, CallerCacheIsUsedInsteadOfTheCurvesOwn)
{
    AnimationCurve curve = HermiteCurve();
    SegmentCache mine;
    EXPECT_EQ(curve.Evaluate(0.3F, &mine), 0x1.48b438p-1F);
    EXPECT_EQ(mine.time, 0.0F);
    EXPECT_EQ(mine.timeEnd, 1.0F);
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
}

TEST(AnimationCurve, WeightedSegmentIsEvaluatedExactlyAndNeverCached)
{
    Keyframe a = Key(0.0F, 0.0F, 0.0F, 2.0F);
    a.weightedMode = WeightedOut;
    a.outWeight = 0.6F;
    Keyframe b = Key(1.0F, 1.0F);
    b.weightedMode = WeightedIn;
    b.inWeight = 0.1F;
    AnimationCurve curve = MakeCurve({a, b});
    EXPECT_EQ(curve.Evaluate(0.25F), 0x1.cd9414p-2F);
    EXPECT_EQ(curve.Evaluate(0.7F), 0x1.ea39aap-1F);
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
}

TEST(AnimationCurve, SolveBezierParameterTakesEachBranchExactly)
{
    struct Case
    {
        float u, a, b, expected;
    };
    const Case cases[] = {
        {0.25F, 0.6F, 0.9F, 0x1.331540p-3F},               // three real roots
        {0.7F, 0.6F, 0.9F, 0x1.06a148p-1F},                // three real roots
        {0.5F, 0.9F, 0.1F, 0x1.ffffcep-2F},                // one real root
        {0.3F, 0.05F, 0.95F, 0x1.6ca3dcp-2F},              // three real roots
        {0.4F, 0.2F, 0.5333333F, 0.5F},                    // quadratic
        {0.6F, 0.0F, 1.0F / 3.0F, 0x1.8c97f0p-1F},         // quadratic
        {0.42F, 1.0F / 3.0F, 2.0F / 3.0F, 0x1.ae147ap-2F}, // linear: default weights give u
        {-0.2F, 0.6F, 0.9F, 0.0F},                         // no root in [0, 1], u below one half
        {1.3F, 0.6F, 0.9F, 1.0F},                          // no root in [0, 1], u above one half
    };
    for (const Case& c : cases)
        EXPECT_EQ(SolveBezierParameter(c.u, c.a, c.b), c.expected) << c.u << " " << c.a << " " << c.b;
}

TEST(AnimationCurve, OneThirdWeightsGiveTheHermiteValues)
{
    AnimationCurve hermite = HermiteCurve();
    AnimationCurve weighted = HermiteCurve();
    for (Keyframe& k : weighted.GetKeys())
        k.weightedMode = WeightedBoth;
    for (float t = 0.0F; t <= 2.5F; t += 0.125F)
        EXPECT_NEAR(weighted.Evaluate(t), hermite.Evaluate(t), 1e-5F) << t;
}

TEST(AnimationCurve, SingleKeyYieldsItsValueEverywhereWithoutCaching)
{
    AnimationCurve curve = MakeCurve({Key(1.0F, 7.0F)});
    curve.SetPostWrapMode(2);
    for (float t : {-1e30F, 0.0F, 1.0F, 5.0F, kInf})
    {
        EXPECT_EQ(curve.Evaluate(t), 7.0F);
        EXPECT_EQ(curve.EvaluateClamped(t), 7.0F);
    }
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
    EXPECT_EQ(curve.GetClampedEvaluationCache().time, kInf);
}

TEST(AnimationCurve, EmptyCurveIsDefined)
{
    AnimationCurve curve;
    EXPECT_EQ(curve.Evaluate(0.5F), 0.0F);
    EXPECT_EQ(curve.EvaluateClamped(0.5F), 0.0F);
    EXPECT_EQ(curve.GetRange().first, kInf);
    EXPECT_EQ(curve.GetRange().second, -kInf);
    EXPECT_FALSE(curve.IsValid());
    EXPECT_FALSE(IsValidCurve(curve));

    AnimationCurveQuat quats;
    EXPECT_EQ(quats.Evaluate(1.0F), Quaternionf(0.0F, 0.0F, 0.0F, 0.0F));
    EXPECT_EQ(quats.EvaluateClamped(1.0F), Quaternionf(0.0F, 0.0F, 0.0F, 0.0F));
}

TEST(AnimationCurve, NonFiniteRangeEvaluatesToZero)
{
    AnimationCurve curve = MakeCurve({Key(0.0F, 1.0F), Key(kInf, 2.0F)});
    EXPECT_FALSE(curve.IsValid());
    EXPECT_EQ(curve.Evaluate(0.5F), 0.0F);
    EXPECT_EQ(curve.EvaluateClamped(0.5F), 0.0F);
}

TEST(AnimationCurve, PostClampCachesTheLastValueToInfinity)
{
    AnimationCurve curve = HermiteCurve();
    EXPECT_EQ(curve.Evaluate(1e6F), 1.0F);
    EXPECT_EQ(curve.GetEvaluationCache().time, 2.5F);
    EXPECT_EQ(curve.GetEvaluationCache().timeEnd, kInf);
    EXPECT_EQ(curve.Evaluate(3.0F), 1.0F);
}

TEST(AnimationCurve, PreClampCachesAThousandUnitsBeforeTheTime)
{
    AnimationCurve curve = HermiteCurve();
    EXPECT_EQ(curve.Evaluate(-5.0F), 0.0F);
    EXPECT_EQ(curve.GetEvaluationCache().time, -1005.0F);
    EXPECT_EQ(curve.GetEvaluationCache().timeEnd, 0.0F);
    // 1001 units earlier misses the cache and refills it.
    EXPECT_EQ(curve.Evaluate(-1006.0F), 0.0F);
    EXPECT_EQ(curve.GetEvaluationCache().time, -2006.0F);
}

TEST(AnimationCurve, MinusInfinityBeforeAClampedCurveDoesNotPoisonTheCache)
{
    AnimationCurve curve = HermiteCurve();
    EXPECT_EQ(curve.Evaluate(-kInf), 0.0F);
    EXPECT_EQ(curve.Evaluate(-3.0F), 0.0F);
    EXPECT_EQ(curve.EvaluateClamped(-kInf), 0.0F);
    EXPECT_EQ(curve.EvaluateClamped(-3.0F), 0.0F);
}

TEST(AnimationCurve, RepeatCachesTheShiftedSegment)
{
    AnimationCurve curve = MakeCurve({Key(0.0F, 0.0F, 0.0F, 1.0F), Key(2.0F, 4.0F)});
    curve.SetPostWrapMode(2);
    EXPECT_EQ(curve.Evaluate(5.0F), 2.25F);
    EXPECT_EQ(curve.GetEvaluationCache().time, 4.0F);
    EXPECT_EQ(curve.GetEvaluationCache().timeEnd, 6.0F);
    EXPECT_EQ(curve.Evaluate(5.5F), 0x1.bcp+1F);
    EXPECT_EQ(curve.GetEvaluationCache().time, 4.0F);
    EXPECT_EQ(curve.WrapCurveTime(5.0F), 1.0F);
}

TEST(AnimationCurve, PingPongIsEvaluatedUncached)
{
    AnimationCurve curve = MakeCurve({Key(0.0F, 0.0F, 0.0F, 1.0F), Key(2.0F, 4.0F)});
    curve.SetPreWrapMode(4);
    curve.SetPostWrapMode(4);
    struct Case
    {
        float t, wrapped, value;
    };
    const Case cases[] = {{3.0F, 1.0F, 2.25F}, {5.5F, 1.5F, 0x1.bcp+1F}, {-0.5F, 0.5F, 0x1.dp-1F}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(curve.WrapCurveTime(c.t), c.wrapped) << c.t;
        EXPECT_EQ(curve.Evaluate(c.t), c.value) << c.t;
    }
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
}

TEST(AnimationCurve, RepeatAtTheLastTimeYieldsTheFirstValueUnlessWeighted)
{
    AnimationCurve curve = MakeCurve({Key(0.0F, 1.0F), Key(1.0F, 3.0F)});
    curve.SetPostWrapMode(2);
    EXPECT_EQ(curve.Evaluate(1.0F), 1.0F);

    AnimationCurve weighted = MakeCurve({Key(0.0F, 1.0F), Key(1.0F, 3.0F)});
    weighted.GetKeys()[0].weightedMode = WeightedOut;
    weighted.SetPostWrapMode(2);
    EXPECT_EQ(weighted.Evaluate(1.0F), 3.0F);
}

TEST(AnimationCurve, ZeroLengthRangeRepeatAndPingPongStayFinite)
{
    // Two keys at one time: the range has length zero.
    AnimationCurve curve = MakeCurve({Key(2.0F, 1.0F), Key(2.0F, 5.0F)});
    for (int mode : {2, 4, 0})
    {
        curve.SetPreWrapMode(mode);
        curve.SetPostWrapMode(mode);
        for (float t : {-3.0F, 2.0F, 7.5F, 1e20F})
        {
            EXPECT_EQ(curve.WrapCurveTime(t), 2.0F) << mode << " " << t;
            EXPECT_TRUE(std::isfinite(curve.Evaluate(t))) << mode << " " << t;
        }
    }
    EXPECT_EQ(CurveRepeatTime(9.0F, 2.0F, 2.0F), 2.0F);
    EXPECT_EQ(CurvePingPongTime(9.0F, 2.0F, 2.0F), 2.0F);
}

TEST(AnimationCurve, WrappedTimesStayInsideTheRange)
{
    const float first = 0.1F;
    const float last = 0.7F;
    for (float t = -50.0F; t < 50.0F; t += 0.0371F)
    {
        const float r = CurveRepeatTime(t, first, last);
        const float p = CurvePingPongTime(t, first, last);
        EXPECT_TRUE(r >= first && r <= last) << t;
        EXPECT_TRUE(p >= first && p <= last) << t;
    }
    EXPECT_EQ(CurveRepeatTime(kInf, first, last), first);
}

TEST(AnimationCurve, ZeroLengthSegmentIsCachedWithANominalLength)
{
    AnimationCurve curve = MakeCurve({Key(1.0F, 0.0F, 0.0F, 2.0F), Key(1.0F, 5.0F, 3.0F, 0.0F), Key(2.0F, 5.0F)});
    SegmentCache cache;
    curve.ComputeSegmentCache(cache, 0, 1, 0.0F);
    EXPECT_EQ(cache.coeff[0], -0x1.230618p+43F);
    EXPECT_EQ(cache.coeff[1], 0x1.659c78p+30F);
    EXPECT_EQ(cache.coeff[2], 2.0F);
    EXPECT_EQ(cache.coeff[3], 0.0F);
    EXPECT_EQ(cache.time, cache.timeEnd); // an empty span is never hit
    EXPECT_TRUE(std::isfinite(curve.EvaluateClamped(1.0F)));
}

TEST(AnimationCurve, PositiveInfiniteSlopeStepsAndNegativeDoesNot)
{
    AnimationCurve step = MakeCurve({Key(0.0F, 1.0F, 0.0F, kInf), Key(1.0F, 3.0F)});
    EXPECT_EQ(step.Evaluate(0.5F), 1.0F);
    EXPECT_EQ(step.InterpolateSegment(0, 1, 0.99F), 1.0F);
    EXPECT_EQ(step.Evaluate(1.0F), 3.0F);

    AnimationCurve minus = MakeCurve({Key(0.0F, 1.0F, 0.0F, -kInf), Key(1.0F, 3.0F)});
    EXPECT_NE(minus.InterpolateSegment(0, 1, 0.5F), 1.0F);
}

TEST(AnimationCurve, VectorStepsPerComponentAndQuaternionStepsAllComponents)
{
    KeyframeVec3 a(0.0F, Vector3f(1.0F, 1.0F, 1.0F));
    a.outSlope = Vector3f(0.0F, kInf, 0.0F);
    KeyframeVec3 b(1.0F, Vector3f(3.0F, 3.0F, 3.0F));
    AnimationCurveVec3 vectors;
    vectors.GetKeys().push_back(a);
    vectors.GetKeys().push_back(b);
    const Vector3f v = vectors.Evaluate(0.5F);
    EXPECT_EQ(v.y, 1.0F);
    EXPECT_EQ(v.x, 2.0F);
    EXPECT_EQ(v.z, 2.0F);
    vectors.InvalidateCache();
    EXPECT_EQ(vectors.InterpolateSegment(0, 1, 0.5F), v);

    KeyframeQuat qa(0.0F, Quaternionf(0.0F, 0.0F, 0.0F, 1.0F));
    qa.outSlope = Quaternionf(0.0F, 0.0F, kInf, 0.0F);
    KeyframeQuat qb(1.0F, Quaternionf(1.0F, 0.0F, 0.0F, 0.0F));
    AnimationCurveQuat quats;
    quats.GetKeys().push_back(qa);
    quats.GetKeys().push_back(qb);
    EXPECT_EQ(quats.Evaluate(0.5F), qa.value);
    EXPECT_EQ(quats.InterpolateSegment(0, 1, 0.5F), qa.value);
}

TEST(AnimationCurve, EvaluateClampedIgnoresWrapModes)
{
    AnimationCurve curve = HermiteCurve();
    curve.SetPreWrapMode(2);
    curve.SetPostWrapMode(4);
    EXPECT_EQ(curve.EvaluateClamped(10.0F), 1.0F);
    EXPECT_EQ(curve.GetClampedEvaluationCache().time, 2.5F);
    EXPECT_EQ(curve.EvaluateClamped(-2.0F), 0.0F);
    EXPECT_EQ(curve.GetClampedEvaluationCache().time, -1002.0F);
    EXPECT_EQ(curve.EvaluateClamped(2.5F), 1.0F);
    EXPECT_EQ(curve.EvaluateClamped(0.3F), 0x1.48b438p-1F);
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
}

TEST(AnimationCurve, SamplingSegmentSearchFromHintAndByBisection)
{
    AnimationCurve curve = MakeCurve({Key(0, 0), Key(1, 0), Key(2, 0), Key(3, 0), Key(4, 0), Key(5, 0), Key(6, 0)});
    struct Case
    {
        int hint;
        float t;
        int lhs, rhs;
    };
    const Case cases[] = {
        {0, 0.5F, 0, 1},  {0, 2.5F, 2, 3}, {0, 4.5F, 4, 5}, {5, 3.5F, 3, 4},  {5, 1.5F, 1, 2},
        {-1, 6.0F, 6, 6}, {3, 6.0F, 6, 6}, {2, 2.0F, 2, 3}, {99, 1.5F, 1, 2}, {-7, 0.0F, 0, 1},
    };
    for (const Case& c : cases)
    {
        int lhs = -1, rhs = -1;
        curve.FindSamplingSegment(c.hint, c.t, lhs, rhs);
        EXPECT_EQ(lhs, c.lhs) << c.hint << " " << c.t;
        EXPECT_EQ(rhs, c.rhs) << c.hint << " " << c.t;
    }
}

TEST(AnimationCurve, NotANumberTimeNeverReadsOutsideTheKeys)
{
    AnimationCurve curve = HermiteCurve();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(curve.Evaluate(nan)));
    EXPECT_TRUE(std::isnan(curve.EvaluateClamped(nan)));
    curve.SetPostWrapMode(2);
    EXPECT_TRUE(std::isnan(curve.Evaluate(nan)));
    EXPECT_TRUE(std::isfinite(curve.Evaluate(1.5F)));
}

TEST(AnimationCurve, WrapModeScriptCodesMapBothWays)
{
    struct Case
    {
        int code;
        CurveWrap stored;
        int readBack;
    };
    const Case cases[] = {{0, CurveWrap::Default, 0},  {1, CurveWrap::Clamp, 8}, {2, CurveWrap::Repeat, 2},
                          {4, CurveWrap::PingPong, 4}, {8, CurveWrap::Clamp, 8}, {3, CurveWrap::Clamp, 8},
                          {-1, CurveWrap::Clamp, 8}};
    for (const Case& c : cases)
    {
        AnimationCurve curve = HermiteCurve();
        curve.Evaluate(0.5F);
        curve.SetPreWrapMode(c.code);
        EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
        curve.SetPostWrapMode(c.code);
        EXPECT_EQ(curve.GetPreInfinity(), static_cast<int32_t>(c.stored)) << c.code;
        EXPECT_EQ(curve.GetPostInfinity(), static_cast<int32_t>(c.stored)) << c.code;
        EXPECT_EQ(curve.GetPreWrapMode(), c.readBack) << c.code;
        EXPECT_EQ(curve.GetPostWrapMode(), c.readBack) << c.code;
    }
}

TEST(AnimationCurve, InsertKeyKeepsOrderAndRefusesAnExistingTime)
{
    AnimationCurve curve = HermiteCurve();
    EXPECT_EQ(curve.InsertKey(Key(0.5F, 9.0F)), 1);
    EXPECT_EQ(curve.InsertKey(Key(3.0F, 9.0F)), 4);
    EXPECT_EQ(curve.InsertKey(Key(-1.0F, 9.0F)), 0);
    curve.Evaluate(0.7F);
    EXPECT_EQ(curve.InsertKey(Key(1.0F, 42.0F)), -1);
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
    EXPECT_EQ(Times(curve), (std::vector<float>{-1.0F, 0.0F, 0.5F, 1.0F, 2.5F, 3.0F}));
    EXPECT_EQ(curve.GetKeys()[3].value, 2.0F);
}

TEST(AnimationCurve, MoveKeyReordersAndKeepsOldTimeNextToANeighbour)
{
    AnimationCurve curve = MakeCurve({Key(0, 0), Key(1, 1), Key(2, 2), Key(3, 3)});
    EXPECT_EQ(curve.MoveKey(1, Key(2.5F, 10.0F)), 2);
    EXPECT_EQ(Times(curve), (std::vector<float>{0.0F, 2.0F, 2.5F, 3.0F}));
    EXPECT_EQ(curve.GetKeys()[2].value, 10.0F);

    // Within 0.00001 of the key at 2: the moved key keeps its old time but takes the new value.
    EXPECT_EQ(curve.MoveKey(2, Key(2.000005F, 20.0F)), 2);
    EXPECT_EQ(Times(curve), (std::vector<float>{0.0F, 2.0F, 2.5F, 3.0F}));
    EXPECT_EQ(curve.GetKeys()[2].value, 20.0F);
}

TEST(AnimationCurve, MoveKeyOntoAnEndKeyNeverLosesTheKey)
{
    AnimationCurve curve = MakeCurve({Key(0, 0), Key(1, 1), Key(2, 2), Key(3, 3)});
    const AnimationCurve before = curve;
    EXPECT_EQ(curve.MoveKey(1, Key(3.0F, 7.0F)), -1);
    EXPECT_EQ(curve.MoveKey(2, Key(0.0F, 7.0F)), -1);
    EXPECT_EQ(curve.GetKeyCount(), 4);
    EXPECT_TRUE(CurvesEqual(&curve, &before));
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
}

TEST(AnimationCurve, OutOfRangeKeyAccessIsReportedAndHarmless)
{
    AnimationCurve curve = HermiteCurve();
    AnimationCurve empty;
    AssertionCapture capture;
    Keyframe& bad = curve.GetKey(3);
    bad.value = 99.0F; // writes go to a scratch key, not into the curve
    EXPECT_EQ(empty.GetKey(0).value, 0.0F);
    EXPECT_EQ(static_cast<const AnimationCurve&>(curve).GetKey(-1).value, 0.0F);
    EXPECT_EQ(curve.MoveKey(5, Key(1.0F, 1.0F)), -1);
    capture.Finish();
    EXPECT_EQ(capture.Count("Key index (3) is out of range [0, 3)"), 1);
    EXPECT_EQ(capture.Count("Key index (0) is out of range [0, 0)"), 1);
    EXPECT_EQ(capture.Count("Key index (-1) is out of range [0, 3)"), 1);
    EXPECT_EQ(capture.Count("Key index (5) is out of range [0, 3)"), 1);
    const AnimationCurve original = HermiteCurve();
    EXPECT_TRUE(CurvesEqual(&curve, &original));
    EXPECT_EQ(curve.GetKey(1).value, 2.0F);
}

TEST(AnimationCurve, RemoveNonFiniteKeysChecksTimeAndValueOnly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    AnimationCurve curve =
        MakeCurve({Key(0, 0), Key(nan, 1), Key(1, kInf), Key(2, 2, kInf, nan), Key(kInf, 3), Key(3, -kInf), Key(4, 4)});
    curve.RemoveNonFiniteKeys();
    EXPECT_EQ(Times(curve), (std::vector<float>{0.0F, 2.0F, 4.0F}));
}

TEST(AnimationCurve, RemoveKeysAndSortKeysInvalidate)
{
    AnimationCurve curve = MakeCurve({Key(3, 3), Key(1, 1), Key(2, 2), Key(0, 0)});
    curve.SortKeys();
    EXPECT_EQ(Times(curve), (std::vector<float>{0.0F, 1.0F, 2.0F, 3.0F}));
    curve.Evaluate(0.5F);
    curve.RemoveKeys(1, 3);
    EXPECT_EQ(Times(curve), (std::vector<float>{0.0F, 3.0F}));
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);
}

TEST(AnimationCurve, AssignFromItsOwnKeys)
{
    AnimationCurve curve = MakeCurve({Key(0, 0), Key(1, 1), Key(2, 2), Key(3, 3)});
    const Keyframe* keys = curve.GetKeys().data();
    curve.Assign(keys + 1, keys + 3);
    EXPECT_EQ(Times(curve), (std::vector<float>{1.0F, 2.0F}));
}

TEST(AnimationCurve, CurvesEqualComparesEverythingButTangentMode)
{
    AnimationCurve a = HermiteCurve();
    AnimationCurve b = HermiteCurve();
    EXPECT_TRUE(CurvesEqual(&a, &a));
    EXPECT_TRUE(CurvesEqual(&a, &b));
    EXPECT_FALSE(CurvesEqual<float>(&a, nullptr));
    EXPECT_FALSE(CurvesEqual<float>(nullptr, &a));
    b.GetKeys()[1].tangentMode = 5;
    EXPECT_TRUE(CurvesEqual(&a, &b));
    EXPECT_TRUE(CurvesEqual(a, b));

    auto differs = [&](auto change)
    {
        AnimationCurve c = HermiteCurve();
        change(c);
        return !CurvesEqual(&a, &c);
    };
    EXPECT_TRUE(differs([](AnimationCurve& c) { c.GetKeys()[1].outWeight = 0.5F; }));
    EXPECT_TRUE(differs([](AnimationCurve& c) { c.GetKeys()[1].weightedMode = 1; }));
    EXPECT_TRUE(differs([](AnimationCurve& c) { c.GetKeys()[2].inSlope = 2.0F; }));
    EXPECT_TRUE(differs([](AnimationCurve& c) { c.SetPostWrapMode(2); }));
    EXPECT_TRUE(differs([](AnimationCurve& c) { c.SetRotationOrder(0); }));
    EXPECT_TRUE(differs([](AnimationCurve& c) { c.InsertKey(Key(9, 9)); }));

    AnimationCurve nanCurve = MakeCurve({Key(0.0F, std::numeric_limits<float>::quiet_NaN())});
    const AnimationCurve nanCopy(nanCurve);
    EXPECT_FALSE(CurvesEqual(&nanCurve, &nanCopy));
}

TEST(AnimationCurve, CopyKeepsKeysWrapModesRotationOrderAndCaches)
{
    AnimationCurve a = HermiteCurve();
    a.SetPostWrapMode(2);
    a.SetRotationOrder(1);
    a.Evaluate(1.2F);
    const AnimationCurve b(a);
    EXPECT_TRUE(CurvesEqual(&a, &b));
    EXPECT_EQ(b.GetEvaluationCache().time, 1.0F);
    EXPECT_EQ(b.GetEvaluationCache().segmentIndex, 1);
}

namespace
{
// Records the names a transfer is asked for, in order.
struct RecordingTransfer
{
    std::vector<std::string> names;
    std::vector<int> versions;
    std::vector<uint32_t> flags;
    bool reading = false;

    void SetVersion(int version) { versions.push_back(version); }
    bool IsReading() const { return reading; }
    template<class T>
    void Transfer(T&, const char* name, uint32_t metaFlags)
    {
        names.push_back(name);
        flags.push_back(metaFlags);
    }
};
} // namespace

TEST(AnimationCurve, SerializedFieldNamesAndVersions)
{
    EXPECT_STREQ(AnimationCurve::GetTypeString(), "AnimationCurve");
    EXPECT_STREQ(Keyframe::GetTypeString(), "Keyframe");

    AnimationCurve curve = HermiteCurve();
    curve.Evaluate(0.5F);
    RecordingTransfer writer;
    curve.Transfer(writer);
    EXPECT_EQ(writer.versions, std::vector<int>{2});
    EXPECT_EQ(writer.names,
              (std::vector<std::string>{"m_Curve", "m_PreInfinity", "m_PostInfinity", "m_RotationOrder"}));
    EXPECT_EQ(curve.GetEvaluationCache().time, 0.0F);

    RecordingTransfer reader;
    reader.reading = true;
    curve.Transfer(reader);
    EXPECT_EQ(curve.GetEvaluationCache().time, kInf);

    RecordingTransfer keyTransfer;
    Keyframe key;
    key.Transfer(keyTransfer);
    EXPECT_EQ(keyTransfer.versions, std::vector<int>{3});
    EXPECT_EQ(keyTransfer.names, (std::vector<std::string>{"time", "value", "inSlope", "outSlope", "tangentMode",
                                                           "weightedMode", "inWeight", "outWeight"}));
    EXPECT_EQ(keyTransfer.flags[4], 0x80000u); // tangentMode is editor-only data
}

namespace
{
// A reading transfer that fills every int field with a value no wrap mode has.
struct CorruptWrapReader
{
    bool IsReading() const { return true; }
    void SetVersion(int) {}
    void Transfer(int32_t& value, const char*, uint32_t) { value = 7; }
    template<class T>
    void Transfer(T&, const char*, uint32_t)
    {
    }
};
} // namespace

TEST(AnimationCurve, UnknownStoredWrapModesBehaveAsClamp)
{
    AnimationCurve curve = HermiteCurve();
    CorruptWrapReader reader;
    curve.Transfer(reader);
    EXPECT_EQ(curve.GetPreInfinity(), 7);
    EXPECT_EQ(curve.GetPreWrapMode(), 8);
    EXPECT_EQ(curve.Evaluate(-4.0F), 0.0F);
    EXPECT_EQ(curve.Evaluate(9.0F), 1.0F);
    EXPECT_EQ(curve.WrapCurveTime(9.0F), 2.5F);
    EXPECT_EQ(curve.WrapCurveTime(-4.0F), 0.0F);
}

// ---------------------------------------------------------------------------------------------
// Script-facing operations.

TEST(AnimationCurveBindings, CreateDropsNonFiniteKeysAndSorts)
{
    const Keyframe keys[] = {Key(2, 2), Key(std::numeric_limits<float>::quiet_NaN(), 1), Key(0, 0), Key(1, kInf)};
    AnimationCurve* curve = AnimationCurve_CUSTOM_Internal_Create(keys, 4);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(Times(*curve), (std::vector<float>{0.0F, 2.0F}));
    EXPECT_EQ(AnimationCurve_Get_Custom_PropPreWrapMode(curve), 8);
    EXPECT_EQ(curve->GetRotationOrder(), 4);
    const KeyframeArrayView view = AnimationCurve_CUSTOM_GetKeys(curve);
    EXPECT_EQ(view.count, 2);
    EXPECT_EQ(view.data, curve->GetKeys().data());

    AnimationCurve_CUSTOM_SetKeys(curve, keys, 3);
    EXPECT_EQ(AnimationCurve_Get_Custom_PropLength(curve), 2);
    AnimationCurve_CUSTOM_SetKeys(curve, nullptr, 5);
    EXPECT_EQ(AnimationCurve_Get_Custom_PropLength(curve), 0);
    AnimationCurve_CUSTOM_Internal_Destroy(curve);
    AnimationCurve_CUSTOM_Internal_Destroy(nullptr);
}

TEST(AnimationCurveBindings, IndexErrorsRaiseIndexOutOfRangeAndDoNothing)
{
    const Keyframe keys[] = {Key(0, 0), Key(1, 1)};
    AnimationCurve* curve = AnimationCurve_CUSTOM_Internal_Create(keys, 2);
    struct Case
    {
        const char* operation;
        int index;
    };
    const Case cases[] = {{"GetKey", 2}, {"MoveKey", -1}, {"RemoveKey", 2}, {"SmoothTangents", 7}};
    for (const Case& c : cases)
    {
        CurveBindingException exception;
        const std::string op = c.operation;
        if (op == "GetKey")
        {
            Keyframe out = Key(5, 5, 5, 5);
            AnimationCurve_CUSTOM_GetKey_Injected(curve, c.index, &out, &exception);
            EXPECT_EQ(out.time, 0.0F);
            EXPECT_EQ(out.inWeight, 1.0F / 3.0F);
        }
        else if (op == "MoveKey")
        {
            const Keyframe k = Key(0.5F, 3.0F);
            EXPECT_EQ(AnimationCurve_CUSTOM_MoveKey_Injected(curve, c.index, &k, &exception), 0);
        }
        else if (op == "RemoveKey")
        {
            AnimationCurve_CUSTOM_RemoveKey(curve, c.index, &exception);
        }
        else
        {
            AnimationCurve_CUSTOM_SmoothTangents(curve, c.index, 0.0F, &exception);
        }
        ASSERT_TRUE(exception.IsRaised()) << op;
        EXPECT_STREQ(exception.nameSpace, "System");
        EXPECT_STREQ(exception.className, "IndexOutOfRangeException");
        EXPECT_STREQ(exception.message, c.operation);
        EXPECT_EQ(Times(*curve), (std::vector<float>{0.0F, 1.0F})) << op;
    }
    AnimationCurve_CUSTOM_Internal_Destroy(curve);
}

TEST(AnimationCurveBindings, AddKeySmoothsTheNewKeyAndItsNeighbours)
{
    const Keyframe keys[] = {Key(0, 0), Key(2, 0)};
    AnimationCurve* curve = AnimationCurve_CUSTOM_Internal_Create(keys, 2);
    EXPECT_EQ(AnimationCurve_CUSTOM_AddKey(curve, 1.0F, 2.0F), 1);
    EXPECT_EQ(curve->GetKeys()[0].outSlope, 2.0F);
    EXPECT_EQ(curve->GetKeys()[1].outSlope, 0.0F);
    EXPECT_EQ(curve->GetKeys()[2].inSlope, -2.0F);
    EXPECT_EQ(AnimationCurve_CUSTOM_AddKey(curve, 1.0F, 5.0F), -1);
    const Keyframe extra = Key(3.0F, 1.0F, 4.0F, 4.0F);
    EXPECT_EQ(AnimationCurve_CUSTOM_AddKey_Internal_Injected(curve, &extra), 3);
    EXPECT_EQ(curve->GetKeys()[3].inSlope, 4.0F);

    CurveBindingException exception;
    AnimationCurve_CUSTOM_SmoothTangents(curve, 3, 0.0F, &exception);
    EXPECT_FALSE(exception.IsRaised());
    EXPECT_EQ(curve->GetKeys()[3].inSlope, 1.0F);
    EXPECT_EQ(AnimationCurve_CUSTOM_Evaluate(curve, 1.0F), 2.0F);
    AnimationCurve_Set_Custom_PropPostWrapMode(curve, 1);
    EXPECT_EQ(AnimationCurve_Get_Custom_PropPostWrapMode(curve), 8);
    EXPECT_TRUE(AnimationCurve_CUSTOM_Internal_Equals(curve, curve));
    AnimationCurve_CUSTOM_Internal_Destroy(curve);
}
