#include "Runtime/Math/Matrix3x3.h"

#include <cmath>
#include <utility>

#include "Runtime/Math/Matrix4x4.h"

Matrix3x3f::Matrix3x3f(const Matrix4x4f& m)
{
    *this = m;
}

Matrix3x3f& Matrix3x3f::operator=(const Matrix4x4f& m)
{
    m_Data[0] = m.m_Data[0];
    m_Data[1] = m.m_Data[1];
    m_Data[2] = m.m_Data[2];
    m_Data[3] = m.m_Data[4];
    m_Data[4] = m.m_Data[5];
    m_Data[5] = m.m_Data[6];
    m_Data[6] = m.m_Data[8];
    m_Data[7] = m.m_Data[9];
    m_Data[8] = m.m_Data[10];
    return *this;
}

Matrix3x3f operator*(const Matrix3x3f& lhs, const Matrix3x3f& rhs)
{
    Matrix3x3f res;
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            res.Get(r, c) =
                lhs.Get(r, 0) * rhs.Get(0, c) + lhs.Get(r, 1) * rhs.Get(1, c) + lhs.Get(r, 2) * rhs.Get(2, c);
    }
    return res;
}

Matrix3x3f& Matrix3x3f::operator*=(const Matrix3x3f& inM)
{
    // Through a temporary, so that inM may be this matrix.
    *this = *this * inM;
    return *this;
}

Matrix3x3f& Matrix3x3f::operator*=(float f)
{
    for (float& v : m_Data)
        v *= f;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetIdentity()
{
    *this = identity;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetZero()
{
    *this = zero;
    return *this;
}

Matrix3x3f& Matrix3x3f::Transpose()
{
    std::swap(Get(0, 1), Get(1, 0));
    std::swap(Get(0, 2), Get(2, 0));
    std::swap(Get(1, 2), Get(2, 1));
    return *this;
}

Matrix3x3f& Matrix3x3f::SetAxisAngle(const Vector3f& rotationAxis, float radians)
{
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    const float k = 1.0F - c;
    const float ax = rotationAxis.x, ay = rotationAxis.y, az = rotationAxis.z;

    Get(0, 0) = ax * ax * k + c;
    Get(1, 1) = ay * ay * k + c;
    Get(2, 2) = az * az * k + c;
    Get(0, 1) = ax * ay * k - az * s;
    Get(1, 0) = ax * ay * k + az * s;
    Get(0, 2) = ax * az * k + ay * s;
    Get(2, 0) = ax * az * k - ay * s;
    Get(1, 2) = ay * az * k - ax * s;
    Get(2, 1) = ay * az * k + ax * s;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetFromToRotation(const Vector3f& from, const Vector3f& to)
{
    // The vector-to-vector rotation of Möller and Hughes; the inputs are taken as unit length.
    const float e = Dot(from, to);
    const double threshold = 1.0 - static_cast<double>(0.000001F);

    if (static_cast<double>(e) > threshold)
        return SetIdentity();

    if (static_cast<double>(e) < -threshold)
    {
        // Opposite directions: a half turn about an axis perpendicular to from.
        Vector3f left(0.0F, from.z, -from.y);
        if (Dot(left, left) < 0.000001F)
            left = Vector3f(-from.z, 0.0F, from.x);
        left = Normalize(left);
        Vector3f up = Cross(left, from);
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                Get(i, j) = up[i] * up[j] - from[i] * from[j] - left[i] * left[j];
        }
        return *this;
    }

    Vector3f v = Cross(from, to);
    const float h = (1.0F - e) / Dot(v, v);

    Get(0, 0) = e + h * v.x * v.x;
    Get(1, 1) = e + h * v.y * v.y;
    Get(2, 2) = e + h * v.z * v.z;
    Get(0, 1) = h * v.x * v.y - v.z;
    Get(1, 0) = h * v.x * v.y + v.z;
    Get(0, 2) = h * v.x * v.z + v.y;
    Get(2, 0) = h * v.x * v.z - v.y;
    Get(1, 2) = h * v.y * v.z - v.x;
    Get(2, 1) = h * v.y * v.z + v.x;
    return *this;
}

void Matrix3x3f::Invert()
{
    Matrix4x4f m(*this);
    Matrix4x4f::Invert_General3D(m, m);
    *this = m;
}

void Matrix3x3f::InvertTranspose()
{
    Invert();
    Transpose();
}

float GetDeterminant(const Matrix3x3f& m)
{
    const float m00 = m.Get(0, 0), m01 = m.Get(0, 1), m02 = m.Get(0, 2);
    const float m10 = m.Get(1, 0), m11 = m.Get(1, 1), m12 = m.Get(1, 2);
    const float m20 = m.Get(2, 0), m21 = m.Get(2, 1), m22 = m.Get(2, 2);
    return m00 * m11 * m22 + m01 * m12 * m20 + m10 * m02 * m21 - m02 * m11 * m20 - m10 * m01 * m22 - m00 * m12 * m21;
}

bool CompareApproximately(const Matrix3x3f& a, const Matrix3x3f& b, float dist)
{
    for (int i = 0; i < 9; ++i)
    {
        if (!(dist >= std::fabs(a[i] - b[i])))
            return false;
    }
    return true;
}
