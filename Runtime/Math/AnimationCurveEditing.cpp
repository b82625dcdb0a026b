// Key-set edits of curves that keep the shape the keys describe: segment splits, clipping,
// merging a float curve into a vector or quaternion curve, baking weighted segments, closing loops.
#include "Runtime/Math/AnimationCurveUtility.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Logging/LogAssert.h"

namespace
{
const float kInfinity = std::numeric_limits<float>::infinity();

template<class T>
constexpr int Components()
{
    return CurveValueTraits<T>::kComponentCount;
}

template<class T>
void ResetKeyFields(KeyframeTpl<T>& key)
{
    key.tangentMode = 0;
    key.weightedMode = WeightedNone;
    key.inWeight = CurveSplat<T>(kDefaultCurveWeight);
    key.outWeight = CurveSplat<T>(kDefaultCurveWeight);
}

// A key standing in for a split outside its segment: the end key moved to x, flat.
template<class T>
KeyframeTpl<T> FlatCopy(const KeyframeTpl<T>& source, float x)
{
    KeyframeTpl<T> key = source;
    key.time = x;
    key.inSlope = CurveSplat<T>(0.0F);
    key.outSlope = CurveSplat<T>(0.0F);
    key.weightedMode = WeightedNone;
    key.inWeight = CurveSplat<T>(kDefaultCurveWeight);
    key.outWeight = CurveSplat<T>(kDefaultCurveWeight);
    return key;
}

template<class T>
bool IsFlatSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs)
{
    for (int c = 0; c < Components<T>(); ++c)
    {
        if (CurveComponent(lhs.value, c) != CurveComponent(rhs.value, c) || CurveComponent(lhs.outSlope, c) != 0.0F ||
            CurveComponent(rhs.inSlope, c) != 0.0F)
            return false;
    }
    return true;
}

// Normalized position of x in the segment. Keys sharing one time put x at the left key rather
// than at an undefined position.
float SegmentPosition(float x, float lhsTime, float dx)
{
    const float u = (x - lhsTime) / dx;
    return std::isnan(u) ? 0.0F : u;
}

// Slope per unit time from a slope per normalized segment time; quaternions divide as a whole,
// which reports a segment too short to divide by.
template<class T>
T DivideSlope(const T& normalized, float dx)
{
    T result;
    for (int c = 0; c < Components<T>(); ++c)
        CurveComponent(result, c) = CurveComponent(normalized, c) / dx;
    return result;
}

template<>
Quaternionf DivideSlope(const Quaternionf& normalized, float dx)
{
    return normalized / dx;
}

template<class T>
T SlopeBetween(const KeyframeTpl<T>& from, float time, const T& value)
{
    const float dx = time - from.time;
    Assert(dx != 0.0f);
    T difference;
    for (int c = 0; c < Components<T>(); ++c)
        CurveComponent(difference, c) = CurveComponent(value, c) - CurveComponent(from.value, c);
    T slope = DivideSlope(difference, dx);
    if (dx == 0.0F)
        slope = CurveSplat<T>(0.0F);
    return slope;
}

template<class T>
void ApplyValueStep(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, KeyframeTpl<T>& key)
{
    const uint32_t steps = CurveStepMask(lhs.outSlope, rhs.inSlope);
    for (int c = 0; c < Components<T>(); ++c)
    {
        if (steps & (1u << c))
            CurveComponent(key.value, c) = CurveComponent(lhs.value, c);
    }
}
} // namespace

template<class T>
KeyframeTpl<T> SplitHermiteSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float x)
{
    if (IsFlatSegment(lhs, rhs))
        return KeyframeTpl<T>(x, lhs.value);

    const float dx = rhs.time - lhs.time;
    const float u = SegmentPosition(x, lhs.time, dx);
    if (u < -0.00001F)
        return FlatCopy(lhs, x);
    if (u > 1.00001F)
        return FlatCopy(rhs, x);

    KeyframeTpl<T> key(x, lhs.value);
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float h00 = 2.0F * u3 - 3.0F * u2 + 1.0F;
    const float h10 = u3 - 2.0F * u2 + u;
    const float h01 = 3.0F * u2 - 2.0F * u3;
    const float h11 = u3 - u2;
    const uint32_t slopeSteps = CurveComponentStepMask(lhs.outSlope, rhs.inSlope);
    for (int c = 0; c < Components<T>(); ++c)
    {
        const float p0 = CurveComponent(lhs.value, c);
        const float m1 = CurveComponent(lhs.outSlope, c);
        const float p1 = CurveComponent(rhs.value, c);
        const float m2 = CurveComponent(rhs.inSlope, c);
        CurveComponent(key.value, c) = h00 * p0 + h10 * dx * m1 + h01 * p1 + h11 * dx * m2;

        float slope;
        if (slopeSteps & (1u << c))
            slope = kInfinity;
        else if (dx <= 1.7453293e-7F)
            slope = 5729578.0F;
        else
            slope = ((3.0F * u2 - 4.0F * u + 1.0F) * dx * m1 + (6.0F * u2 - 6.0F * u) * p0 +
                     (3.0F * u2 - 2.0F * u) * dx * m2 + (6.0F * u - 6.0F * u2) * p1) /
                    dx;
        CurveComponent(key.inSlope, c) = slope;
        CurveComponent(key.outSlope, c) = slope;
    }
    ApplyValueStep(lhs, rhs, key);
    return key;
}

BezierSubdivision SubdivideBezier(float u, float p0, float m1, float w1, float p1, float m2, float w2)
{
    if (IsStepSlope(m1) || IsStepSlope(m2))
        return BezierSubdivision{p0, kInfinity, 0.0F, 0.0F, 0.0F, 0.0F};

    // At the ends one half is empty: the other half is the whole segment, and the empty half's
    // weights (which would divide zero by zero) take the default.
    if (u <= 0.0F)
        return BezierSubdivision{p0, m1, kDefaultCurveWeight, w1, kDefaultCurveWeight, w2};
    if (u >= 1.0F)
        return BezierSubdivision{p1, m2, w2, kDefaultCurveWeight, w1, kDefaultCurveWeight};

    const float s = SolveBezierParameter(u, w1, 1.0F - w2);
    const float r = 1.0F - s;

    const float y0 = p0;
    const float y1 = p0 + w1 * m1;
    const float y2 = p1 - w2 * m2;
    const float y3 = p1;

    const float x01 = s * w1;
    const float x12 = r * w1 + s * (1.0F - w2);
    const float x23 = r * (1.0F - w2) + s;
    const float y01 = r * y0 + s * y1;
    const float y12 = r * y1 + s * y2;
    const float y23 = r * y2 + s * y3;

    const float x012 = r * x01 + s * x12;
    const float x123 = r * x12 + s * x23;
    const float y012 = r * y01 + s * y12;
    const float y123 = r * y12 + s * y23;

    BezierSubdivision result;
    result.value = r * y012 + s * y123;
    result.lhsOutWeight = x01 / u;
    result.rhsInWeight = (1.0F - x23) / (1.0F - u);
    result.inWeight = (u - x012) / u;
    result.outWeight = (x123 - u) / (1.0F - u);
    const float run = x123 - x012;
    result.slope = run != 0.0F ? (y123 - y012) / run : 0.0F;
    return result;
}

template<class T>
void SplitWeightedSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float x, KeyframeTpl<T>& newKey,
                          KeyframeTpl<T>& newLhs, KeyframeTpl<T>& newRhs)
{
    newLhs = lhs;
    newRhs = rhs;
    if (IsFlatSegment(lhs, rhs))
    {
        newKey = lhs;
        newKey.time = x;
        return;
    }

    const float dx = rhs.time - lhs.time;
    const float u = SegmentPosition(x, lhs.time, dx);
    if (u < -0.00001F)
    {
        newKey = FlatCopy(lhs, x);
        return;
    }
    if (u > 1.00001F)
    {
        newKey = FlatCopy(rhs, x);
        return;
    }

    KeyframeTpl<T> key(x, lhs.value);
    key.weightedMode = WeightedBoth;
    if (!IsOutWeighted(lhs))
        newLhs.outWeight = CurveSplat<T>(kDefaultCurveWeight);
    newLhs.weightedMode |= WeightedOut;
    newRhs.weightedMode |= WeightedIn;

    const uint32_t slopeSteps = CurveComponentStepMask(lhs.outSlope, rhs.inSlope);
    T normalizedSlope;
    for (int c = 0; c < Components<T>(); ++c)
    {
        const float w1 = IsOutWeighted(lhs) ? CurveComponent(lhs.outWeight, c) : kDefaultCurveWeight;
        const float w2 = IsInWeighted(rhs) ? CurveComponent(rhs.inWeight, c) : kDefaultCurveWeight;
        // The step test looks at the unscaled slopes: an infinite slope times a zero length would
        // no longer read as a step.
        const BezierSubdivision split =
            (slopeSteps & (1u << c))
                ? BezierSubdivision{CurveComponent(lhs.value, c), kInfinity, 0.0F, 0.0F, 0.0F, 0.0F}
                : SubdivideBezier(u, CurveComponent(lhs.value, c), dx * CurveComponent(lhs.outSlope, c), w1,
                                  CurveComponent(rhs.value, c), dx * CurveComponent(rhs.inSlope, c), w2);
        CurveComponent(key.value, c) = split.value;
        CurveComponent(normalizedSlope, c) = split.slope;
        CurveComponent(key.inWeight, c) = split.inWeight;
        CurveComponent(key.outWeight, c) = split.outWeight;
        CurveComponent(newLhs.outWeight, c) = split.lhsOutWeight;
        CurveComponent(newRhs.inWeight, c) = split.rhsInWeight;
    }

    T slope = DivideSlope(normalizedSlope, dx);
    for (int c = 0; c < Components<T>(); ++c)
    {
        // Keys sharing one time leave 0/0 here; only a genuine step keeps an infinite slope.
        float& s = CurveComponent(slope, c);
        if (!(slopeSteps & (1u << c)) && !std::isfinite(s))
            s = 0.0F;
    }
    key.inSlope = slope;
    key.outSlope = slope;
    ApplyValueStep(lhs, rhs, key);
    newKey = key;
}

template<class T>
int FindSegmentWithHint(const AnimationCurveTpl<T>& curve, const SegmentCacheTpl<T>* cache, float time)
{
    const int n = curve.GetKeyCount();
    const KeyframeTpl<T>* keys = curve.GetKeys().data();
    int hint = cache != nullptr ? cache->segmentIndex : -1;
    if (hint < 0 || hint >= n)
        hint = -1;

    if (hint != -1 && time > keys[hint].time && hint + 3 < n)
    {
        for (int i = 0; i < 3; ++i)
        {
            if (time < keys[hint + i + 1].time)
                return hint + i;
        }
    }
    if (hint != -1 && time <= keys[hint].time && hint - 3 >= 0)
    {
        for (int i = 0; i < 3; ++i)
        {
            if (time > keys[hint - i - 1].time)
                return hint - i - 1;
        }
    }

    const KeyframeTpl<T>* first =
        std::lower_bound(keys, keys + n, time, [](const KeyframeTpl<T>& k, float t) { return k.time < t; });
    const int p = static_cast<int>(first - keys);
    return std::max(std::min(p - 1, n - 2), 0);
}

template<class T>
int InsertKeyKeepingShape(AnimationCurveTpl<T>& curve, float time, SegmentCacheTpl<T>* cache)
{
    const int n = curve.GetKeyCount();
    KeyframeTpl<T> key;
    if (n >= 2)
    {
        const int lhs = FindSegmentWithHint(curve, cache, time);
        const int rhs = lhs + 1;
        KeyframeTpl<T>* keys = curve.GetKeys().data();
        if (std::fabs(time - keys[lhs].time) <= 0.000002F || std::fabs(time - keys[rhs].time) <= 0.000002F)
            return -1;
        if (IsOutWeighted(keys[lhs]) || IsInWeighted(keys[rhs]))
        {
            KeyframeTpl<T> newLhs, newRhs;
            SplitWeightedSegment(keys[lhs], keys[rhs], time, key, newLhs, newRhs);
            keys[lhs] = newLhs;
            keys[rhs] = newRhs;
        }
        else
        {
            key = SplitHermiteSegment(keys[lhs], keys[rhs], time);
        }
    }
    else if (n == 1)
    {
        key = KeyframeTpl<T>(time, curve.GetKeys()[0].value);
    }
    else
    {
        return -1;
    }

    const int index = curve.InsertKey(key);
    if (cache != nullptr)
        cache->Invalidate();
    return index;
}

template<class T>
bool ClipCurve(const AnimationCurveTpl<T>& source, AnimationCurveTpl<T>& destination, float start, float end)
{
    if (!source.IsValid())
        return false;
    const std::pair<float, float> range = source.GetRange();
    const float begin = Clamp(start, range.first, range.second);
    const float finish = Clamp(end, range.first, range.second);
    if (!(finish - begin > 0.001F))
        return false;

    const int n = source.GetKeyCount();
    const KeyframeTpl<T>* keys = source.GetKeys().data();
    int g = FindNearestKeyIndex(source, begin);
    int h = FindNearestKeyIndex(source, finish);
    const bool beginOnKey = std::fabs(begin - keys[g].time) <= 0.001F;
    const bool endOnKey = std::fabs(finish - keys[h].time) <= 0.001F;
    if (keys[g].time > begin + 0.001F && g > 0)
        --g;
    if (finish > keys[h].time + 0.001F && h < n - 1)
        ++h;

    destination.Assign(keys + g, keys + h + 1);
    destination.RemoveNonFiniteKeys();
    destination.InvalidateCache();

    typename AnimationCurveTpl<T>::KeyframeContainer& out = destination.GetKeys();
    // Dropping non-finite keys may leave too few keys for a segment to split.
    if (!beginOnKey && out.size() >= 2)
    {
        if (IsOutWeighted(out[0]) || IsInWeighted(out[1]))
        {
            KeyframeTpl<T> key, newLhs, newRhs;
            SplitWeightedSegment(out[0], out[1], begin, key, newLhs, newRhs);
            out[0] = key;
            out[1] = newRhs;
        }
        else
        {
            out[0] = SplitHermiteSegment(out[0], out[1], begin);
        }
    }
    if (!endOnKey && out.size() >= 2)
    {
        const size_t last = out.size() - 1;
        if (IsOutWeighted(out[last - 1]) || IsInWeighted(out[last]))
        {
            KeyframeTpl<T> key, newLhs, newRhs;
            SplitWeightedSegment(out[last - 1], out[last], finish, key, newLhs, newRhs);
            out[last - 1] = newLhs;
            out[last] = key;
        }
        else
        {
            out[last] = SplitHermiteSegment(out[last - 1], out[last], finish);
        }
    }

    for (KeyframeTpl<T>& key : out)
        key.time -= start;
    destination.InvalidateCache();

    if (destination.IsValid())
    {
        float previous = -100000.0F;
        for (const KeyframeTpl<T>& key : out)
        {
            if (!(key.time > previous))
            {
                AssertString("Key frame placement is not increasing");
                break;
            }
            previous = key.time;
        }
    }
    return destination.IsValid();
}

template<class T>
void CombineCurveComponent(const AnimationCurve& source, int component, AnimationCurveTpl<T>& destination,
                           const T& defaultValue)
{
    if (component < 0 || component >= Components<T>())
    {
        AssertString(MORVO_ASSERTION_TEXT("component >= 0 && component < kComponentCount"));
        return;
    }
    const int c = component;
    if (c == 0)
    {
        destination.SetPreWrapMode(source.GetPreWrapMode());
        destination.SetPostWrapMode(source.GetPostWrapMode());
    }

    typename AnimationCurveTpl<T>::KeyframeContainer& dst = destination.GetKeys();
    const AnimationCurve::KeyframeContainer& src = source.GetKeys();

    if (dst.empty())
    {
        for (const Keyframe& s : src)
        {
            KeyframeTpl<T> key(s.time, defaultValue);
            CurveComponent(key.value, c) = s.value;
            CurveComponent(key.inSlope, c) = s.inSlope;
            CurveComponent(key.outSlope, c) = s.outSlope;
            CurveComponent(key.inWeight, c) = s.inWeight;
            CurveComponent(key.outWeight, c) = s.outWeight;
            key.weightedMode = s.weightedMode;
            dst.push_back(key);
        }
        destination.InvalidateCache();
        destination.SetRotationOrder(source.GetRotationOrder());
        return;
    }

    // Where one curve extends beyond the other, the shorter one continues flat.
    if (!src.empty())
    {
        if (dst.front().time > src.front().time)
            dst.front().inSlope = CurveSplat<T>(0.0F);
        if (src.back().time > dst.back().time)
            dst.back().outSlope = CurveSplat<T>(0.0F);
    }
    for (const Keyframe& s : src)
    {
        if (destination.GetKeyCount() >= 2 && destination.IsValid())
        {
            InsertKeyKeepingShape(destination, s.time);
        }
        else
        {
            KeyframeTpl<T> key = dst.front();
            key.time = s.time;
            destination.InsertKey(key);
        }
    }

    if (source.IsValid() && source.GetKeyCount() >= 2)
    {
        AnimationCurve merged(source);
        AnimationCurve::KeyframeContainer& mk = merged.GetKeys();
        if (mk.front().time > dst.front().time)
            mk.front().inSlope = 0.0F;
        if (dst.back().time > mk.back().time)
            mk.back().outSlope = 0.0F;
        for (const KeyframeTpl<T>& d : dst)
            InsertKeyKeepingShape(merged, d.time);

        for (KeyframeTpl<T>& d : dst)
        {
            // Keys closer than the insertion tolerance are not duplicated in the other curve;
            // pairing by nearest time keeps such curves aligned.
            const Keyframe& m = mk[FindNearestKeyIndex(merged, d.time)];
            CurveComponent(d.value, c) = m.value;
            CurveComponent(d.inSlope, c) = m.inSlope;
            CurveComponent(d.outSlope, c) = m.outSlope;
            CurveComponent(d.inWeight, c) = m.inWeight;
            CurveComponent(d.outWeight, c) = m.outWeight;
            if (IsInWeighted(m) && !IsInWeighted(d))
            {
                d.inWeight = CurveSplat<T>(kDefaultCurveWeight);
                CurveComponent(d.inWeight, c) = m.inWeight;
                d.weightedMode |= WeightedIn;
            }
            if (IsOutWeighted(m) && !IsOutWeighted(d))
            {
                d.outWeight = CurveSplat<T>(kDefaultCurveWeight);
                CurveComponent(d.outWeight, c) = m.outWeight;
                d.weightedMode |= WeightedOut;
            }
        }
    }
    else
    {
        const float value = source.GetKeyCount() == 1 ? src.front().value : 0.0F;
        for (KeyframeTpl<T>& d : dst)
        {
            CurveComponent(d.value, c) = value;
            CurveComponent(d.inSlope, c) = 0.0F;
            CurveComponent(d.outSlope, c) = 0.0F;
        }
    }

    if (destination.GetRotationOrder() != source.GetRotationOrder())
        AssertString("Curves with different rotation orders are getting combined, only the first one will be used");
    destination.InvalidateCache();
}

template<class T>
bool BakeWeightedSegments(const AnimationCurveTpl<T>& source, AnimationCurveTpl<T>& destination, float sampleRate)
{
    const int n = source.GetKeyCount();
    if (n < 2)
        return false;
    const typename AnimationCurveTpl<T>::KeyframeContainer& keys = source.GetKeys();
    auto isWeighted = [&keys](int segment) { return IsOutWeighted(keys[segment]) || IsInWeighted(keys[segment + 1]); };
    int firstWeighted = -1;
    for (int i = 0; i + 1 < n && firstWeighted == -1; ++i)
    {
        if (isWeighted(i))
            firstWeighted = i;
    }
    if (firstWeighted == -1)
        return false;
    // The rate decides how many keys are made; a rate that is not a positive number makes none.
    if (!(sampleRate > 0.0F) || !std::isfinite(sampleRate))
    {
        AssertString(MORVO_ASSERTION_TEXT("sampleRate > 0.0f"));
        return false;
    }

    typename AnimationCurveTpl<T>::KeyframeContainer baked(destination.GetKeys().get_memory_label());
    baked.assign(keys.begin(), keys.begin() + firstWeighted);
    KeyframeTpl<T> start = keys[firstWeighted];
    start.outSlope = CurveSplat<T>(0.0F);
    ResetKeyFields(start);
    baked.push_back(start);

    for (int segment = firstWeighted; segment + 1 < n; ++segment)
    {
        const KeyframeTpl<T>& lhs = keys[segment];
        const KeyframeTpl<T>& rhs = keys[segment + 1];
        if (!isWeighted(segment))
        {
            baked.push_back(rhs);
            continue;
        }

        const uint32_t steps = CurveComponentStepMask(lhs.outSlope, rhs.inSlope);
        auto stepped = [steps](T slope)
        {
            for (int c = 0; c < Components<T>(); ++c)
            {
                if (steps & (1u << c))
                    CurveComponent(slope, c) = kInfinity;
            }
            return slope;
        };

        // Sample indices in double so that no rate or time can overflow an integer.
        const double firstSample = std::floor(sampleRate * lhs.time + 0.5F) + 1.0;
        const double endSample = std::floor(sampleRate * rhs.time + 0.5F);
        for (double i = firstSample; i < endSample; i += 1.0)
        {
            KeyframeTpl<T> sample(static_cast<float>(i) / sampleRate, CurveSplat<T>(0.0F));
            sample.value = source.Evaluate(sample.time);
            const T slope = stepped(SlopeBetween(baked.back(), sample.time, sample.value));
            baked.back().outSlope = slope;
            sample.inSlope = slope;
            baked.push_back(sample);
        }

        KeyframeTpl<T> end = rhs;
        end.inSlope = stepped(SlopeBetween(baked.back(), rhs.time, rhs.value));
        ResetKeyFields(end);
        baked.push_back(end);
    }

    destination.GetKeys().swap(baked);
    destination.InvalidateCache();
    return true;
}

template<class T>
void CloseCurveLoop(AnimationCurveTpl<T>& curve, float endTime)
{
    if (!curve.IsValid())
        return;
    const KeyframeTpl<T>& first = curve.GetKeys().front();
    KeyframeTpl<T> key(endTime, first.value);
    key.inSlope = first.outSlope;
    key.outSlope = first.outSlope;
    curve.InsertKey(key);
    SmoothLoopKeyTangents(curve, 0, 0.0F);
    SmoothLoopKeyTangents(curve, curve.GetKeyCount() - 1, 0.0F);
}

#define MORVO_INSTANTIATE_CURVE_EDITING(T)                                                                             \
    template KeyframeTpl<T> SplitHermiteSegment(const KeyframeTpl<T>&, const KeyframeTpl<T>&, float);                  \
    template void SplitWeightedSegment(const KeyframeTpl<T>&, const KeyframeTpl<T>&, float, KeyframeTpl<T>&,           \
                                       KeyframeTpl<T>&, KeyframeTpl<T>&);                                              \
    template int FindSegmentWithHint(const AnimationCurveTpl<T>&, const SegmentCacheTpl<T>*, float);                   \
    template int InsertKeyKeepingShape(AnimationCurveTpl<T>&, float, SegmentCacheTpl<T>*);                             \
    template bool ClipCurve(const AnimationCurveTpl<T>&, AnimationCurveTpl<T>&, float, float);                         \
    template bool BakeWeightedSegments(const AnimationCurveTpl<T>&, AnimationCurveTpl<T>&, float);                     \
    template void CloseCurveLoop(AnimationCurveTpl<T>&, float);

MORVO_INSTANTIATE_CURVE_EDITING(float)
MORVO_INSTANTIATE_CURVE_EDITING(Vector3f)
MORVO_INSTANTIATE_CURVE_EDITING(Quaternionf)

template void CombineCurveComponent(const AnimationCurve&, int, AnimationCurveTpl<Vector3f>&, const Vector3f&);
template void CombineCurveComponent(const AnimationCurve&, int, AnimationCurveTpl<Quaternionf>&, const Quaternionf&);
