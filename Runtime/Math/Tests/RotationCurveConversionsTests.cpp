#include "Runtime/Math/AnimationCurveUtility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Math/Tests/AssertionCapture.h"

namespace
{
AnimationCurve CurveOf(const std::vector<float>& times, const std::vector<float>& values)
{
    AnimationCurve curve;
    for (size_t i = 0; i < times.size(); ++i)
        curve.GetKeys().push_back(Keyframe(times[i], values[i]));
    return curve;
}

std::vector<float> Times(const AnimationCurveQuat& curve)
{
    std::vector<float> times;
    for (const KeyframeQuat& k : curve.GetKeys())
        times.push_back(k.time);
    return times;
}

Quaternionf FromDegrees(float x, float y, float z, RotationOrder order)
{
    Quaternionf q;
    EulerToQuaternion(Vector3f(x * kDeg2Rad, y * kDeg2Rad, z * kDeg2Rad), order, q);
    return q;
}

bool AllFinite(const Keyframe& k)
{
    return std::isfinite(k.value) && std::isfinite(k.inSlope) && std::isfinite(k.outSlope);
}
} // namespace

TEST(RotationCurveConversions, EvaluateEulerCurvesAsQuaternionUsesTheXOrder)
{
    AnimationCurve x = CurveOf({0}, {10});
    AnimationCurve y = CurveOf({0}, {20});
    AnimationCurve z = CurveOf({0}, {30});
    for (AnimationCurve* c : {&x, &y, &z})
        c->SetRotationOrder(kOrderYZX);
    EXPECT_EQ(EvaluateEulerCurvesAsQuaternion(x, y, z, 0.0F), FromDegrees(10, 20, 30, kOrderYZX));

    z.SetRotationOrder(kOrderXYZ);
    AssertionCapture capture;
    const Quaternionf q = EvaluateEulerCurvesAsQuaternion(x, y, z, 0.0F);
    capture.Finish();
    EXPECT_TRUE(capture.Contains("Mismatched rotation order on rotation curves"));
    EXPECT_EQ(q, FromDegrees(10, 20, 30, kOrderYZX));
}

TEST(RotationCurveConversions, EulerCurvesWithOneKeyGiveOneFlatQuaternionKey)
{
    const AnimationCurve x = CurveOf({0}, {10});
    const AnimationCurve y = CurveOf({0}, {20});
    const AnimationCurve z = CurveOf({0}, {30});
    AnimationCurveQuat q;
    EulerCurvesToQuaternionCurve(x, y, z, q);
    ASSERT_EQ(q.GetKeyCount(), 1);
    EXPECT_EQ(q.GetKeys()[0].value, FromDegrees(10, 20, 30, kOrderZXY));
    EXPECT_EQ(q.GetKeys()[0].inSlope, Quaternionf(0, 0, 0, 0));
    EXPECT_EQ(q.GetKeys()[0].outSlope, Quaternionf(0, 0, 0, 0));
}

TEST(RotationCurveConversions, EulerCurvesGiveAKeyAtEveryDistinctTime)
{
    AnimationCurve x = CurveOf({0, 1}, {0, 90});
    const AnimationCurve y = CurveOf({0.5F, 1}, {0, 45});
    const AnimationCurve z = CurveOf({1, 2}, {10, 20});
    x.SetPostWrapMode(2);
    AnimationCurveQuat q;
    EulerCurvesToQuaternionCurve(x, y, z, q);
    EXPECT_EQ(Times(q), (std::vector<float>{0.0F, 0.5F, 1.0F, 2.0F}));
    EXPECT_EQ(q.GetPostWrapMode(), 2);
    for (const KeyframeQuat& k : q.GetKeys())
        EXPECT_TRUE(CompareRotationApproximately(k.value, EvaluateEulerCurvesAsQuaternion(x, y, z, k.time)));

    // Slopes are finite differences a thousandth of the way into each segment.
    const KeyframeQuat& left = q.GetKeys()[1];
    const KeyframeQuat& right = q.GetKeys()[2];
    const Quaternionf a = EvaluateEulerCurvesAsQuaternion(x, y, z, 0.999F * 0.5F + 0.001F * 1.0F);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(left.outSlope[c], (a[c] - left.value[c]) * 1000.0F / 0.5F);
    const Quaternionf b = EvaluateEulerCurvesAsQuaternion(x, y, z, 0.999F * 1.0F + 0.001F * 0.5F);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(right.inSlope[c], (right.value[c] - b[c]) * 1000.0F / 0.5F);
}

TEST(RotationCurveConversions, AFullTurnStaysOnOneHemisphereWithSlopesNegatedAlong)
{
    AnimationCurve x = CurveOf({0, 1}, {0, 0});
    AnimationCurve y = CurveOf({0, 0.25F, 0.5F, 0.75F, 1}, {0, 90, 180, 270, 360});
    AnimationCurve z = CurveOf({0, 1}, {0, 0});
    SetAllLinearTangents(y);
    AnimationCurveQuat q;
    EulerCurvesToQuaternionCurve(x, y, z, q);
    ASSERT_EQ(q.GetKeyCount(), 5);
    const AnimationCurveQuat::KeyframeContainer& keys = q.GetKeys();
    for (int i = 0; i + 1 < q.GetKeyCount(); ++i)
    {
        EXPECT_GE(Dot(keys[i].value, keys[i + 1].value), 0.0F) << i;
        // Each out-slope still points towards the next key.
        EXPECT_GT(Dot(keys[i].outSlope, keys[i + 1].value - keys[i].value), 0.0F) << i;
        EXPECT_GT(Dot(keys[i + 1].inSlope, keys[i + 1].value - keys[i].value), 0.0F) << i;
    }
}

TEST(RotationCurveConversions, QuaternionToEulerOfOppositeQuaternionsIsEqual)
{
    AnimationCurveQuat q;
    AnimationCurveQuat negated;
    const float angles[] = {0, 40, 170, 200, 350};
    for (int i = 0; i < 5; ++i)
    {
        KeyframeQuat k(static_cast<float>(i), FromDegrees(10, angles[i], 5, kOrderZXY));
        q.GetKeys().push_back(k);
        k.value = -k.value;
        negated.GetKeys().push_back(k);
    }
    AnimationCurveQuat smoothed = q;
    for (int i = 0; i < 5; ++i)
        SmoothKeyTangents(smoothed, i, 0.0F);

    AnimationCurve ex, ey, ez, nx, ny, nz;
    QuaternionCurveToEulerCurves(q, ex, ey, ez);
    QuaternionCurveToEulerCurves(negated, nx, ny, nz);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(ex.GetKeys()[i].value, nx.GetKeys()[i].value);
        EXPECT_EQ(ey.GetKeys()[i].value, ny.GetKeys()[i].value);
        EXPECT_NEAR(ex.GetKeys()[i].value, 10.0F, 1e-3F);
        EXPECT_EQ(ex.GetKeys()[i].time, static_cast<float>(i));
        EXPECT_EQ(ex.GetKeys()[i].inWeight, 1.0F / 3.0F);
    }

    // Tangent end points are moved by whole turns next to the value: no 360° jumps.
    AnimationCurve sx, sy, sz;
    QuaternionCurveToEulerCurves(smoothed, sx, sy, sz);
    for (const AnimationCurve* c : {&sx, &sy, &sz})
    {
        for (const Keyframe& k : c->GetKeys())
        {
            EXPECT_LT(std::fabs(k.inSlope), 3.0F * 180.0F) << k.time;
            EXPECT_LT(std::fabs(k.outSlope), 3.0F * 180.0F) << k.time;
        }
    }
}

TEST(RotationCurveConversions, QuaternionToEulerOfOneKeyOrKeysAtOneTimeIsFinite)
{
    AnimationCurveQuat single;
    KeyframeQuat k(0.0F, FromDegrees(10, 20, 30, kOrderZXY));
    k.inSlope = Quaternionf(1, 2, 3, 4);
    k.outSlope = Quaternionf(-1, 0, 2, 0);
    single.GetKeys().push_back(k);
    AnimationCurve x, y, z;
    QuaternionCurveToEulerCurves(single, x, y, z);
    ASSERT_EQ(x.GetKeyCount(), 1);
    for (const AnimationCurve* c : {&x, &y, &z})
    {
        EXPECT_TRUE(AllFinite(c->GetKeys()[0]));
        EXPECT_EQ(c->GetKeys()[0].inSlope, 0.0F);
    }
    EXPECT_NEAR(x.GetKeys()[0].value, 10.0F, 1e-3F);
    EXPECT_NEAR(y.GetKeys()[0].value, 20.0F, 1e-3F);
    EXPECT_NEAR(z.GetKeys()[0].value, 30.0F, 1e-3F);

    AnimationCurveQuat sameTime = single;
    sameTime.GetKeys().push_back(k);
    sameTime.GetKeys()[1].value = FromDegrees(50, 20, 30, kOrderZXY);
    QuaternionCurveToEulerCurves(sameTime, x, y, z);
    for (const AnimationCurve* c : {&x, &y, &z})
    {
        for (const Keyframe& key : c->GetKeys())
            EXPECT_TRUE(AllFinite(key));
    }
}

TEST(RotationCurveConversions, SplitCurvesKeepWeightsAndResetTangentMode)
{
    AnimationCurveQuat q;
    KeyframeQuat k(1.5F, Quaternionf(0.1F, 0.2F, 0.3F, 0.9F));
    k.inSlope = Quaternionf(1, 2, 3, 4);
    k.outSlope = Quaternionf(5, 6, 7, 8);
    k.inWeight = Quaternionf(0.1F, 0.2F, 0.3F, 0.4F);
    k.outWeight = Quaternionf(0.5F, 0.6F, 0.7F, 0.8F);
    k.weightedMode = WeightedBoth;
    k.tangentMode = 3;
    q.GetKeys().push_back(k);
    q.SetPreWrapMode(4);
    q.SetRotationOrder(1);
    AnimationCurve c[4];
    c[0].Evaluate(0.0F);
    SplitQuaternionCurve(q, c[0], c[1], c[2], c[3]);
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(c[i].GetKeyCount(), 1);
        const Keyframe& s = c[i].GetKeys()[0];
        EXPECT_EQ(s.time, 1.5F);
        EXPECT_EQ(s.value, k.value[i]);
        EXPECT_EQ(s.inSlope, k.inSlope[i]);
        EXPECT_EQ(s.outSlope, k.outSlope[i]);
        EXPECT_EQ(s.inWeight, k.inWeight[i]);
        EXPECT_EQ(s.outWeight, k.outWeight[i]);
        EXPECT_EQ(s.weightedMode, WeightedBoth);
        EXPECT_EQ(s.tangentMode, 0);
        EXPECT_EQ(c[i].GetPreWrapMode(), 4);
        EXPECT_EQ(c[i].GetRotationOrder(), 1);
    }

    AnimationCurveVec3 v;
    KeyframeVec3 vk(2.0F, Vector3f(1, 2, 3));
    vk.outWeight = Vector3f(0.2F, 0.4F, 0.6F);
    v.GetKeys().push_back(vk);
    SplitVector3Curve(v, c[0], c[1], c[2]);
    EXPECT_EQ(c[2].GetKeys()[0].value, 3.0F);
    EXPECT_EQ(c[1].GetKeys()[0].outWeight, 0.4F);
}

TEST(RotationCurveConversions, AlignQuaternionComponentCurves)
{
    AnimationCurve x = CurveOf({0, 1, 2}, {0, 0, 0});
    AnimationCurve y = CurveOf({0, 1, 2}, {0, 0, 0});
    AnimationCurve z = CurveOf({0, 1, 2}, {0, 0, 0});
    AnimationCurve w = CurveOf({0, 1}, {1, -1});
    const AnimationCurve wBefore = w;
    AlignQuaternionComponentCurves(&x, &y, &z, &w);
    EXPECT_TRUE(CurvesEqual(&w, &wBefore));
    AlignQuaternionComponentCurves(&x, &y, &z, nullptr);

    w = CurveOf({0, 1, 2}, {1, -1, 1});
    AlignQuaternionComponentCurves(&x, &y, &z, &w);
    EXPECT_EQ(w.GetKeys()[1].value, 1.0F);
    EXPECT_EQ(w.GetKeys()[1].outSlope, 0.0F);
}

TEST(RotationCurveConversions, AlignQuaternionCurves)
{
    AnimationCurveQuat q;
    KeyframeQuat a(0.0F, Quaternionf(0, 0, 0, 1));
    KeyframeQuat b(1.0F, Quaternionf(0, 0, 0, -1));
    b.inSlope = Quaternionf(1, 0, 0, 0);
    b.outSlope = Quaternionf(0, 2, 0, 0);
    KeyframeQuat c(2.0F, Quaternionf(0, 0, 0.6F, 0.8F));
    q.GetKeys().push_back(a);
    q.GetKeys().push_back(b);
    q.GetKeys().push_back(c);

    AnimationCurveQuat preserve = q;
    AlignQuaternionCurvePreserveSlopes(preserve);
    EXPECT_EQ(preserve.GetKeys()[1].value, Quaternionf(0, 0, 0, 1));
    EXPECT_EQ(preserve.GetKeys()[1].inSlope, Quaternionf(-1, 0, 0, 0));
    EXPECT_EQ(preserve.GetKeys()[1].outSlope, Quaternionf(0, -2, 0, 0));

    AnimationCurveQuat smooth = q;
    AlignQuaternionCurveAndSmooth(smooth);
    EXPECT_EQ(smooth.GetKeys()[1].value, Quaternionf(0, 0, 0, 1));
    // Middle key: half of each secant, (0, 0, 0, 0) and (0, 0, 0.6, 0.8 − 1).
    EXPECT_EQ(smooth.GetKeys()[1].inSlope, Quaternionf(0, 0, 0.5F * 0.6F, 0.5F * (0.8F - 1.0F)));

    AnimationCurveQuat last = q;
    last.GetKeys()[2].value = Quaternionf(0, 0, 0.6F, -0.8F);
    last.GetKeys()[1].value = Quaternionf(0, 0, 0, 1);
    AlignLastQuaternionKey(last);
    EXPECT_EQ(last.GetKeys()[2].value, Quaternionf(-0.0F, -0.0F, -0.6F, 0.8F));

    AnimationCurveQuat empty;
    AlignQuaternionCurveAndSmooth(empty);
    AlignLastQuaternionKey(empty);
    EXPECT_EQ(empty.GetKeyCount(), 0);
}
