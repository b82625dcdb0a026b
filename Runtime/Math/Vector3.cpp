#include "Runtime/Math/Vector3.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix3x3.h"

std::ostream& operator<<(std::ostream& stream, const Vector3f& v)
{
    char buffer[3 * 64 + 32];
    std::snprintf(buffer, sizeof(buffer), "{x: %ff, y: %ff, z: %ff}", v.x, v.y, v.z);
    return stream << buffer;
}

namespace
{
Vector3f NormalizeRobustImpl(const Vector3f& a, float& invOriginalLength, float eps)
{
    Vector3f c(std::fabs(a.x) > eps ? a.x : 0.0F, std::fabs(a.y) > eps ? a.y : 0.0F, std::fabs(a.z) > eps ? a.z : 0.0F);
    const float ax = std::fabs(c.x), ay = std::fabs(c.y), az = std::fabs(c.z);

    int largest;
    if (ax >= ay && ax >= az)
        largest = 0;
    else if (ay >= az)
        largest = 1;
    else
        largest = 2;

    const float m = std::fabs(c[largest]);
    if (largest == 0 && m <= 0.0F)
    {
        invOriginalLength = 0.0F;
        return Vector3f(0.0F, 1.0F, 0.0F);
    }

    // Dividing by the largest component first keeps the squares in range.
    const int other1 = (largest + 1) % 3;
    const int other2 = (largest + 2) % 3;
    const float p = c[other1] / m;
    const float q = c[other2] / m;
    const float r = 1.0F / std::sqrt(1.0F + p * p + q * q);

    Vector3f n;
    n[largest] = c[largest] < 0.0F ? -r : r;
    n[other1] = r * p;
    n[other2] = r * q;
    invOriginalLength = r / m;
    return n;
}
} // namespace

Vector3f NormalizeRobust(const Vector3f& a, float eps)
{
    float invOriginalLength;
    return NormalizeRobustImpl(a, invOriginalLength, eps);
}

Vector3f NormalizeRobust(const Vector3f& a, float& invOriginalLength, float eps)
{
    const Vector3f n = NormalizeRobustImpl(a, invOriginalLength, eps);
    Assert(n == n);
    Assert(invOriginalLength == invOriginalLength);
    Assert(IsNormalized(n));
    return n;
}

Vector3f PerpendicularUnitVector(const Vector3f& n)
{
    if (std::fabs(n.z) > 0.70710677F)
    {
        const float k = 1.0F / std::sqrt(n.y * n.y + n.z * n.z);
        return Vector3f(0.0F, -n.z * k, n.y * k);
    }
    const float k = 1.0F / std::sqrt(n.x * n.x + n.y * n.y);
    return Vector3f(-n.y * k, n.x * k, 0.0F);
}

namespace
{
void OrthoNormalizeFirst(Vector3f& u)
{
    const float mag = Magnitude(u);
    if (mag > Vector3f::epsilon)
        u /= mag;
    else
        u = Vector3f(1.0F, 0.0F, 0.0F);
}
} // namespace

void OrthoNormalize(Vector3f* inU, Vector3f* inV)
{
    Vector3f& u = *inU;
    Vector3f& v = *inV;
    OrthoNormalizeFirst(u);
    v -= u * Dot(u, v);
    const float mag = Magnitude(v);
    if (mag < Vector3f::epsilon)
        v = PerpendicularUnitVector(u);
    else
        v /= mag;
}

void OrthoNormalize(Vector3f* inU, Vector3f* inV, Vector3f* inW)
{
    Vector3f& u = *inU;
    Vector3f& v = *inV;
    Vector3f& w = *inW;
    OrthoNormalizeFirst(u);

    v -= u * Dot(u, v);
    float mag = Magnitude(v);
    if (mag > Vector3f::epsilon)
        v /= mag;
    else
        v = PerpendicularUnitVector(u);

    // Both projections are taken from the original w and subtracted one after the other.
    w = w - u * Dot(u, w) - v * Dot(v, w);
    mag = Magnitude(w);
    if (mag > Vector3f::epsilon)
        w /= mag;
    else
        w = Cross(u, v);
}

Vector3f StepTowards(const Vector3f& current, const Vector3f& target, float maxDistanceDelta)
{
    const Vector3f delta = target - current;
    const float sqrDelta = SqrMagnitude(delta);
    if (sqrDelta > maxDistanceDelta * maxDistanceDelta)
    {
        const float length = std::sqrt(sqrDelta);
        if (length > Vector3f::epsilon)
            return current + delta / length * maxDistanceDelta;
        return current;
    }
    return target;
}

Vector3f RotateTowards(const Vector3f& current, const Vector3f& target, float maxRadiansDelta, float maxMagnitudeDelta)
{
    const float currentMag = Magnitude(current);
    const float targetMag = Magnitude(target);
    if (!(currentMag > Vector3f::epsilon) || !(targetMag > Vector3f::epsilon))
        return StepTowards(current, target, maxMagnitudeDelta);

    const Vector3f currentNorm = current / currentMag;
    const Vector3f targetNorm = target / targetMag;
    const float dot = Dot(currentNorm, targetNorm);
    if (dot > 0.99999F)
        return StepTowards(current, target, maxMagnitudeDelta);

    const float delta = targetMag - currentMag;
    const float newMag = delta > 0.0F ? currentMag + std::min(maxMagnitudeDelta, delta)
                                      : currentMag - std::min(maxMagnitudeDelta, -delta);

    Matrix3x3f m;
    if (dot < -0.99999F)
    {
        // Opposite directions: any perpendicular axis, turned by the full step.
        m.SetAxisAngle(PerpendicularUnitVector(currentNorm), maxRadiansDelta);
    }
    else
    {
        const float angle = std::acos(dot);
        const Vector3f axis = Normalize(Cross(currentNorm, targetNorm));
        m.SetAxisAngle(axis, std::min(maxRadiansDelta, angle));
    }
    return m.MultiplyVector3(currentNorm) * newMag;
}

Vector3f Slerp(const Vector3f& from, const Vector3f& to, float t)
{
    const float lhsMag = Magnitude(from);
    const float rhsMag = Magnitude(to);
    if (lhsMag < Vector3f::epsilon || rhsMag < Vector3f::epsilon)
        return from * (1.0F - t) + to * t;

    const float cosom = Dot(from, to) / (lhsMag * rhsMag);
    if (cosom > 0.99999F)
        return from * (1.0F - t) + to * t;

    const Vector3f lhsNorm = from / lhsMag;
    const float length = lhsMag * (1.0F - t) + rhsMag * t;

    Matrix3x3f m;
    if (cosom < -0.99999F)
    {
        Vector3f axis;
        if (std::fabs(lhsNorm.z) > 0.70710677F)
            axis = Vector3f(0.0F, -lhsNorm.z, lhsNorm.y) *
                   (1.0F / std::sqrt(lhsNorm.y * lhsNorm.y + lhsNorm.z * lhsNorm.z));
        else
            axis = Vector3f(-lhsNorm.y, lhsNorm.x, 0.0F) *
                   (1.0F / std::sqrt(lhsNorm.x * lhsNorm.x + lhsNorm.y * lhsNorm.y));
        m.SetAxisAngle(axis, t * kPI);
    }
    else
    {
        const Vector3f axis = Normalize(Cross(from, to));
        m.SetAxisAngle(axis, std::acos(cosom) * t);
    }
    return m.MultiplyVector3(lhsNorm) * length;
}
