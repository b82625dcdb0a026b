// Conversions between Euler rotation curves (three float curves in degrees) and quaternion
// curves, and the hemisphere alignment that keeps quaternion keys interpolating the short way.
#include "Runtime/Math/AnimationCurveUtility.h"

#include <cmath>

#include "Runtime/Logging/LogAssert.h"

namespace
{
// Puts every key on the hemisphere of the key before it, starting from the last key's value;
// negated(i) runs for each key it flips.
template<class Get, class Set, class Negated>
void AlignHemispheres(int count, Get get, Set set, Negated negated)
{
    if (count <= 0)
        return;
    Quaternionf previous = get(count - 1);
    for (int i = 0; i < count; ++i)
    {
        Quaternionf q = get(i);
        if (Dot(previous, q) < 0.0F)
        {
            q = -q;
            set(i, q);
            negated(i);
        }
        previous = q;
    }
}

template<class Negated>
void AlignQuaternionKeys(AnimationCurveQuat& curve, Negated negated)
{
    AnimationCurveQuat::KeyframeContainer& keys = curve.GetKeys();
    AlignHemispheres(
        curve.GetKeyCount(), [&keys](int i) { return keys[i].value; },
        [&keys](int i, const Quaternionf& q) { keys[i].value = q; }, negated);
}

// Normalizes a quaternion, taking the identity for one too short to have a direction.
Quaternionf NormalizeOrIdentity(const Quaternionf& q)
{
    const float length = Magnitude(q);
    if (length < Vector3f::epsilon)
        return Quaternionf::identity();
    return q / length;
}

// Moves angle by whole turns into (center − 180, center + 180].
float WrapNear(float angle, float center)
{
    const float u = angle - center + 180.0F;
    return u - std::floor(u / 360.0F) * 360.0F + center - 180.0F;
}

// Slope from a tangent end point one third of the way along a step of length dt. A key without a
// neighbour (dt = 0) gets a flat tangent instead of dividing by zero.
float ThirdSlope(float tangentAngle, float angle, float dt)
{
    if (dt == 0.0F)
        return 0.0F;
    const float slope = (tangentAngle - angle) * 3.0F / dt;
    return std::isfinite(slope) ? slope : 0.0F;
}

template<class T>
void CopyWrapAndInvalidate(const AnimationCurveTpl<T>& source, AnimationCurve& destination)
{
    destination.SetPreWrapMode(source.GetPreWrapMode());
    destination.SetPostWrapMode(source.GetPostWrapMode());
    destination.InvalidateCache();
}

template<class T>
void SplitCurve(const AnimationCurveTpl<T>& source, AnimationCurve* const* destinations)
{
    const int n = source.GetKeyCount();
    for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
    {
        AnimationCurve& destination = *destinations[c];
        AnimationCurve::KeyframeContainer& keys = destination.GetKeys();
        keys.resize_initialized(n);
        for (int i = 0; i < n; ++i)
        {
            const KeyframeTpl<T>& s = source.GetKeys()[i];
            Keyframe& k = keys[i];
            k.time = s.time;
            k.value = CurveComponent(s.value, c);
            k.inSlope = CurveComponent(s.inSlope, c);
            k.outSlope = CurveComponent(s.outSlope, c);
            k.inWeight = CurveComponent(s.inWeight, c);
            k.outWeight = CurveComponent(s.outWeight, c);
            k.weightedMode = s.weightedMode;
            k.tangentMode = 0;
        }
        CopyWrapAndInvalidate(source, destination);
        destination.SetRotationOrder(source.GetRotationOrder());
    }
}
} // namespace

Quaternionf EvaluateEulerCurvesAsQuaternion(const AnimationCurve& x, const AnimationCurve& y, const AnimationCurve& z,
                                            float time)
{
    if (x.GetRotationOrder() != y.GetRotationOrder() || x.GetRotationOrder() != z.GetRotationOrder())
        AssertString("Mismatched rotation order on rotation curves");
    const Vector3f euler(x.Evaluate(time) * kDeg2Rad, y.Evaluate(time) * kDeg2Rad, z.Evaluate(time) * kDeg2Rad);
    Quaternionf result = Quaternionf::identity();
    EulerToQuaternion(euler, static_cast<RotationOrder>(x.GetRotationOrder()), result);
    return result;
}

void EulerCurvesToQuaternionCurve(const AnimationCurve& x, const AnimationCurve& y, const AnimationCurve& z,
                                  AnimationCurveQuat& destination)
{
    const AnimationCurve* sources[3] = {&x, &y, &z};
    for (const AnimationCurve* source : sources)
    {
        for (const Keyframe& key : source->GetKeys())
            destination.InsertKey(KeyframeQuat(key.time, Quaternionf(0.0F, 0.0F, 0.0F, 0.0F)));
    }

    AnimationCurveQuat::KeyframeContainer& keys = destination.GetKeys();
    for (KeyframeQuat& key : keys)
        key.value = EvaluateEulerCurvesAsQuaternion(x, y, z, key.time);

    // Slopes from short finite differences just inside each segment.
    for (size_t i = 0; i + 1 < keys.size(); ++i)
    {
        KeyframeQuat& left = keys[i];
        KeyframeQuat& right = keys[i + 1];
        const float d = right.time - left.time;
        // Keys that share a time (possible only in a destination filled in bulk) have no segment
        // to measure.
        if (!(d > 0.0F))
        {
            left.outSlope = Quaternionf(0.0F, 0.0F, 0.0F, 0.0F);
            right.inSlope = Quaternionf(0.0F, 0.0F, 0.0F, 0.0F);
            continue;
        }
        const Quaternionf a = EvaluateEulerCurvesAsQuaternion(x, y, z, 0.999F * left.time + 0.001F * right.time);
        const Quaternionf b = EvaluateEulerCurvesAsQuaternion(x, y, z, 0.999F * right.time + 0.001F * left.time);
        for (int c = 0; c < 4; ++c)
        {
            left.outSlope[c] = (a[c] - left.value[c]) * 1000.0F / d;
            right.inSlope[c] = (right.value[c] - b[c]) * 1000.0F / d;
        }
    }

    destination.SetPreWrapMode(x.GetPreWrapMode());
    destination.SetPostWrapMode(x.GetPostWrapMode());
    destination.InvalidateCache();
    AlignQuaternionCurvePreserveSlopes(destination);
}

void QuaternionCurveToEulerCurves(const AnimationCurveQuat& source, AnimationCurve& x, AnimationCurve& y,
                                  AnimationCurve& z)
{
    const int n = source.GetKeyCount();
    AnimationCurve* destinations[3] = {&x, &y, &z};
    for (AnimationCurve* destination : destinations)
        destination->GetKeys().resize_initialized(n);

    const RotationOrder order = static_cast<RotationOrder>(source.GetRotationOrder());
    const AnimationCurveQuat::KeyframeContainer& keys = source.GetKeys();
    for (int i = 0; i < n; ++i)
    {
        const KeyframeQuat& key = keys[i];
        float dIn = 0.0F;
        float dOut = 0.0F;
        if (n >= 2)
        {
            dIn = i > 0 ? key.time - keys[i - 1].time : keys[i + 1].time - key.time;
            dOut = i < n - 1 ? keys[i + 1].time - key.time : key.time - keys[i - 1].time;
        }

        const Quaternionf q0 = NormalizeOrIdentity(key.value);
        const Quaternionf qIn = NormalizeOrIdentity(key.value + key.inSlope * dIn / 3.0F);
        const Quaternionf qOut = NormalizeOrIdentity(key.value + key.outSlope * dOut / 3.0F);
        const Vector3f e0 = QuaternionToEuler(q0, order) * kRad2Deg;
        const Vector3f eIn = QuaternionToEuler(qIn, order) * kRad2Deg;
        const Vector3f eOut = QuaternionToEuler(qOut, order) * kRad2Deg;

        for (int c = 0; c < 3; ++c)
        {
            const float v = e0[c];
            Keyframe& k = destinations[c]->GetKeys()[i];
            k = Keyframe(key.time, v);
            k.inSlope = ThirdSlope(WrapNear(eIn[c], v), v, dIn);
            k.outSlope = ThirdSlope(WrapNear(eOut[c], v), v, dOut);
        }
    }

    for (AnimationCurve* destination : destinations)
        CopyWrapAndInvalidate(source, *destination);
}

void SplitQuaternionCurve(const AnimationCurveQuat& source, AnimationCurve& x, AnimationCurve& y, AnimationCurve& z,
                          AnimationCurve& w)
{
    AnimationCurve* const destinations[4] = {&x, &y, &z, &w};
    SplitCurve(source, destinations);
}

void SplitVector3Curve(const AnimationCurveVec3& source, AnimationCurve& x, AnimationCurve& y, AnimationCurve& z)
{
    AnimationCurve* const destinations[3] = {&x, &y, &z};
    SplitCurve(source, destinations);
}

void AlignQuaternionCurveAndSmooth(AnimationCurveQuat& curve)
{
    if (!curve.IsValid())
        return;
    AlignQuaternionKeys(curve, [](int) {});
    for (int i = 0; i < curve.GetKeyCount(); ++i)
        SmoothKeyTangents(curve, i, 0.0F);
}

void AlignQuaternionCurvePreserveSlopes(AnimationCurveQuat& curve)
{
    if (!curve.IsValid())
        return;
    AnimationCurveQuat::KeyframeContainer& keys = curve.GetKeys();
    AlignQuaternionKeys(curve,
                        [&keys](int i)
                        {
                            keys[i].inSlope = -keys[i].inSlope;
                            keys[i].outSlope = -keys[i].outSlope;
                        });
    curve.InvalidateCache();
}

void AlignLastQuaternionKey(AnimationCurveQuat& curve)
{
    const int n = curve.GetKeyCount();
    if (n < 2)
        return;
    KeyframeQuat& last = curve.GetKeys()[n - 1];
    if (Dot(curve.GetKeys()[n - 2].value, last.value) < 0.0F)
        last.value = -last.value;
    SmoothLoopKeyTangents(curve, n - 1, 0.0F);
}

void AlignQuaternionComponentCurves(AnimationCurve* x, AnimationCurve* y, AnimationCurve* z, AnimationCurve* w)
{
    if (x == nullptr || y == nullptr || z == nullptr || w == nullptr)
        return;
    AnimationCurve* curves[4] = {x, y, z, w};
    const int n = x->GetKeyCount();
    if (n <= 0 || y->GetKeyCount() != n || z->GetKeyCount() != n || w->GetKeyCount() != n)
        return;

    auto get = [&curves](int i)
    {
        return Quaternionf(curves[0]->GetKeys()[i].value, curves[1]->GetKeys()[i].value, curves[2]->GetKeys()[i].value,
                           curves[3]->GetKeys()[i].value);
    };
    auto set = [&curves](int i, const Quaternionf& q)
    {
        for (int k = 0; k < 4; ++k)
            curves[k]->GetKeys()[i].value = q[k];
    };
    AlignHemispheres(n, get, set, [](int) {});
    for (AnimationCurve* curve : curves)
    {
        for (int i = 0; i < n; ++i)
            SmoothKeyTangents(*curve, i, 0.0F);
    }
}
