#pragma once
// The keyframed curve of the engine: keys sorted by time, evaluated as cubic Hermite segments
// (cubic Bezier segments where a key is weighted) and continued beyond the first and last key by
// wrap modes, with a per-segment cache that makes monotonic playback cost one cubic.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/DynamicArray.h"

// How a curve continues before its first and after its last key. These are the values stored in
// the curve and in serialized data; the scripting layer uses other codes (see
// AnimationCurveTpl::SetPreWrapMode).
enum class CurveWrap : int32_t
{
    PingPong = 0,
    Repeat = 1,
    Clamp = 2,
    Default = 3,
};

// Which tangents of a key carry their own weight; a weight is honoured only when its bit is set.
enum WeightedMode : int32_t
{
    WeightedNone = 0,
    WeightedIn = 1,
    WeightedOut = 2,
    WeightedBoth = 3,
};

// Weight of a tangent whose key is not weighted: one third of the segment (0.33333334f).
inline constexpr float kDefaultCurveWeight = 1.0F / 3.0F;
inline constexpr int32_t kDefaultCurveRotationOrder = kOrderZXY;

// Per-component access to the three value types a curve can hold, so that the curve code is
// written once. Quaternion curves step all four components when any one of them steps, because a
// partly stepped rotation is meaningless.
template<class T>
struct CurveValueTraits;

template<>
struct CurveValueTraits<float>
{
    static constexpr int kComponentCount = 1;
    static constexpr bool kStepsAllComponents = false;
    static float& Component(float& v, int) { return v; }
    static const float& Component(const float& v, int) { return v; }
    static float Splat(float s) { return s; }
};

template<>
struct CurveValueTraits<Vector3f>
{
    static constexpr int kComponentCount = 3;
    static constexpr bool kStepsAllComponents = false;
    static float& Component(Vector3f& v, int i) { return v[i]; }
    static const float& Component(const Vector3f& v, int i) { return v[i]; }
    static Vector3f Splat(float s) { return Vector3f(s, s, s); }
};

template<>
struct CurveValueTraits<Quaternionf>
{
    static constexpr int kComponentCount = 4;
    static constexpr bool kStepsAllComponents = true;
    static float& Component(Quaternionf& v, int i) { return v[i]; }
    static const float& Component(const Quaternionf& v, int i) { return v[i]; }
    static Quaternionf Splat(float s) { return Quaternionf(s, s, s, s); }
};

template<class T>
inline float& CurveComponent(T& v, int i)
{
    return CurveValueTraits<T>::Component(v, i);
}

template<class T>
inline const float& CurveComponent(const T& v, int i)
{
    return CurveValueTraits<T>::Component(v, i);
}

template<class T>
inline T CurveSplat(float s)
{
    return CurveValueTraits<T>::Splat(s);
}

// Only +infinity marks a step; -infinity is an ordinary (if useless) slope.
inline bool IsStepSlope(float slope)
{
    return slope == std::numeric_limits<float>::infinity();
}

// Bit c is set where outSlope or inSlope is a step in component c.
template<class T>
inline uint32_t CurveComponentStepMask(const T& outSlope, const T& inSlope)
{
    uint32_t mask = 0;
#pragma GCC unroll 4
    for (int c = 0; c < CurveValueTraits<T>::kComponentCount; ++c)
    {
        if (IsStepSlope(CurveComponent(outSlope, c)) || IsStepSlope(CurveComponent(inSlope, c)))
            mask |= 1u << c;
    }
    return mask;
}

// Bit c is set where a segment leaving with outSlope and arriving with inSlope holds its value in
// component c; for quaternions either all bits or none.
template<class T>
inline uint32_t CurveStepMask(const T& outSlope, const T& inSlope)
{
    uint32_t mask = CurveComponentStepMask(outSlope, inSlope);
    if (CurveValueTraits<T>::kStepsAllComponents && mask != 0)
        mask = (1u << CurveValueTraits<T>::kComponentCount) - 1;
    return mask;
}

// One key of a curve. The float form is copied to and from managed arrays as it stands, so its
// layout is fixed.
template<class T>
struct KeyframeTpl
{
    float time;
    T value;
    T inSlope;
    T outSlope;
    // Chosen by the editor's tangent tools; stored and copied, never interpreted here.
    int32_t tangentMode;
    int32_t weightedMode;
    T inWeight;
    T outWeight;

    KeyframeTpl()
        : time(0.0F), value(CurveSplat<T>(0.0F)), inSlope(CurveSplat<T>(0.0F)), outSlope(CurveSplat<T>(0.0F)),
          tangentMode(0), weightedMode(WeightedNone), inWeight(CurveSplat<T>(kDefaultCurveWeight)),
          outWeight(CurveSplat<T>(kDefaultCurveWeight))
    {
    }

    KeyframeTpl(float inTime, const T& inValue) : KeyframeTpl()
    {
        time = inTime;
        value = inValue;
    }

    static const char* GetTypeString() { return "Keyframe"; }
    static constexpr int kSerializeVersion = 3;

    // Meta flag of fields that exist only in editor data; a transfer that strips editor data
    // skips them.
    static constexpr uint32_t kEditorOnlyMetaFlag = 0x80000;

    // Field names and order of the serialized key. The transfer offers SetVersion(int) and
    // Transfer(field, name, metaFlags).
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(kSerializeVersion);
        transfer.Transfer(time, "time", 0u);
        transfer.Transfer(value, "value", 0u);
        transfer.Transfer(inSlope, "inSlope", 0u);
        transfer.Transfer(outSlope, "outSlope", 0u);
        transfer.Transfer(tangentMode, "tangentMode", kEditorOnlyMetaFlag);
        transfer.Transfer(weightedMode, "weightedMode", 0u);
        transfer.Transfer(inWeight, "inWeight", 0u);
        transfer.Transfer(outWeight, "outWeight", 0u);
    }
};

typedef KeyframeTpl<float> Keyframe;
typedef KeyframeTpl<Vector3f> KeyframeVec3;
typedef KeyframeTpl<Quaternionf> KeyframeQuat;

static_assert(sizeof(Keyframe) == 32, "the float key is exchanged with managed code by layout");
static_assert(offsetof(Keyframe, value) == 4 && offsetof(Keyframe, inSlope) == 8 && offsetof(Keyframe, outSlope) == 12);
static_assert(offsetof(Keyframe, tangentMode) == 16 && offsetof(Keyframe, weightedMode) == 20);
static_assert(offsetof(Keyframe, inWeight) == 24 && offsetof(Keyframe, outWeight) == 28);

template<class T>
inline bool IsInWeighted(const KeyframeTpl<T>& key)
{
    return (key.weightedMode & WeightedIn) != 0;
}

template<class T>
inline bool IsOutWeighted(const KeyframeTpl<T>& key)
{
    return (key.weightedMode & WeightedOut) != 0;
}

template<class T>
inline bool IsValidWeightedMode(const KeyframeTpl<T>& key)
{
    return key.weightedMode >= WeightedNone && key.weightedMode <= WeightedBoth;
}

// The cubic of one segment in curve time: value = ((c0·x + c1)·x + c2)·x + c3 with x = t − time,
// valid for time <= t < timeEnd.
template<class T>
struct SegmentCacheTpl
{
    int32_t segmentIndex; // left key of the cached segment; also where the next search starts
    float time;           // +infinity: the cache holds nothing
    float timeEnd;
    T coeff[4];

    SegmentCacheTpl() : segmentIndex(0), time(std::numeric_limits<float>::infinity()), timeEnd(0.0F)
    {
        for (T& c : coeff)
            c = CurveSplat<T>(0.0F);
    }

    void Invalidate()
    {
        segmentIndex = 0;
        time = std::numeric_limits<float>::infinity();
    }

    bool Contains(float t) const { return time <= t && t < timeEnd; }

    // Written on whole values: the value types add and scale per component, in the same order.
    T Evaluate(float t) const
    {
        const float x = t - time;
        return ((coeff[0] * x + coeff[1]) * x + coeff[2]) * x + coeff[3];
    }
};

typedef SegmentCacheTpl<float> SegmentCache;
typedef SegmentCacheTpl<Vector3f> SegmentCacheVec3;
typedef SegmentCacheTpl<Quaternionf> SegmentCacheQuat;

// Maps a time into [first, last] by repetition; a zero-length range maps everything to first.
float CurveRepeatTime(float t, float first, float last);
// Maps a time into [first, last] by going back and forth; a zero-length range maps everything to
// first.
float CurvePingPongTime(float t, float first, float last);

template<class T>
class AnimationCurveTpl
{
public:
    typedef KeyframeTpl<T> Keyframe;
    typedef SegmentCacheTpl<T> Cache;
    typedef dynamic_array<Keyframe> KeyframeContainer;

    explicit AnimationCurveTpl(const MemLabelId& label = kMemAnimation);

    int GetKeyCount() const { return static_cast<int>(m_Curve.size()); }

    // Checked key access. An index outside [0, count) is reported and yields a scratch key of
    // the calling thread (reset to a default key), so the caller never touches foreign memory.
    Keyframe& GetKey(int index);
    const Keyframe& GetKey(int index) const;

    // The key array, for code that edits keys in place; such code invalidates the caches itself.
    KeyframeContainer& GetKeys() { return m_Curve; }
    const KeyframeContainer& GetKeys() const { return m_Curve; }

    // Replaces every key with a copy of [begin, end) (which may lie inside this curve).
    void Assign(const Keyframe* begin, const Keyframe* end);

    // (first key time, last key time); (+infinity, −infinity) without keys.
    std::pair<float, float> GetRange() const;
    // At least one key, and both range ends finite.
    bool IsValid() const;

    // Wrapped evaluation; the cache defaults to the curve's own evaluation cache.
    T Evaluate(float t, Cache* cache = nullptr) const
    {
        if (m_Curve.size() == 1)
            return m_Curve[0].value;
        Cache& use = cache != nullptr ? *cache : m_EvaluationCache;
        if (use.Contains(t))
            return use.Evaluate(t);
        return EvaluateSlow(t, use);
    }

    // Evaluation that ignores the wrap modes and holds the end values beyond the keys.
    T EvaluateClamped(float t, Cache* cache = nullptr) const
    {
        if (m_Curve.size() == 1)
            return m_Curve[0].value;
        Cache& use = cache != nullptr ? *cache : m_ClampCache;
        if (use.Contains(t))
            return use.Evaluate(t);
        return EvaluateClampedSlow(t, use);
    }

    // Maps a time into the key range by the wrap modes.
    float WrapCurveTime(float t) const;

    // Inserts keeping the keys ordered; −1 (nothing inserted) when a key has exactly that time.
    int InsertKey(const Keyframe& key);
    // Erases the keys at positions [first, last).
    void RemoveKeys(int first, int last);
    // Replaces key index by key, re-sorted; −1 when the key cannot be placed, in which case the
    // curve is left exactly as it was.
    int MoveKey(int index, const Keyframe& key);
    // Drops keys whose time or value has a component that is infinite or not a number.
    void RemoveNonFiniteKeys();
    void SortKeys();

    // Wrap modes in script codes. Writing maps 0 to Default, 2 to Repeat, 4 to PingPong and
    // everything else to Clamp; reading gives 0, 2, 4 and 8 for Default, Repeat, PingPong, Clamp.
    void SetPreWrapMode(int scriptCode);
    void SetPostWrapMode(int scriptCode);
    int GetPreWrapMode() const;
    int GetPostWrapMode() const;

    // Stored wrap modes (CurveWrap values as serialized).
    int32_t GetPreInfinity() const { return m_PreInfinity; }
    int32_t GetPostInfinity() const { return m_PostInfinity; }

    int32_t GetRotationOrder() const { return m_RotationOrder; }
    void SetRotationOrder(int32_t order) { m_RotationOrder = order; }

    void InvalidateCache()
    {
        m_EvaluationCache.Invalidate();
        m_ClampCache.Invalidate();
    }

    const Cache& GetEvaluationCache() const { return m_EvaluationCache; }
    const Cache& GetClampedEvaluationCache() const { return m_ClampCache; }

    // The segment (lhs, rhs) with keys[lhs].time <= t <= keys[rhs].time, searched from the hint.
    void FindSamplingSegment(int hint, float t, int& lhs, int& rhs) const;
    // Index of the left key of the segment strictly containing t; −1 at or beyond the range ends.
    int FindSegmentStrict(float t) const;

    // The uncached value of segment (lhs, rhs) at curve time t (which lies inside it).
    T InterpolateSegment(int lhs, int rhs, float t) const;
    // Fills cache with the cubic of segment (lhs, rhs) shifted by timeOffset.
    void ComputeSegmentCache(Cache& cache, int lhs, int rhs, float timeOffset) const;

    static const char* GetTypeString() { return "AnimationCurve"; }
    static constexpr int kSerializeVersion = 2;

    // Field names and order of the serialized curve. The transfer offers SetVersion(int),
    // Transfer(field, name, metaFlags) and IsReading(); a read curve drops its caches.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(kSerializeVersion);
        transfer.Transfer(m_Curve, "m_Curve", 0u);
        transfer.Transfer(m_PreInfinity, "m_PreInfinity", 0u);
        transfer.Transfer(m_PostInfinity, "m_PostInfinity", 0u);
        transfer.Transfer(m_RotationOrder, "m_RotationOrder", 0u);
        if (transfer.IsReading())
            InvalidateCache();
    }

private:
    T EvaluateSlow(float t, Cache& cache) const;
    T EvaluateClampedSlow(float t, Cache& cache) const;
    T EvaluateUncached(float t) const;
    void FillConstantCache(Cache& cache, float start, float end, const T& value) const;
    static CurveWrap StoredWrap(int32_t stored);

    mutable Cache m_EvaluationCache;
    mutable Cache m_ClampCache;
    KeyframeContainer m_Curve;
    int32_t m_PreInfinity;
    int32_t m_PostInfinity;
    int32_t m_RotationOrder;
};

typedef AnimationCurveTpl<float> AnimationCurve;
typedef AnimationCurveTpl<Vector3f> AnimationCurveVec3;
typedef AnimationCurveTpl<Quaternionf> AnimationCurveQuat;

extern template class AnimationCurveTpl<float>;
extern template class AnimationCurveTpl<Vector3f>;
extern template class AnimationCurveTpl<Quaternionf>;

template<class T>
inline bool IsValidCurve(const AnimationCurveTpl<T>& curve)
{
    return curve.IsValid();
}

// Same keys (every field but tangentMode, compared exactly), wrap modes and rotation order. The
// same object is equal to itself; a missing curve equals nothing.
template<class T>
bool CurvesEqual(const AnimationCurveTpl<T>* a, const AnimationCurveTpl<T>* b);
template<class T>
inline bool CurvesEqual(const AnimationCurveTpl<T>& a, const AnimationCurveTpl<T>& b)
{
    return CurvesEqual(&a, &b);
}

// The parameter v in [0, 1] at which the Bezier time polynomial with inner control points a and b
// reaches u (closed form, no iteration).
float SolveBezierParameter(float u, float a, float b);

// One component of a weighted segment at normalized time u; m1 and m2 are slopes already scaled by
// the segment length.
float EvaluateBezierSegment(float u, float p0, float m1, float w1, float p1, float m2, float w2);
