#include "Runtime/Math/Simd/Rotation.h"

#include <cmath>

#include "Runtime/Logging/LogAssert.h"

namespace math
{
namespace
{
// Lane of each axis applied first, middle and last, per order.
struct OrderAxes
{
    int first, middle, last;
};
const OrderAxes kOrderAxes[6] = {
    {0, 1, 2}, // XYZ
    {0, 2, 1}, // XZY
    {1, 2, 0}, // YZX
    {1, 0, 2}, // YXZ
    {2, 0, 1}, // ZXY
    {2, 1, 0}, // ZYX
};

inline bool IsValidOrder(int order)
{
    return static_cast<unsigned>(order) < 6U;
}

// Lanes (first, middle, last) of an Euler triple in x, y, z order.
float4 PermuteToApplication(float4 e, int order)
{
    const OrderAxes& a = kOrderAxes[order];
    return float4(e[a.first], e[a.middle], e[a.last], e.w());
}

float4 PermuteFromApplication(float4 e, int order)
{
    const OrderAxes& a = kOrderAxes[order];
    float lanes[4] = {0.0F, 0.0F, 0.0F, e.w()};
    lanes[a.first] = e.x();
    lanes[a.middle] = e.y();
    lanes[a.last] = e.z();
    return float4(lanes[0], lanes[1], lanes[2], lanes[3]);
}
} // namespace

float4 quatToEuler(float4 q, int order)
{
    if (!IsValidOrder(order))
    {
        AssertString("invalid rotationOrder");
        return float4(0.0F);
    }

    const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
    const float xx = x * x, yy = y * y, zz = z * z, ww = w * w;

    // Per order: the arc-tangent arguments of the first and last angles in the normal case, the
    // middle term s with its sign, and the arguments of the first angle in gimbal lock (where
    // the last-applied angle is zeroed and the first absorbs the rotation).
    float s = 0.0F, middleSign = 1.0F;
    float fy = 0.0F, fx = 0.0F, ly = 0.0F, lx = 0.0F, gy = 0.0F, gx = 0.0F;
    switch (order)
    {
    case 0: // XYZ
        s = x * z - y * w, middleSign = -1.0F;
        fy = 2.0F * (y * z + x * w), fx = ww - xx - yy + zz;
        ly = 2.0F * (x * y + z * w), lx = ww + xx - yy - zz;
        gy = 2.0F * (w * x - y * z), gx = ww - xx + yy - zz;
        break;
    case 1: // XZY
        s = x * y + z * w, middleSign = 1.0F;
        fy = 2.0F * (x * w - y * z), fx = ww - xx + yy - zz;
        ly = 2.0F * (y * w - x * z), lx = ww + xx - yy - zz;
        gy = 2.0F * (y * z + w * x), gx = ww - xx - yy + zz;
        break;
    case 2: // YZX
        s = x * y - z * w, middleSign = -1.0F;
        fy = 2.0F * (y * w + x * z), fx = ww + xx - yy - zz;
        ly = 2.0F * (y * z + x * w), lx = ww - xx + yy - zz;
        gy = 2.0F * (w * y - x * z), gx = ww - xx - yy + zz;
        break;
    case 3: // YXZ
        s = y * z + x * w, middleSign = 1.0F;
        fy = 2.0F * (y * w - x * z), fx = ww - xx - yy + zz;
        ly = 2.0F * (z * w - x * y), lx = ww - xx + yy - zz;
        gy = 2.0F * (x * z + w * y), gx = ww + xx - yy - zz;
        break;
    case 4: // ZXY
        s = y * z - x * w, middleSign = -1.0F;
        fy = 2.0F * (z * w + x * y), fx = ww - xx + yy - zz;
        ly = 2.0F * (y * w + x * z), lx = ww - xx - yy + zz;
        gy = 2.0F * (w * z - x * y), gx = ww + xx - yy - zz;
        break;
    default: // ZYX
        s = y * w + x * z, middleSign = 1.0F;
        fy = 2.0F * (z * w - x * y), fx = ww + xx - yy - zz;
        ly = 2.0F * (x * w - y * z), lx = ww - xx - yy + zz;
        gy = 2.0F * (x * y + w * z), gx = ww - xx + yy - zz;
        break;
    }

    const float s2 = 2.0F * s;
    const bool gimbal = !(s2 * s2 < 0.99999595F);

    // Lanes: first, last; the middle angle comes from the arc sine.
    const float4 num = gimbal ? float4(gy, 0.0F, 0.0F, 0.0F) : float4(fy, 0.0F, ly, 0.0F);
    const float4 den = gimbal ? float4(gx, 1.0F, 1.0F, 1.0F) : float4(fx, 1.0F, lx, 1.0F);
    const float4 angles = atan2(num, den);
    const float4 middle = asin(clamp(float4(s2), float4(-1.0F), float4(1.0F))) * middleSign;

    const float4 applied(angles.x(), middle.x(), gimbal ? 0.0F : angles.z(), 0.0F);
    return PermuteFromApplication(applied, order);
}

float4 eulerToQuat(float4 euler, int order)
{
    const float4 half = euler * 0.5F;
    const float4 s = sin(half);
    const float4 c = cos(half);
    const float4 qX(s.x(), 0.0F, 0.0F, c.x());
    const float4 qY(0.0F, s.y(), 0.0F, c.y());
    const float4 qZ(0.0F, 0.0F, s.z(), c.z());
    switch (order)
    {
    case 0:
        return quatMul(quatMul(qZ, qY), qX);
    case 1:
        return quatMul(quatMul(qY, qZ), qX);
    case 2:
        return quatMul(quatMul(qX, qZ), qY);
    case 3:
        return quatMul(quatMul(qZ, qX), qY);
    case 4:
        return quatMul(quatMul(qY, qX), qZ);
    case 5:
        return quatMul(quatMul(qX, qY), qZ);
    default:
        AssertString("invalid rotationOrder");
        return float4(0.0F, 0.0F, 0.0F, 1.0F);
    }
}

float4 nearestEquivalentEuler(float4 euler, float4 hint, int order)
{
    const float4 turn(360.0F);
    const float4 g = euler + turn * round((hint - euler) / turn);

    float4 alternative;
    if (IsValidOrder(order))
    {
        const float4 e = PermuteToApplication(euler, order);
        const float4 alt(e.x() + 180.0F, -(e.y() + 180.0F), e.z() + 180.0F, e.w());
        alternative = PermuteFromApplication(alt, order);
    }
    else
    {
        AssertString("invalid rotationOrder");
        alternative = float4(euler.x() + 180.0F, -(euler.y() + 180.0F), euler.z() + 180.0F, euler.w());
        AssertString("invalid rotationOrder");
    }
    const float4 o = alternative + turn * round((hint - alternative) / turn);

    const float dg = dot3(g - hint, g - hint);
    const float dO = dot3(o - hint, o - hint);
    return dg < dO ? g : o;
}

float4 quatToEulerNearHint(float4 q, float4 hint, int order)
{
    float4 e = quatToEuler(q, order) * 57.29578F;
    e = round(e / float4(0.001F)) * 0.001F;

    const float4 hintQuat = eulerToQuat(hint * 0.017453292F, order);
    const float4 relative = normalize4(quatMul(quatConj(hintQuat), q));
    const float vectorLength = std::sqrt(dot3(relative, relative));
    const float4 angle = atan(float4(vectorLength / std::fabs(relative.w()))) * (2.0F * 57.29578F);
    if (angle.x() < 0.001F)
        return hint;
    return nearestEquivalentEuler(e, hint, order);
}

float4 tanHalfAngle(float angle)
{
    const float kTwoPI = 2.0F * kPIf;
    const float4 x(angle);
    const float4 t = abs(x) + float4(kPIf);
    float4 a = t - float4(kTwoPI) * trunc(t / float4(kTwoPI)) - float4(kPIf);
    a = chgsign(a, x);
    const float4 halfAngle = clamp(a * 0.5F, float4(-1.5707954F), float4(1.5707954F));
    const float4 s = sin(halfAngle);
    const float4 c = cos(halfAngle);
    return float4((s / c).x(), s.x(), s.x(), c.x());
}

float4 quatFromBasis(float4 c0, float4 c1, float4 c2)
{
    const float m00 = c0.x(), m10 = c0.y(), m20 = c0.z();
    const float m01 = c1.x(), m11 = c1.y(), m21 = c1.z();
    const float m02 = c2.x(), m12 = c2.y(), m22 = c2.z();

    float4 q;
    if (m00 >= 0.0F)
    {
        if (m11 + m22 >= 0.0F)
            q = float4(m21 - m12, m02 - m20, m10 - m01, 1.0F + m00 + m11 + m22);
        else
            q = float4(1.0F + m00 - m11 - m22, m10 + m01, m02 + m20, m21 - m12);
    }
    else
    {
        if (m11 - m22 >= 0.0F)
            q = float4(m10 + m01, 1.0F - m00 + m11 - m22, m21 + m12, m02 - m20);
        else
            q = float4(m02 + m20, m21 + m12, 1.0F - m00 - m11 + m22, m10 - m01);
    }
    return normalize4(q);
}
} // namespace math
