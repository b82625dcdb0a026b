#pragma once
// Compact piecewise-cubic form of a float curve over normalized time 0..1, whose values,
// integrals and double integrals have closed forms; here are the checks that decide whether a curve
// can take that form and the integration of the coefficients.

#include <cstdint>

#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Vector4.h"

enum PolynomialValidity : int32_t
{
    kPolynomialValid = 0,
    kPolynomialInvalidPreWrapMode = 1,
    kPolynomialInvalidPostWrapMode = 2,
    kPolynomialTooManySegments = 3,
};

struct PolynomialCurve
{
    static constexpr int kMaxNumSegments = 8;

    // Per segment (a, b, c, d) of a·t³ + b·t² + c·t + d, t measured from the segment's start.
    Vector4f segments[kMaxNumSegments];
    // Integral of the curve from 0 up to the start of each segment.
    float integrationCache[kMaxNumSegments];
    // The same for the double integral.
    float doubleIntegrationCache[kMaxNumSegments];
    // End time of each segment; segment k starts where segment k − 1 ends (segment 0 at 0).
    float times[kMaxNumSegments];
    int32_t segmentCount;

    static PolynomialValidity IsValidPolynomialCurve(const AnimationCurve& curve);

    void CalculateIntegrationCache();
    // Turns the coefficients into those of the integral: the integral at local time t within
    // segment k is integrationCache[k] + t·(((a·t + b)·t + c)·t + d).
    void Integrate();
};

// The two-segment form used when a curve has at most three keys spanning 0..1.
struct OptimizedPolynomialCurve
{
    Vector4f segments[2];

    void Integrate();
};

bool IsValidOptimizedPolynomialCurve(const AnimationCurve& curve);
