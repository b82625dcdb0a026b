#include "Runtime/Math/AnimationCurve.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Logging/LogAssert.h"

namespace
{
const float kInfinity = std::numeric_limits<float>::infinity();

// Keeps a wrapped time inside the key range; rounding of the wrap formulas can leave it a hair
// outside, and a not-a-number result (infinite input) lands on first.
float ClampIntoRange(float s, float first, float last)
{
    if (!(s >= first))
        return first;
    if (!(s <= last))
        return last;
    return s;
}

template<class T>
T ZeroValue()
{
    return CurveSplat<T>(0.0F);
}

template<class T>
bool IsFiniteValue(const T& v)
{
    for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
    {
        if (!std::isfinite(CurveComponent(v, c)))
            return false;
    }
    return true;
}

float Cbrt(float x)
{
    return Sign(x) * std::exp(std::log(std::fabs(x)) / 3.0F);
}

bool InUnitInterval(float v)
{
    return v >= 0.0F && v <= 1.0F;
}
} // namespace

float CurveRepeatTime(float t, float first, float last)
{
    const float length = last - first;
    if (!(length > 0.0F))
        return first;
    const float d = t - first;
    const float s = d - std::floor(d / length) * length + first;
    return ClampIntoRange(s, first, last);
}

float CurvePingPongTime(float t, float first, float last)
{
    const float length = last - first;
    if (!(length > 0.0F))
        return first;
    const float d = t - first;
    const float twoLength = 2.0F * length;
    const float s = length - std::fabs(d - twoLength * std::floor(d / twoLength) - length) + first;
    return ClampIntoRange(s, first, last);
}

float SolveBezierParameter(float u, float a, float b)
{
    const float A = 3.0F * a - 3.0F * b + 1.0F;
    const float B = 3.0F * b - 6.0F * a;
    const float C = 3.0F * a;
    const float D = -u;

    if (std::fabs(A) > 0.001F)
    {
        // Depressed cubic by the shift q0, solved by Cardano or, with three real roots, by the
        // trigonometric form.
        const float q0 = -B / (3.0F * A);
        const float P = C / (3.0F * A) - q0 * q0;
        const float Q = (C * B - 3.0F * A * D) / (6.0F * (A * A)) + q0 * q0 * q0;
        const float P3 = P * P * P;
        const float discriminant = P3 + Q * Q;
        if (discriminant < 0.0F)
        {
            const float r = std::exp(std::log(std::sqrt(-P3)) / 3.0F);
            const float theta = std::atan2(std::sqrt(-discriminant), Q) / 3.0F;
            const float candidates[3] = {2.0F * r * std::cos(theta) + q0, 2.0F * r * std::cos(theta + 2.0943952F) + q0,
                                         2.0F * r * std::cos(theta - 2.0943952F) + q0};
            for (float v : candidates)
            {
                if (InUnitInterval(v))
                    return v;
            }
        }
        else
        {
            const float root = std::sqrt(discriminant);
            const float v = Cbrt(Q + root) + Cbrt(Q - root) + q0;
            if (InUnitInterval(v))
                return v;
        }
    }
    else if (std::fabs(B) > 0.001F)
    {
        const float root = std::sqrt(C * C - 4.0F * B * D);
        const float v0 = (-C - root) / (2.0F * B);
        if (InUnitInterval(v0))
            return v0;
        const float v1 = (root - C) / (2.0F * B);
        if (InUnitInterval(v1))
            return v1;
    }
    else if (std::fabs(C) > 0.001F)
    {
        return -D / C;
    }
    else
    {
        return 0.0F;
    }
    return u < 0.5F ? 0.0F : 1.0F;
}

float EvaluateBezierSegment(float u, float p0, float m1, float w1, float p1, float m2, float w2)
{
    const float v = SolveBezierParameter(u, w1, 1.0F - w2);
    const float r = 1.0F - v;
    return r * r * r * p0 + 3.0F * v * (r * r) * (p0 + w1 * m1) + 3.0F * (v * v) * r * (p1 - w2 * m2) + v * v * v * p1;
}

template<class T>
AnimationCurveTpl<T>::AnimationCurveTpl(const MemLabelId& label)
    : m_Curve(label), m_PreInfinity(static_cast<int32_t>(CurveWrap::Clamp)),
      m_PostInfinity(static_cast<int32_t>(CurveWrap::Clamp)), m_RotationOrder(kDefaultCurveRotationOrder)
{
}

template<class T>
typename AnimationCurveTpl<T>::Keyframe& AnimationCurveTpl<T>::GetKey(int index)
{
    if (index >= 0 && index < GetKeyCount())
        return m_Curve[index];
    AssertFormatMsg(false, "Key index (%d) is out of range [0, %i)", index, GetKeyCount());
    thread_local Keyframe scratch;
    scratch = Keyframe();
    return scratch;
}

template<class T>
const typename AnimationCurveTpl<T>::Keyframe& AnimationCurveTpl<T>::GetKey(int index) const
{
    return const_cast<AnimationCurveTpl*>(this)->GetKey(index);
}

template<class T>
void AnimationCurveTpl<T>::Assign(const Keyframe* begin, const Keyframe* end)
{
    Assert(begin <= end);
    if (!(begin <= end))
        return;
    const Keyframe* data = m_Curve.data();
    if (data != nullptr && begin >= data && begin < data + m_Curve.size())
    {
        // The source lies inside this curve: copy it out first.
        KeyframeContainer copy(m_Curve.get_memory_label());
        copy.assign(begin, end);
        m_Curve.swap(copy);
    }
    else
    {
        m_Curve.assign(begin, end);
    }
    InvalidateCache();
}

template<class T>
std::pair<float, float> AnimationCurveTpl<T>::GetRange() const
{
    if (m_Curve.empty())
        return std::make_pair(kInfinity, -kInfinity);
    return std::make_pair(m_Curve.front().time, m_Curve.back().time);
}

template<class T>
bool AnimationCurveTpl<T>::IsValid() const
{
    if (m_Curve.empty())
        return false;
    return std::isfinite(m_Curve.front().time) && std::isfinite(m_Curve.back().time);
}

template<class T>
CurveWrap AnimationCurveTpl<T>::StoredWrap(int32_t stored)
{
    // Serialized data may hold anything; unknown modes behave as Clamp, as they read back.
    switch (stored)
    {
    case static_cast<int32_t>(CurveWrap::PingPong):
        return CurveWrap::PingPong;
    case static_cast<int32_t>(CurveWrap::Repeat):
        return CurveWrap::Repeat;
    case static_cast<int32_t>(CurveWrap::Default):
        return CurveWrap::Default;
    default:
        return CurveWrap::Clamp;
    }
}

template<class T>
float AnimationCurveTpl<T>::WrapCurveTime(float t) const
{
    const std::pair<float, float> range = GetRange();
    CurveWrap mode;
    if (t < range.first)
        mode = StoredWrap(m_PreInfinity);
    else if (t > range.second)
        mode = StoredWrap(m_PostInfinity);
    else
        return t;

    switch (mode)
    {
    case CurveWrap::Clamp:
        return t < range.first ? range.first : range.second;
    case CurveWrap::PingPong:
        return CurvePingPongTime(t, range.first, range.second);
    case CurveWrap::Repeat:
    case CurveWrap::Default:
    default:
        return CurveRepeatTime(t, range.first, range.second);
    }
}

namespace
{
// The segment search of the evaluation, kept inline there because it dominates the miss path.
template<class T>
[[gnu::always_inline]] inline void FindSegment(const KeyframeTpl<T>* keys, int n, int hint, float t, int& lhs, int& rhs)
{
    // A caller's cache may come from another curve: a hint outside the keys is no hint.
    if (hint >= 0 && hint < n)
    {
        if (t > keys[hint].time)
        {
            for (int k = 0; k < 3; ++k)
            {
                const int next = hint + k + 1;
                if (next < n && t < keys[next].time)
                {
                    lhs = hint + k;
                    rhs = std::min(n - 1, next);
                    return;
                }
            }
        }
        else
        {
            for (int i = 0; i < 3; ++i)
            {
                const int index = hint - i;
                if (index >= 0 && t >= keys[index].time)
                {
                    lhs = index;
                    rhs = std::min(n - 1, index + 1);
                    return;
                }
            }
        }
    }

    const KeyframeTpl<T>* upper =
        std::upper_bound(keys, keys + n, t, [](float time, const KeyframeTpl<T>& key) { return time < key.time; });
    const int u = static_cast<int>(upper - keys);
    lhs = u - 1;
    rhs = std::min(u, n - 1);
    // Only a time before the first key gets here without a key at or before it.
    if (lhs < 0)
    {
        Assert(n > 0 && t >= keys[0].time && t <= keys[n - 1].time);
        lhs = 0;
        rhs = std::min(1, n - 1);
    }
}
} // namespace

template<class T>
void AnimationCurveTpl<T>::FindSamplingSegment(int hint, float t, int& lhs, int& rhs) const
{
    FindSegment(m_Curve.data(), GetKeyCount(), hint, t, lhs, rhs);
}

template<class T>
int AnimationCurveTpl<T>::FindSegmentStrict(float t) const
{
    const int n = GetKeyCount();
    if (n < 2 || !(t > m_Curve.front().time) || !(t < m_Curve.back().time))
        return -1;
    typename KeyframeContainer::const_iterator i = std::upper_bound(
        m_Curve.begin(), m_Curve.end(), t, [](float time, const Keyframe& key) { return time < key.time; });
    return static_cast<int>(i - m_Curve.begin()) - 1;
}

namespace
{
// Fills the cache with the cubic of a Hermite segment and returns its value at t, computed from
// the coefficients still in registers rather than from the stores just made. Kept inline in the
// evaluation's miss path.
template<class T>
[[gnu::always_inline]] inline T FillSegmentCache(SegmentCacheTpl<T>& cache, const KeyframeTpl<T>* keys, int lhs,
                                                 int rhs, float timeOffset, float t)
{
    const KeyframeTpl<T>& l = keys[lhs];
    const KeyframeTpl<T>& r = keys[rhs];
    const float start = timeOffset + l.time;

    // A zero-length segment gets a nominal length so that nothing divides by zero.
    const float dx = std::max(0.0001F, r.time - l.time);
    const float dx2 = dx * dx;
    const float dx3 = dx2 * dx;
    const uint32_t steps = CurveStepMask(l.outSlope, r.inSlope);
    T c[4];
#pragma GCC unroll 4
    for (int k = 0; k < CurveValueTraits<T>::kComponentCount; ++k)
    {
        const float p0 = CurveComponent(l.value, k);
        if (steps & (1u << k))
        {
            CurveComponent(c[0], k) = 0.0F;
            CurveComponent(c[1], k) = 0.0F;
            CurveComponent(c[2], k) = 0.0F;
            CurveComponent(c[3], k) = p0;
            continue;
        }
        const float dy = CurveComponent(r.value, k) - p0;
        const float m1 = CurveComponent(l.outSlope, k);
        const float m2 = CurveComponent(r.inSlope, k);
        CurveComponent(c[0], k) = (dx * m1 + dx * m2 - 2.0F * dy) / dx3;
        CurveComponent(c[1], k) = (3.0F * dy - 2.0F * dx * m1 - dx * m2) / dx2;
        CurveComponent(c[2], k) = m1;
        CurveComponent(c[3], k) = p0;
    }

    cache.segmentIndex = lhs;
    cache.time = start;
    cache.timeEnd = timeOffset + r.time;
    for (int k = 0; k < 4; ++k)
        cache.coeff[k] = c[k];
    const float x = t - start;
    return ((c[0] * x + c[1]) * x + c[2]) * x + c[3];
}
} // namespace

template<class T>
void AnimationCurveTpl<T>::ComputeSegmentCache(Cache& cache, int lhs, int rhs, float timeOffset) const
{
    FillSegmentCache(cache, m_Curve.data(), lhs, rhs, timeOffset, 0.0F);
}

template<class T>
T AnimationCurveTpl<T>::InterpolateSegment(int lhs, int rhs, float t) const
{
    const Keyframe& l = m_Curve[lhs];
    const Keyframe& r = m_Curve[rhs];
    const float dx = r.time - l.time;
    T result = l.value;
    if (dx != 0.0F)
    {
        const float u = (t - l.time) / dx;
        if (!IsOutWeighted(l) && !IsInWeighted(r))
        {
            const float u2 = u * u;
            const float u3 = u2 * u;
            const float h00 = 2.0F * u3 - 3.0F * u2 + 1.0F;
            const float h10 = u3 - 2.0F * u2 + u;
            const float h01 = 3.0F * u2 - 2.0F * u3;
            const float h11 = u3 - u2;
#pragma GCC unroll 4
            for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
            {
                CurveComponent(result, c) = h00 * CurveComponent(l.value, c) +
                                            h10 * dx * CurveComponent(l.outSlope, c) +
                                            h01 * CurveComponent(r.value, c) + h11 * dx * CurveComponent(r.inSlope, c);
            }
        }
        else
        {
            for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
            {
                const float w1 = IsOutWeighted(l) ? CurveComponent(l.outWeight, c) : kDefaultCurveWeight;
                const float w2 = IsInWeighted(r) ? CurveComponent(r.inWeight, c) : kDefaultCurveWeight;
                CurveComponent(result, c) =
                    EvaluateBezierSegment(u, CurveComponent(l.value, c), dx * CurveComponent(l.outSlope, c), w1,
                                          CurveComponent(r.value, c), dx * CurveComponent(r.inSlope, c), w2);
            }
        }
    }

    const uint32_t steps = CurveStepMask(l.outSlope, r.inSlope);
    if (steps != 0)
    {
        for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
        {
            if (steps & (1u << c))
                CurveComponent(result, c) = CurveComponent(l.value, c);
        }
    }
    return result;
}

template<class T>
void AnimationCurveTpl<T>::FillConstantCache(Cache& cache, float start, float end, const T& value) const
{
    cache.time = start;
    cache.timeEnd = end;
    cache.coeff[0] = ZeroValue<T>();
    cache.coeff[1] = ZeroValue<T>();
    cache.coeff[2] = ZeroValue<T>();
    cache.coeff[3] = value;
}

template<class T>
T AnimationCurveTpl<T>::EvaluateUncached(float t) const
{
    const float s = WrapCurveTime(t);
    int lhs, rhs;
    FindSamplingSegment(m_EvaluationCache.segmentIndex, s, lhs, rhs);
    return InterpolateSegment(lhs, rhs, s);
}

template<class T>
T AnimationCurveTpl<T>::EvaluateSlow(float t, Cache& cache) const
{
    if (!IsValid())
        return ZeroValue<T>();

    const std::pair<float, float> range = GetRange();
    float s = t;
    float offset = 0.0F;
    if (t >= range.second)
    {
        switch (StoredWrap(m_PostInfinity))
        {
        case CurveWrap::Clamp:
            FillConstantCache(cache, range.second, kInfinity, m_Curve.back().value);
            return m_Curve.back().value;
        case CurveWrap::Repeat:
            s = CurveRepeatTime(t, range.first, range.second);
            offset = t - s;
            break;
        default:
            return EvaluateUncached(t);
        }
    }
    else if (t < range.first)
    {
        switch (StoredWrap(m_PreInfinity))
        {
        case CurveWrap::Clamp:
            // A cache starting at −infinity would evaluate its zero coefficients at an infinite x
            // and give not-a-number for every later time.
            if (std::isfinite(t))
                FillConstantCache(cache, t - 1000.0F, range.first, m_Curve.front().value);
            return m_Curve.front().value;
        case CurveWrap::Repeat:
            s = CurveRepeatTime(t, range.first, range.second);
            offset = t - s;
            break;
        default:
            return EvaluateUncached(t);
        }
    }

    int lhs, rhs;
    FindSegment(m_Curve.data(), GetKeyCount(), cache.segmentIndex, s, lhs, rhs);
    if (IsOutWeighted(m_Curve[lhs]) || IsInWeighted(m_Curve[rhs]))
        return EvaluateUncached(t);
    return FillSegmentCache(cache, m_Curve.data(), lhs, rhs, offset, t);
}

template<class T>
T AnimationCurveTpl<T>::EvaluateClampedSlow(float t, Cache& cache) const
{
    // Callers pass curves with keys; an empty or unbounded curve still gets a defined result.
    if (!IsValid())
        return ZeroValue<T>();

    const std::pair<float, float> range = GetRange();
    if (t > range.second)
    {
        FillConstantCache(cache, range.second, kInfinity, m_Curve.back().value);
        return m_Curve.back().value;
    }
    if (t < range.first)
    {
        if (std::isfinite(t))
            FillConstantCache(cache, t - 1000.0F, range.first, m_Curve.front().value);
        return m_Curve.front().value;
    }

    int lhs, rhs;
    FindSegment(m_Curve.data(), GetKeyCount(), cache.segmentIndex, t, lhs, rhs);
    if (IsOutWeighted(m_Curve[lhs]) || IsInWeighted(m_Curve[rhs]))
    {
        FindSamplingSegment(m_EvaluationCache.segmentIndex, t, lhs, rhs);
        return InterpolateSegment(lhs, rhs, t);
    }
    return FillSegmentCache(cache, m_Curve.data(), lhs, rhs, 0.0F, t);
}

template<class T>
int AnimationCurveTpl<T>::InsertKey(const Keyframe& key)
{
    InvalidateCache();
    typename KeyframeContainer::iterator i = std::lower_bound(
        m_Curve.begin(), m_Curve.end(), key.time, [](const Keyframe& k, float time) { return k.time < time; });
    if (i != m_Curve.end() && i->time == key.time)
        return -1;
    i = m_Curve.insert(i, key);
    return static_cast<int>(i - m_Curve.begin());
}

template<class T>
void AnimationCurveTpl<T>::RemoveKeys(int first, int last)
{
    InvalidateCache();
    Assert(first >= 0 && first <= last && last <= GetKeyCount());
    first = std::clamp(first, 0, GetKeyCount());
    last = std::clamp(last, first, GetKeyCount());
    m_Curve.erase(m_Curve.begin() + first, m_Curve.begin() + last);
}

template<class T>
int AnimationCurveTpl<T>::MoveKey(int index, const Keyframe& key)
{
    if (index < 0 || index >= GetKeyCount())
    {
        GetKey(index); // reports the bad index
        return -1;
    }

    const Keyframe original = m_Curve[index];
    RemoveKeys(index, index + 1);

    Keyframe moved = key;
    const int segment = FindSegmentStrict(moved.time);
    if (segment != -1)
    {
        // Landing on (or within a hair of) another key would merge two keys: keep the old time.
        const int n = GetKeyCount();
        const int candidates[4] = {segment - 1, segment, segment + 1, n - 1};
        for (int c : candidates)
        {
            if (c >= 0 && c < n && std::fabs(m_Curve[c].time - moved.time) <= 0.00001F)
            {
                moved.time = original.time;
                break;
            }
        }
    }

    const int result = InsertKey(moved);
    if (result == -1)
    {
        // Another key already has that time: put the key back where it was rather than lose it.
        m_Curve.insert(m_Curve.begin() + index, original);
        InvalidateCache();
    }
    return result;
}

template<class T>
void AnimationCurveTpl<T>::RemoveNonFiniteKeys()
{
    InvalidateCache();
    m_Curve.erase(std::remove_if(m_Curve.begin(), m_Curve.end(),
                                 [](const Keyframe& k) { return !std::isfinite(k.time) || !IsFiniteValue(k.value); }),
                  m_Curve.end());
}

template<class T>
void AnimationCurveTpl<T>::SortKeys()
{
    InvalidateCache();
    std::sort(m_Curve.begin(), m_Curve.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

namespace
{
int32_t WrapFromScriptCode(int scriptCode)
{
    switch (scriptCode)
    {
    case 0:
        return static_cast<int32_t>(CurveWrap::Default);
    case 2:
        return static_cast<int32_t>(CurveWrap::Repeat);
    case 4:
        return static_cast<int32_t>(CurveWrap::PingPong);
    default:
        return static_cast<int32_t>(CurveWrap::Clamp);
    }
}

int WrapToScriptCode(int32_t stored)
{
    switch (stored)
    {
    case static_cast<int32_t>(CurveWrap::Default):
        return 0;
    case static_cast<int32_t>(CurveWrap::Repeat):
        return 2;
    case static_cast<int32_t>(CurveWrap::PingPong):
        return 4;
    default:
        return 8;
    }
}
} // namespace

template<class T>
void AnimationCurveTpl<T>::SetPreWrapMode(int scriptCode)
{
    m_PreInfinity = WrapFromScriptCode(scriptCode);
    InvalidateCache();
}

template<class T>
void AnimationCurveTpl<T>::SetPostWrapMode(int scriptCode)
{
    m_PostInfinity = WrapFromScriptCode(scriptCode);
    InvalidateCache();
}

template<class T>
int AnimationCurveTpl<T>::GetPreWrapMode() const
{
    return WrapToScriptCode(m_PreInfinity);
}

template<class T>
int AnimationCurveTpl<T>::GetPostWrapMode() const
{
    return WrapToScriptCode(m_PostInfinity);
}

template<class T>
bool CurvesEqual(const AnimationCurveTpl<T>* a, const AnimationCurveTpl<T>* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    if (a->GetKeyCount() != b->GetKeyCount())
        return false;

    auto sameValue = [](const T& x, const T& y)
    {
        for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
        {
            if (!(CurveComponent(x, c) == CurveComponent(y, c)))
                return false;
        }
        return true;
    };
    const KeyframeTpl<T>* ka = a->GetKeys().data();
    const KeyframeTpl<T>* kb = b->GetKeys().data();
    for (int i = 0; i < a->GetKeyCount(); ++i)
    {
        if (!(ka[i].time == kb[i].time) || !sameValue(ka[i].value, kb[i].value) ||
            !sameValue(ka[i].inSlope, kb[i].inSlope) || !sameValue(ka[i].outSlope, kb[i].outSlope) ||
            !sameValue(ka[i].inWeight, kb[i].inWeight) || !sameValue(ka[i].outWeight, kb[i].outWeight) ||
            ka[i].weightedMode != kb[i].weightedMode)
            return false;
    }
    return a->GetPreInfinity() == b->GetPreInfinity() && a->GetPostInfinity() == b->GetPostInfinity() &&
           a->GetRotationOrder() == b->GetRotationOrder();
}

template class AnimationCurveTpl<float>;
template class AnimationCurveTpl<Vector3f>;
template class AnimationCurveTpl<Quaternionf>;

template bool CurvesEqual(const AnimationCurveTpl<float>*, const AnimationCurveTpl<float>*);
template bool CurvesEqual(const AnimationCurveTpl<Vector3f>*, const AnimationCurveTpl<Vector3f>*);
template bool CurvesEqual(const AnimationCurveTpl<Quaternionf>*, const AnimationCurveTpl<Quaternionf>*);
