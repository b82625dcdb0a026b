#pragma once
// A 4x4 matrix of floats, column-major, multiplied with column vectors on the right: the
// transform and projection matrix of the engine. Element (row r, column c) is at index c·4 + r;
// column 3 holds the translation.

#include <cstddef>
#include <xmmintrin.h>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

enum TransformType
{
    kNoScaleTransform = 0,
    kUniformScaleTransform = 1,
    kNonUniformScaleTransform = 2,
};

class Matrix4x4f
{
public:
    float m_Data[16];

    Matrix4x4f() = default;
    // Arguments row by row, stored column by column.
    constexpr Matrix4x4f(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                         float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
        : m_Data{m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33}
    {
    }
    explicit Matrix4x4f(const float data[16]);
    explicit Matrix4x4f(const Matrix3x3f& m);

    float& Get(int row, int column) { return m_Data[row + column * 4]; }
    const float& Get(int row, int column) const { return m_Data[row + column * 4]; }
    float& operator[](int index) { return m_Data[index]; }
    const float& operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    // Upper 3x3 from the matrix, zero translation, row 3 = (0, 0, 0, 1).
    Matrix4x4f& operator=(const Matrix3x3f& m);
    // this = this·inM1, computed through a temporary.
    Matrix4x4f& operator*=(const Matrix4x4f& inM1);

    Vector3f GetAxisX() const { return Vector3f(m_Data[0], m_Data[1], m_Data[2]); }
    Vector3f GetAxisY() const { return Vector3f(m_Data[4], m_Data[5], m_Data[6]); }
    Vector3f GetAxisZ() const { return Vector3f(m_Data[8], m_Data[9], m_Data[10]); }
    Vector3f GetAxis(int axis) const { return Vector3f(m_Data[axis * 4], m_Data[axis * 4 + 1], m_Data[axis * 4 + 2]); }
    Vector3f GetPosition() const { return Vector3f(m_Data[12], m_Data[13], m_Data[14]); }
    Vector4f GetColumn(int c) const
    {
        return Vector4f(m_Data[c * 4], m_Data[c * 4 + 1], m_Data[c * 4 + 2], m_Data[c * 4 + 3]);
    }
    Vector4f GetRow(int r) const { return Vector4f(m_Data[r], m_Data[r + 4], m_Data[r + 8], m_Data[r + 12]); }
    void SetPosition(const Vector3f& p)
    {
        m_Data[12] = p.x;
        m_Data[13] = p.y;
        m_Data[14] = p.z;
    }
    void SetColumn(int c, const Vector4f& v)
    {
        m_Data[c * 4] = v.x;
        m_Data[c * 4 + 1] = v.y;
        m_Data[c * 4 + 2] = v.z;
        m_Data[c * 4 + 3] = v.w;
    }

    // M·(p, 1), row 3 ignored.
    Vector3f MultiplyPoint3(const Vector3f& p) const
    {
        return Vector3f(m_Data[0] * p.x + m_Data[4] * p.y + m_Data[8] * p.z + m_Data[12],
                        m_Data[1] * p.x + m_Data[5] * p.y + m_Data[9] * p.z + m_Data[13],
                        m_Data[2] * p.x + m_Data[6] * p.y + m_Data[10] * p.z + m_Data[14]);
    }
    // Upper 3x3 · v.
    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
    }
    Vector4f MultiplyVector4(const Vector4f& v) const
    {
        return Vector4f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z + m_Data[12] * v.w,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z + m_Data[13] * v.w,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z + m_Data[14] * v.w,
                        m_Data[3] * v.x + m_Data[7] * v.y + m_Data[11] * v.z + m_Data[15] * v.w);
    }

    bool IsIdentity(float threshold = 0.00001F) const;
    // Row 3 exactly (0, 0, 0, ±1).
    bool ValidTRS() const;
    // Rewrites the depth row of a projection matrix for new clip planes.
    void AdjustDepthRange(float newNear, float newFar);

    // Setters: each overwrites the whole matrix unless stated, and returns it.
    Matrix4x4f& SetIdentity();
    Matrix4x4f& SetZero();
    Matrix4x4f& SetScale(const Vector3f& s);
    Matrix4x4f& SetTranslate(const Vector3f& t);
    Matrix4x4f& SetTR(const Vector3f& pos, const Quaternionf& q);
    Matrix4x4f& SetTRS(const Vector3f& pos, const Quaternionf& q, const Vector3f& s);
    Matrix4x4f& SetTRInverse(const Vector3f& pos, const Quaternionf& q);
    Matrix4x4f& SetBasis(const Vector3f& inX, const Vector3f& inY, const Vector3f& inZ);
    Matrix4x4f& SetBasisTransposed(const Vector3f& inX, const Vector3f& inY, const Vector3f& inZ);
    Matrix4x4f& SetPositionAndAxes(const Vector3f& pos, const Vector3f& inX, const Vector3f& inY, const Vector3f& inZ);
    Matrix4x4f& SetFromToRotation(const Vector3f& from, const Vector3f& to);
    Matrix4x4f& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);
    Matrix4x4f& SetPerspective(float fovy, float aspect, float zNear, float zFar);
    Matrix4x4f& SetPerspectiveCotan(float cotangent, float zNear, float zFar);
    Matrix4x4f& SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar);

    // In place: M = M·diag(s, 1) and M = M·T(t).
    Matrix4x4f& Scale(const Vector3f& s);
    Matrix4x4f& Translate(const Vector3f& t);
    Matrix4x4f& Transpose();
    void Transpose(Matrix4x4f& out) const;

    // Gauss-Jordan inverse of any 4x4 matrix; input and output may be the same object. A
    // singular matrix gives an all-zero output and false.
    static bool Invert_General3D(const Matrix4x4f& in, Matrix4x4f& out);
    // Inverse of an affine matrix (row 3 not read); a (near) singular 3x3 gives zeros and false.
    bool InvertAffine(Matrix4x4f& output) const;

    static const Matrix4x4f identity;
    static const Matrix4x4f zero;
};

inline constexpr Matrix4x4f Matrix4x4f::identity(1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F,
                                                 0.0F, 0.0F, 0.0F, 1.0F);
inline constexpr Matrix4x4f Matrix4x4f::zero(0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F,
                                             0.0F, 0.0F, 0.0F, 0.0F);

// res = lhs·rhs with four-wide vector operations. The three must be distinct objects; an
// aliased call is reported and still gives the true product.
inline void MultiplyMatrices4x4(const Matrix4x4f* lhs, const Matrix4x4f* rhs, Matrix4x4f* res)
{
    Assert(lhs != rhs && lhs != res && rhs != res);

    const float* l = lhs->m_Data;
    const float* r = rhs->m_Data;
    _mm_prefetch(reinterpret_cast<const char*>(l), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(r), _MM_HINT_T0);

    // Every input column is loaded before anything is stored, so an aliased output still
    // receives the true product.
    const __m128 l0 = _mm_loadu_ps(l + 0);
    const __m128 l1 = _mm_loadu_ps(l + 4);
    const __m128 l2 = _mm_loadu_ps(l + 8);
    const __m128 l3 = _mm_loadu_ps(l + 12);
    const __m128 r0 = _mm_loadu_ps(r + 0);
    const __m128 r1 = _mm_loadu_ps(r + 4);
    const __m128 r2 = _mm_loadu_ps(r + 8);
    const __m128 r3 = _mm_loadu_ps(r + 12);

    // Column 1 term first, then columns 0, 2 and 3: the order of the reference form.
    auto column = [&](__m128 rc)
    {
        __m128 v = _mm_add_ps(_mm_mul_ps(l1, _mm_shuffle_ps(rc, rc, _MM_SHUFFLE(1, 1, 1, 1))),
                              _mm_mul_ps(l0, _mm_shuffle_ps(rc, rc, _MM_SHUFFLE(0, 0, 0, 0))));
        v = _mm_add_ps(v, _mm_mul_ps(l2, _mm_shuffle_ps(rc, rc, _MM_SHUFFLE(2, 2, 2, 2))));
        v = _mm_add_ps(v, _mm_mul_ps(l3, _mm_shuffle_ps(rc, rc, _MM_SHUFFLE(3, 3, 3, 3))));
        return v;
    };
    const __m128 c0 = column(r0);
    const __m128 c1 = column(r1);
    const __m128 c2 = column(r2);
    const __m128 c3 = column(r3);

    float* o = res->m_Data;
    _mm_storeu_ps(o + 0, c0);
    _mm_storeu_ps(o + 4, c1);
    _mm_storeu_ps(o + 8, c2);
    _mm_storeu_ps(o + 12, c3);
}
// The same product element by element, bit for bit equal to the vector form.
void MultiplyMatrices4x4Reference(const Matrix4x4f* lhs, const Matrix4x4f* rhs, Matrix4x4f* res);
// Product of two affine matrices; row 3 of both is taken as (0, 0, 0, 1) and not read.
void MultiplyAffineMatrices(const Matrix4x4f& lhs, const Matrix4x4f& rhs, Matrix4x4f& res);

bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float dist = 0.00001F);
float GetDeterminant(const Matrix4x4f& m);
TransformType ComputeTransformType(const Matrix4x4f& m, float eps = 0.00001F);
Vector3f GetLossyScale(const Matrix4x4f& m);
// The rotation part of a translation-rotation-scale matrix, also with mirroring or shear.
Quaternionf ExtractRotation(const Matrix4x4f& m);

// out[i] = upper 3x3 · in[i]; strides in bytes.
void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride,
                        int count);
// out[i] = M·(in[i], 1); in and out may be the same array.
void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count);
void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride,
                        int count);
