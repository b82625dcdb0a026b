#include "Runtime/Math/PolynomialCurve.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Math/AnimationCurveUtility.h"

namespace
{
// The factors that turn cubic coefficients into those of their integral divided by t.
const Vector4f kIntegrationScale(0.25F, 0.33333334F, 0.5F, 1.0F);

Vector4f ScaleComponents(const Vector4f& v, const Vector4f& s)
{
    return Vector4f(v.x * s.x, v.y * s.y, v.z * s.z, v.w * s.w);
}

bool IsLoopingScriptWrap(int scriptCode)
{
    return scriptCode == 2 || scriptCode == 4;
}
} // namespace

PolynomialValidity PolynomialCurve::IsValidPolynomialCurve(const AnimationCurve& curve)
{
    const int n = curve.GetKeyCount();
    if (n == 0)
        return kPolynomialValid;

    int segments = n - 1;
    if (curve.GetKeys().front().time != 0.0F)
    {
        if (IsLoopingScriptWrap(curve.GetPreWrapMode()))
            return kPolynomialInvalidPreWrapMode;
        segments = n;
    }
    if (curve.GetKeys().back().time != 1.0F)
    {
        if (IsLoopingScriptWrap(curve.GetPostWrapMode()))
            return kPolynomialInvalidPostWrapMode;
        ++segments;
    }
    return segments <= kMaxNumSegments ? kPolynomialValid : kPolynomialTooManySegments;
}

bool IsValidOptimizedPolynomialCurve(const AnimationCurve& curve)
{
    const int n = curve.GetKeyCount();
    if (n > 3 || HasWeightedKeys(curve))
        return false;
    if (n <= 1)
        return true;
    return std::fabs(curve.GetKeys().front().time) <= 0.0001F &&
           std::fabs(curve.GetKeys().back().time - 1.0F) <= 0.0001F;
}

void PolynomialCurve::CalculateIntegrationCache()
{
    // A count beyond the arrays (from corrupt data) must not walk past them.
    const int count = std::min<int32_t>(segmentCount, kMaxNumSegments);
    integrationCache[0] = 0.0F;
    float segmentStart = 0.0F;
    for (int k = 1; k < count; ++k)
    {
        const Vector4f c = ScaleComponents(segments[k - 1], kIntegrationScale);
        const float length = times[k - 1] - segmentStart;
        integrationCache[k] = integrationCache[k - 1] + (((c.x * length + c.y) * length + c.z) * length + c.w) * length;
        segmentStart = times[k - 1];
    }
}

void PolynomialCurve::Integrate()
{
    CalculateIntegrationCache();
    const int count = std::min<int32_t>(segmentCount, kMaxNumSegments);
    for (int k = 0; k < count; ++k)
        segments[k] = ScaleComponents(segments[k], kIntegrationScale);
}

void OptimizedPolynomialCurve::Integrate()
{
    for (Vector4f& segment : segments)
        segment = ScaleComponents(segment, kIntegrationScale);
}
