#pragma once
// Tools that act on whole curves: tangent rules of the editor and importers, key-set edits that
// keep a curve's shape, and conversions between Euler and quaternion rotation curves.

#include "Runtime/Math/AnimationCurve.h"

// ---------------------------------------------------------------------------------------------
// Tangents. Slopes are written to inSlope and outSlope together so the curve stays smooth through
// the key. Vector and quaternion curves follow every rule per component.

// Secant slopes on one segment: first.outSlope = second.inSlope = value difference / time
// difference (0 when the keys share a time).
void SetLinearSegmentTangents(Keyframe& first, Keyframe& second);
void SetLinearSegmentTangents(KeyframeQuat& first, KeyframeQuat& second);
// Secant slopes on segment (key, key + 1); the caches are left to the caller.
void SetLinearTangents(AnimationCurve& curve, int key);
void SetAllLinearTangents(AnimationCurve& curve);

// Smooth slope through a key; bias 0 averages the two neighbouring secants, a positive bias
// favours the incoming one.
template<class T>
void SmoothKeyTangents(AnimationCurveTpl<T>& curve, int key, float bias);
template<class T>
void SmoothAllKeyTangents(AnimationCurveTpl<T>& curve);
// Smooth slope that never overshoots its neighbours; end keys and extrema get slope 0.
void ClampedSmoothKeyTangents(AnimationCurve& curve, int key, float bias);
// Smooth slope across the seam of a looping curve, for the first or the last key.
template<class T>
void SmoothLoopKeyTangents(AnimationCurveTpl<T>& curve, int key, float bias);
// The Hermite tangents of segment (first, second) that pass through value1 at normalized time u1
// and value2 at u2; both slopes become 0 where no such tangents exist.
void FitSegmentTangents(Keyframe& first, Keyframe& second, float u1, float u2, float value1, float value2);

// At least two keys, and a key with a weighted tangent.
template<class T>
bool HasWeightedKeys(const AnimationCurveTpl<T>& curve);
// Index of the key nearest to time (a tie goes to the earlier key); −1 without keys.
template<class T>
int FindNearestKeyIndex(const AnimationCurveTpl<T>& curve, float time);

// ---------------------------------------------------------------------------------------------
// Key-set edits that keep the shape of the curve.

// A key at time x on the Hermite segment (lhs, rhs) with the segment's value and slope there.
template<class T>
KeyframeTpl<T> SplitHermiteSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float x);
// A key at time x on the weighted segment (lhs, rhs), and the two end keys with the weights that
// keep the two halves on the original shape.
template<class T>
void SplitWeightedSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float x, KeyframeTpl<T>& newKey,
                          KeyframeTpl<T>& newLhs, KeyframeTpl<T>& newRhs);

// One component of a weighted segment split at normalized time u (de Casteljau).
struct BezierSubdivision
{
    float value;
    float slope; // in value per normalized time of the original segment
    float inWeight;
    float outWeight;
    float lhsOutWeight;
    float rhsInWeight;
};
BezierSubdivision SubdivideBezier(float u, float p0, float m1, float w1, float p1, float m2, float w2);

// Left key index of the segment around time, searched from the cache's segment index.
template<class T>
int FindSegmentWithHint(const AnimationCurveTpl<T>& curve, const SegmentCacheTpl<T>* cache, float time);

// Inserts a key at time without changing the curve's shape, by splitting the segment around it;
// −1 when a key lies within 0.000002 of that time. Resets the given cache.
template<class T>
int InsertKeyKeepingShape(AnimationCurveTpl<T>& curve, float time, SegmentCacheTpl<T>* cache = nullptr);

// Cuts [start, end] out of source into destination, shifted to begin at start; false (destination
// untouched) when source is not valid or the span is 0.001 or shorter.
template<class T>
bool ClipCurve(const AnimationCurveTpl<T>& source, AnimationCurveTpl<T>& destination, float start, float end);

// Merges a float curve into component `component` of a vector or quaternion curve; the other
// components of keys it creates take defaultValue.
template<class T>
void CombineCurveComponent(const AnimationCurve& source, int component, AnimationCurveTpl<T>& destination,
                           const T& defaultValue);

// Replaces weighted segments of source by keys sampled sampleRate times per unit time; false (and
// destination untouched) when nothing is weighted.
template<class T>
bool BakeWeightedSegments(const AnimationCurveTpl<T>& source, AnimationCurveTpl<T>& destination, float sampleRate);

// Adds a key at endTime repeating the first key and smooths the seam.
template<class T>
void CloseCurveLoop(AnimationCurveTpl<T>& curve, float endTime);

// ---------------------------------------------------------------------------------------------
// Rotation curves: Euler triples in degrees (what users edit) and quaternion curves (what the
// animation system samples).

Quaternionf EvaluateEulerCurvesAsQuaternion(const AnimationCurve& x, const AnimationCurve& y, const AnimationCurve& z,
                                            float time);
void EulerCurvesToQuaternionCurve(const AnimationCurve& x, const AnimationCurve& y, const AnimationCurve& z,
                                  AnimationCurveQuat& destination);
void QuaternionCurveToEulerCurves(const AnimationCurveQuat& source, AnimationCurve& x, AnimationCurve& y,
                                  AnimationCurve& z);
void SplitQuaternionCurve(const AnimationCurveQuat& source, AnimationCurve& x, AnimationCurve& y, AnimationCurve& z,
                          AnimationCurve& w);
void SplitVector3Curve(const AnimationCurveVec3& source, AnimationCurve& x, AnimationCurve& y, AnimationCurve& z);

// Keep neighbouring quaternion keys on one hemisphere so interpolation takes the short way.
void AlignQuaternionCurveAndSmooth(AnimationCurveQuat& curve);
void AlignQuaternionCurvePreserveSlopes(AnimationCurveQuat& curve);
void AlignLastQuaternionKey(AnimationCurveQuat& curve);
void AlignQuaternionComponentCurves(AnimationCurve* x, AnimationCurve* y, AnimationCurve* z, AnimationCurve* w);
