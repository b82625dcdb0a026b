#include "Runtime/Math/AnimationCurveUtility.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Logging/LogAssert.h"

namespace
{
// Secant of two neighbouring keys, 0 when they are too close in time for a meaningful slope.
float GuardedSecant(float dv, float dt)
{
    return std::fabs(dt) > 0.00001F ? dv / dt : 0.0F;
}

// Secant of an end key and its only neighbour. Two keys at the same time, or values so far
// apart that the slope overflows, would give an infinite or undefined tangent: flat instead.
float EndKeySecant(float dv, float dt)
{
    if (dt == 0.0F)
        return 0.0F;
    const float slope = dv / dt;
    return std::isfinite(slope) ? slope : 0.0F;
}

bool CheckKeyIndex(int key, int count)
{
    const bool valid = key >= 0 && key < count;
    AssertMsg(valid, MORVO_ASSERTION_TEXT("key >= 0 && key < curve.GetKeyCount()"));
    return valid;
}
} // namespace

void SetLinearSegmentTangents(Keyframe& first, Keyframe& second)
{
    const float dx = second.time - first.time;
    Assert(dx != 0.0f);
    const float slope = dx != 0.0F ? (second.value - first.value) / dx : 0.0F;
    first.outSlope = slope;
    second.inSlope = slope;
}

void SetLinearSegmentTangents(KeyframeQuat& first, KeyframeQuat& second)
{
    const float dx = second.time - first.time;
    Assert(dx != 0.0f);
    Quaternionf slope = (second.value - first.value) / dx;
    if (dx == 0.0F)
        slope = Quaternionf(0.0F, 0.0F, 0.0F, 0.0F);
    first.outSlope = slope;
    second.inSlope = slope;
}

void SetLinearTangents(AnimationCurve& curve, int key)
{
    if (!(key >= 0 && key < curve.GetKeyCount() - 1))
    {
        AssertString(MORVO_ASSERTION_TEXT("key >= 0 && key < curve.GetKeyCount() - 1"));
        return;
    }
    SetLinearSegmentTangents(curve.GetKeys()[key], curve.GetKeys()[key + 1]);
}

void SetAllLinearTangents(AnimationCurve& curve)
{
    for (int i = 0; i + 1 < curve.GetKeyCount(); ++i)
        SetLinearTangents(curve, i);
}

template<class T>
void SmoothKeyTangents(AnimationCurveTpl<T>& curve, int key, float bias)
{
    const int n = curve.GetKeyCount();
    if (!CheckKeyIndex(key, n) || n < 2)
        return;

    KeyframeTpl<T>* keys = curve.GetKeys().data();
    KeyframeTpl<T>& k = keys[key];
    const T third = CurveSplat<T>(kDefaultCurveWeight);
    T slope;
    if (key == 0)
    {
        const float dt = keys[1].time - k.time;
        for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
            CurveComponent(slope, c) = EndKeySecant(CurveComponent(keys[1].value, c) - CurveComponent(k.value, c), dt);
        k.outWeight = third;
    }
    else if (key == n - 1)
    {
        const float dt = k.time - keys[key - 1].time;
        for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
            CurveComponent(slope, c) =
                EndKeySecant(CurveComponent(k.value, c) - CurveComponent(keys[key - 1].value, c), dt);
        k.inWeight = third;
    }
    else
    {
        const float dtA = k.time - keys[key - 1].time;
        const float dtB = keys[key + 1].time - k.time;
        for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
        {
            const float sA = GuardedSecant(CurveComponent(k.value, c) - CurveComponent(keys[key - 1].value, c), dtA);
            const float sB = GuardedSecant(CurveComponent(keys[key + 1].value, c) - CurveComponent(k.value, c), dtB);
            CurveComponent(slope, c) = (1.0F - bias) / 2.0F * sB + (1.0F + bias) / 2.0F * sA;
        }
        k.inWeight = third;
        k.outWeight = third;
    }
    k.inSlope = slope;
    k.outSlope = slope;
    curve.InvalidateCache();
}

template<class T>
void SmoothAllKeyTangents(AnimationCurveTpl<T>& curve)
{
    for (int i = 0; i < curve.GetKeyCount(); ++i)
        SmoothKeyTangents(curve, i, 0.0F);
}

void ClampedSmoothKeyTangents(AnimationCurve& curve, int key, float bias)
{
    const int n = curve.GetKeyCount();
    if (!CheckKeyIndex(key, n) || n < 2)
        return;

    Keyframe* keys = curve.GetKeys().data();
    Keyframe& k = keys[key];
    float d = 0.0F;
    if (key != 0 && key != n - 1)
    {
        const float dtA = k.time - keys[key - 1].time;
        const float dvA = k.value - keys[key - 1].value;
        const float dtB = keys[key + 1].time - k.time;
        const float dvB = keys[key + 1].value - k.value;
        const float sA = GuardedSecant(dvA, dtA);
        const float sB = GuardedSecant(dvB, dtB);
        d = GuardedSecant(dvA + dvB, dtA + dtB);
        if ((sA > 0.0F && sB > 0.0F) || (sA < 0.0F && sB < 0.0F))
        {
            // On a monotonic stretch: scale the slope down where it would carry the curve past
            // a neighbour's value.
            const float lo = (1.0F - bias) / 2.0F * (dvA + dvB);
            const float hi = (1.0F + bias) / 2.0F * (dvA + dvB);
            if (std::fabs(dvA) >= std::fabs(hi))
                d = d * (1.0F - GuardedSecant(dvA - hi, lo));
            else if (std::fabs(dvA) < std::fabs(lo))
                d = d * GuardedSecant(dvA, lo);
        }
        else
        {
            d = 0.0F;
        }
    }
    k.inSlope = d;
    k.outSlope = d;
    k.inWeight = kDefaultCurveWeight;
    k.outWeight = kDefaultCurveWeight;
    curve.InvalidateCache();
}

template<class T>
void SmoothLoopKeyTangents(AnimationCurveTpl<T>& curve, int key, float bias)
{
    const int n = curve.GetKeyCount();
    // A loop needs a seam between two keys; a single key has no neighbours to smooth against.
    if (!CheckKeyIndex(key, n) || n < 2)
        return;

    int prev = n - 2;
    int next = 1;
    if (key != 0 && key != n - 1)
    {
        AssertString("Not supported");
        prev = key - 1;
        next = key + 1;
    }

    KeyframeTpl<T>* keys = curve.GetKeys().data();
    KeyframeTpl<T>& k = keys[key];
    const float dtA = k.time - keys[prev].time;
    const float dtB = keys[next].time - k.time;
    T slope;
    for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
    {
        const float sA = GuardedSecant(CurveComponent(k.value, c) - CurveComponent(keys[prev].value, c), dtA);
        const float sB = GuardedSecant(CurveComponent(keys[next].value, c) - CurveComponent(k.value, c), dtB);
        CurveComponent(slope, c) = (1.0F - bias) / 2.0F * sB + (1.0F + bias) / 2.0F * sA;
    }
    k.inSlope = slope;
    k.outSlope = slope;
    curve.InvalidateCache();
}

void FitSegmentTangents(Keyframe& first, Keyframe& second, float u1, float u2, float value1, float value2)
{
    AssertMsg(std::fabs(u1) >= std::numeric_limits<float>::epsilon(),
              MORVO_ASSERTION_TEXT("fabsf(time1) >= std::numeric_limits<float>::epsilon()"));
    AssertMsg(std::fabs(u2) >= std::numeric_limits<float>::epsilon(),
              MORVO_ASSERTION_TEXT("fabsf(time2) >= std::numeric_limits<float>::epsilon()"));

    const float dx = second.time - first.time;
    first.outSlope = 0.0F;
    second.inSlope = 0.0F;
    if (std::fabs(dx) < std::numeric_limits<float>::epsilon())
        return;

    struct Basis
    {
        double h00, h01, h10, h11;
        explicit Basis(double u)
        {
            const double u2 = u * u;
            const double u3 = u2 * u;
            h00 = 2.0 * u3 - 3.0 * u2 + 1.0;
            h10 = u3 - 2.0 * u2 + u;
            h01 = 3.0 * u2 - 2.0 * u3;
            h11 = u3 - u2;
        }
    };
    const Basis b1(u1);
    const Basis b2(u2);
    // At u = 0 or 1 (or with both samples at one time) the two samples do not determine the
    // tangents; the segment then stays flat rather than getting infinite slopes.
    if (b1.h11 == 0.0 || b2.h11 == 0.0)
        return;
    const double p0 = first.value;
    const double p1 = second.value;
    const double r1 = value1 - p0 * b1.h00 - p1 * b1.h01;
    const double r2 = value2 - p0 * b2.h00 - p1 * b2.h01;
    const double denominator = b1.h10 / b1.h11 - b2.h10 / b2.h11;
    if (denominator == 0.0)
        return;
    const double a = (r1 / b1.h11 - r2 / b2.h11) / denominator;
    const double b = (r1 - a * b1.h10) / b1.h11;
    const float outSlope = static_cast<float>(a / dx);
    const float inSlope = static_cast<float>(b / dx);
    if (!std::isfinite(outSlope) || !std::isfinite(inSlope))
        return;
    first.outSlope = outSlope;
    second.inSlope = inSlope;
}

template<class T>
bool HasWeightedKeys(const AnimationCurveTpl<T>& curve)
{
    if (curve.GetKeyCount() < 2)
        return false;
    for (const KeyframeTpl<T>& key : curve.GetKeys())
    {
        if (!IsValidWeightedMode(key))
        {
            AssertString(MORVO_ASSERTION_TEXT("IsValidWeightedMode(*iKey)"));
            return true;
        }
        if (key.weightedMode != WeightedNone)
            return true;
    }
    return false;
}

template<class T>
int FindNearestKeyIndex(const AnimationCurveTpl<T>& curve, float time)
{
    const typename AnimationCurveTpl<T>::KeyframeContainer& keys = curve.GetKeys();
    typename AnimationCurveTpl<T>::KeyframeContainer::const_iterator found =
        std::lower_bound(keys.begin(), keys.end(), time, [](const KeyframeTpl<T>& k, float t) { return k.time < t; });
    if (found == keys.end())
        return curve.GetKeyCount() - 1;
    const int i = static_cast<int>(found - keys.begin());
    const int j = std::max(i - 1, 0);
    return std::fabs(keys[i].time - time) < std::fabs(keys[j].time - time) ? i : j;
}

template void SmoothKeyTangents(AnimationCurveTpl<float>&, int, float);
template void SmoothKeyTangents(AnimationCurveTpl<Vector3f>&, int, float);
template void SmoothKeyTangents(AnimationCurveTpl<Quaternionf>&, int, float);
template void SmoothAllKeyTangents(AnimationCurveTpl<float>&);
template void SmoothAllKeyTangents(AnimationCurveTpl<Vector3f>&);
template void SmoothLoopKeyTangents(AnimationCurveTpl<float>&, int, float);
template void SmoothLoopKeyTangents(AnimationCurveTpl<Vector3f>&, int, float);
template void SmoothLoopKeyTangents(AnimationCurveTpl<Quaternionf>&, int, float);
template bool HasWeightedKeys(const AnimationCurveTpl<float>&);
template bool HasWeightedKeys(const AnimationCurveTpl<Vector3f>&);
template bool HasWeightedKeys(const AnimationCurveTpl<Quaternionf>&);
template int FindNearestKeyIndex(const AnimationCurveTpl<float>&, float);
template int FindNearestKeyIndex(const AnimationCurveTpl<Vector3f>&, float);
template int FindNearestKeyIndex(const AnimationCurveTpl<Quaternionf>&, float);
