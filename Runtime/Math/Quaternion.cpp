#include "Runtime/Math/Quaternion.h"

#include <algorithm>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"

namespace
{
// The three angle functions from which every Euler angle is produced.
inline float AtanForm(float a, float b)
{
    return std::atan2(a, b);
}

inline float AsinForm(float a, float b)
{
    return a * std::asin(Clamp(b, -1.0F, 1.0F));
}

// The gimbal formula: the last-applied angle absorbs the whole remaining rotation.
inline float GimbalAngle(float P, float Q, float R, float S)
{
    return std::atan2(P * Q + R * S, R * Q - P * S);
}

void FillQuaternionMatrix(const Quaternionf& q, float* m, int stride)
{
    // Each product is one component times the doubled other one.
    float x2 = q.x * 2.0F;
    float y2 = q.y * 2.0F;
    float z2 = q.z * 2.0F;
    float xx = q.x * x2;
    float yy = q.y * y2;
    float zz = q.z * z2;
    float xy = q.x * y2;
    float xz = q.x * z2;
    float yz = q.y * z2;
    float wx = q.w * x2;
    float wy = q.w * y2;
    float wz = q.w * z2;

    m[0 * stride + 0] = 1.0F - (yy + zz);
    m[0 * stride + 1] = xy + wz;
    m[0 * stride + 2] = xz - wy;

    m[1 * stride + 0] = xy - wz;
    m[1 * stride + 1] = 1.0F - (xx + zz);
    m[1 * stride + 2] = yz + wx;

    m[2 * stride + 0] = xz + wy;
    m[2 * stride + 1] = yz - wx;
    m[2 * stride + 2] = 1.0F - (xx + yy);
}

void ReportInvalidQuaternionForMatrix(const Quaternionf& q)
{
    float l = SqrMagnitude(q);
    AssertFormatMsg(std::fabs(l - 1.0F) <= 0.00001F,
                    "Quaternion To Matrix conversion failed because input Quaternion is invalid {%f, %f, %f, %f} l=%f",
                    q.x, q.y, q.z, q.w, l);
}

void MatrixToQuaternionUpper3x3(const Matrix3x3f& kRot, Quaternionf& q)
{
    float det = GetDeterminant(kRot);
    Assert(CompareApproximately(det, 1.0F, .005f));

    float fTrace = kRot.Get(0, 0) + kRot.Get(1, 1) + kRot.Get(2, 2);
    if (fTrace > 0.0F)
    {
        float fRoot = std::sqrt(fTrace + 1.0F);
        q.w = 0.5F * fRoot;
        fRoot = 0.5F / fRoot;
        q.x = (kRot.Get(2, 1) - kRot.Get(1, 2)) * fRoot;
        q.y = (kRot.Get(0, 2) - kRot.Get(2, 0)) * fRoot;
        q.z = (kRot.Get(1, 0) - kRot.Get(0, 1)) * fRoot;
    }
    else
    {
        static const int s_iNext[3] = {1, 2, 0};
        int i = 0;
        if (kRot.Get(1, 1) > kRot.Get(0, 0))
            i = 1;
        if (kRot.Get(2, 2) > kRot.Get(i, i))
            i = 2;
        int j = s_iNext[i];
        int k = s_iNext[j];

        float fRoot = std::sqrt(kRot.Get(i, i) - kRot.Get(j, j) - kRot.Get(k, k) + 1.0F);
        float* apkQuat[3] = {&q.x, &q.y, &q.z};
        Assert(fRoot >= Vector3f::epsilon);
        *apkQuat[i] = 0.5F * fRoot;
        fRoot = 0.5F / fRoot;
        q.w = (kRot.Get(k, j) - kRot.Get(j, k)) * fRoot;
        *apkQuat[j] = (kRot.Get(j, i) + kRot.Get(i, j)) * fRoot;
        *apkQuat[k] = (kRot.Get(k, i) + kRot.Get(i, k)) * fRoot;
    }
    q = Normalize(q);
}
} // namespace

void EulerToQuaternion(const Vector3f& euler, RotationOrder order, Quaternionf& result)
{
    float cx = std::cos(euler.x * 0.5F);
    float sx = std::sin(euler.x * 0.5F);
    float cy = std::cos(euler.y * 0.5F);
    float sy = std::sin(euler.y * 0.5F);
    float cz = std::cos(euler.z * 0.5F);
    float sz = std::sin(euler.z * 0.5F);

    Quaternionf qX(sx, 0.0F, 0.0F, cx);
    Quaternionf qY(0.0F, sy, 0.0F, cy);
    Quaternionf qZ(0.0F, 0.0F, sz, cz);

    switch (order)
    {
    case kOrderXYZ:
        result = (qZ * qY) * qX;
        break;
    case kOrderXZY:
        result = (qY * qZ) * qX;
        break;
    case kOrderYZX:
        result = (qX * qZ) * qY;
        break;
    case kOrderYXZ:
        result = (qZ * qX) * qY;
        break;
    case kOrderZXY:
        result = (qY * qX) * qZ;
        break;
    case kOrderZYX:
        result = (qX * qY) * qZ;
        break;
    default:
        return;
    }
    Assert(CompareApproximately(SqrMagnitude(result), 1.0F));
}

Quaternionf EulerToQuaternion(const Vector3f& euler, RotationOrder order)
{
    Quaternionf result = Quaternionf::identity();
    EulerToQuaternion(euler, order, result);
    return result;
}

Vector3f QuaternionToEuler(const Quaternionf& q, RotationOrder order)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    AssertMsg(std::fabs(x * x + y * y + z * z + w * w - 1.0F) < 0.00001F,
              "QuaternionToEuler: Input quaternion was not normalized");

    const float xx = x * x, yy = y * y, zz = z * z, ww = w * w;
    // The gimbal threshold, the single-precision value 0.4999989867.
    const float kGimbal = 0.499999F;

    Vector3f rot(0.0F, 0.0F, 0.0F);
    switch (order)
    {
    case kOrderXYZ:
    {
        float s = x * z - y * w;
        rot.y = AsinForm(-1.0F, 2.0F * s);
        if (std::fabs(s) < kGimbal)
        {
            rot.x = AtanForm(2.0F * (y * z + x * w), ww - xx - yy + zz);
            rot.z = AtanForm(2.0F * (x * y + z * w), ww + xx - yy - zz);
        }
        else
        {
            rot.x = 0.0F;
            rot.z = GimbalAngle(y * w + x * z, y * z + x * w, x * w - y * z, x * z - y * w);
        }
        break;
    }
    case kOrderXZY:
    {
        float s = x * y + z * w;
        rot.z = AsinForm(1.0F, 2.0F * s);
        if (std::fabs(s) < kGimbal)
        {
            rot.x = AtanForm(2.0F * (x * w - y * z), ww - xx + yy - zz);
            rot.y = AtanForm(2.0F * (y * w - x * z), ww + xx - yy - zz);
        }
        else
        {
            rot.x = 0.0F;
            rot.y = GimbalAngle(x * y - z * w, x * w - y * z, y * z + x * w, z * w + x * y);
        }
        break;
    }
    case kOrderYZX:
    {
        float s = x * y - z * w;
        rot.z = AsinForm(-1.0F, 2.0F * s);
        if (std::fabs(s) < kGimbal)
        {
            rot.y = AtanForm(2.0F * (y * w + x * z), ww + xx - yy - zz);
            rot.x = AtanForm(2.0F * (y * z + x * w), ww - xx + yy - zz);
        }
        else
        {
            rot.y = 0.0F;
            rot.x = GimbalAngle(z * w + x * y, y * w + x * z, y * w - x * z, x * y - z * w);
        }
        break;
    }
    case kOrderYXZ:
    {
        float s = y * z + x * w;
        rot.x = AsinForm(1.0F, 2.0F * s);
        if (std::fabs(s) < kGimbal)
        {
            rot.y = AtanForm(2.0F * (y * w - x * z), ww - xx - yy + zz);
            rot.z = AtanForm(2.0F * (z * w - x * y), ww - xx + yy - zz);
        }
        else
        {
            rot.y = 0.0F;
            rot.z = GimbalAngle(y * z - x * w, y * w - x * z, y * w + x * z, y * z + x * w);
        }
        break;
    }
    case kOrderZXY:
    {
        float s = y * z - x * w;
        rot.x = AsinForm(-1.0F, 2.0F * s);
        if (std::fabs(s) < kGimbal)
        {
            rot.z = AtanForm(2.0F * (z * w + x * y), ww - xx + yy - zz);
            rot.y = AtanForm(2.0F * (y * w + x * z), ww - xx - yy + zz);
        }
        else
        {
            rot.z = 0.0F;
            rot.y = GimbalAngle(x * y - z * w, x * w - y * z, y * z + x * w, z * w + x * y);
        }
        break;
    }
    case kOrderZYX:
    {
        float s = y * w + x * z;
        rot.y = AsinForm(1.0F, 2.0F * s);
        if (std::fabs(s) < kGimbal)
        {
            rot.z = AtanForm(2.0F * (z * w - x * y), ww + xx - yy - zz);
            rot.x = AtanForm(2.0F * (x * w - y * z), ww - xx - yy + zz);
        }
        else
        {
            rot.z = 0.0F;
            rot.x = GimbalAngle(x * z - y * w, z * w - x * y, z * w + x * y, y * w + x * z);
        }
        break;
    }
    default:
        return Vector3f(0.0F, 0.0F, 0.0F);
    }

    Assert(IsFinite(rot));
    return rot;
}

void QuaternionToMatrix(const Quaternionf& q, Matrix3x3f& m)
{
    ReportInvalidQuaternionForMatrix(q);
    FillQuaternionMatrix(q, m.m_Data, 3);
}

void QuaternionToMatrix(const Quaternionf& q, Matrix4x4f& m)
{
    ReportInvalidQuaternionForMatrix(q);
    FillQuaternionMatrix(q, m.m_Data, 4);
    m.m_Data[3] = 0.0F;
    m.m_Data[7] = 0.0F;
    m.m_Data[11] = 0.0F;
    m.m_Data[12] = 0.0F;
    m.m_Data[13] = 0.0F;
    m.m_Data[14] = 0.0F;
    m.m_Data[15] = 1.0F;
}

void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& q)
{
    MatrixToQuaternionUpper3x3(m, q);
}

void MatrixToQuaternion(const Matrix4x4f& m, Quaternionf& q)
{
    MatrixToQuaternionUpper3x3(Matrix3x3f(m), q);
}

Quaternionf QuaternionFromAxisAngle(const Vector3f& axis, float angle)
{
    Assert(CompareApproximately(SqrMagnitude(axis), 1.0F));
    float halfAngle = angle * 0.5F;
    float s = std::sin(halfAngle);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(halfAngle));
}

float AngleBetweenQuaternions(const Quaternionf& a, const Quaternionf& b)
{
    float d = std::min(std::fabs(Dot(a, b)), 1.0F);
    return 2.0F * std::acos(d);
}

bool LookRotationToMatrix(const Vector3f& viewVec, const Vector3f& upVec, Matrix3x3f* m)
{
    Vector3f z = viewVec;
    float mag = Magnitude(z);
    if (mag < Vector3f::epsilon)
    {
        m->SetIdentity();
        return false;
    }
    z /= mag;

    Vector3f x = Cross(upVec, z);
    mag = Magnitude(x);
    if (mag < Vector3f::epsilon)
    {
        m->SetIdentity();
        return false;
    }
    x /= mag;

    Vector3f y = Cross(z, x);
    if (!CompareApproximately(SqrMagnitude(y), 1.0F))
        return false;

    m->SetColumn(0, x);
    m->SetColumn(1, y);
    m->SetColumn(2, z);
    return true;
}

bool LookRotation(const Vector3f& viewVec, const Vector3f& upVec, Quaternionf* res)
{
    Matrix3x3f m;
    if (!LookRotationToMatrix(viewVec, upVec, &m))
        return false;
    MatrixToQuaternion(m, *res);
    return true;
}

Quaternionf FromToRotation(const Vector3f& from, const Vector3f& to)
{
    Matrix3x3f m;
    m.SetFromToRotation(from, to);
    Quaternionf q;
    MatrixToQuaternion(m, q);
    return q;
}

Quaternionf FromToRotationSafe(const Vector3f& lhs, const Vector3f& rhs)
{
    float lhsMag = Magnitude(lhs);
    float rhsMag = Magnitude(rhs);
    if (lhsMag < Vector3f::epsilon || rhsMag < Vector3f::epsilon)
        return Quaternionf::identity();
    return FromToRotation(lhs / lhsMag, rhs / rhsMag);
}

Quaternionf Slerp(const Quaternionf& q1, const Quaternionf& q2In, float t)
{
    Quaternionf q2 = q2In;
    float dot = Dot(q1, q2);
    // The shortest arc: q and -q are the same rotation.
    if (dot < 0.0F)
    {
        dot = -dot;
        q2 = -q2;
    }

    if (dot < 0.95F)
    {
        float angle = std::acos(dot);
        float sinAngle = 1.0F / std::sin(angle);
        float sinT0 = std::sin((1.0F - t) * angle);
        float sinT1 = std::sin(t * angle);
        return (q1 * sinT0 + q2 * sinT1) * sinAngle;
    }

    // Nearly parallel: a normalised linear blend avoids dividing by a vanishing sine.
    Quaternionf blended = q1 + (q2 - q1) * t;
    return blended / Magnitude(blended);
}
