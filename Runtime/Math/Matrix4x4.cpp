#include "Runtime/Math/Matrix4x4.h"

#include "Runtime/Math/Simd/Svd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <utility>
#include <xmmintrin.h>

Matrix4x4f::Matrix4x4f(const float data[16])
{
    std::memcpy(m_Data, data, sizeof(m_Data));
}

Matrix4x4f::Matrix4x4f(const Matrix3x3f& m)
{
    *this = m;
}

Matrix4x4f& Matrix4x4f::operator=(const Matrix3x3f& m)
{
    m_Data[0] = m.m_Data[0];
    m_Data[1] = m.m_Data[1];
    m_Data[2] = m.m_Data[2];
    m_Data[3] = 0.0F;
    m_Data[4] = m.m_Data[3];
    m_Data[5] = m.m_Data[4];
    m_Data[6] = m.m_Data[5];
    m_Data[7] = 0.0F;
    m_Data[8] = m.m_Data[6];
    m_Data[9] = m.m_Data[7];
    m_Data[10] = m.m_Data[8];
    m_Data[11] = 0.0F;
    m_Data[12] = 0.0F;
    m_Data[13] = 0.0F;
    m_Data[14] = 0.0F;
    m_Data[15] = 1.0F;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Products

namespace
{
// Column j of lhs·rhs. The additions run column 1 first, then 0, 2, 3: the vector form uses the
// same order so both give identical bits.
inline void MultiplyColumnReference(const float* lhs, const float* rhs, float* res, int j)
{
    const float r0 = rhs[j * 4 + 0];
    const float r1 = rhs[j * 4 + 1];
    const float r2 = rhs[j * 4 + 2];
    const float r3 = rhs[j * 4 + 3];
    for (int i = 0; i < 4; ++i)
    {
        float v = lhs[4 + i] * r1 + lhs[0 + i] * r0;
        v = v + lhs[8 + i] * r2;
        v = v + lhs[12 + i] * r3;
        res[j * 4 + i] = v;
    }
}

inline bool ProductOperandsAlias(const Matrix4x4f* lhs, const Matrix4x4f* rhs, const Matrix4x4f* res)
{
    return lhs == res || rhs == res;
}
} // namespace

Matrix4x4f& Matrix4x4f::operator*=(const Matrix4x4f& inM1)
{
    Assert(&inM1 != this);
    // Computed here rather than through the product functions, so that a self-product is
    // reported once.
    Matrix4x4f tmp;
    for (int j = 0; j < 4; ++j)
        MultiplyColumnReference(m_Data, inM1.m_Data, tmp.m_Data, j);
    *this = tmp;
    return *this;
}

void MultiplyMatrices4x4Reference(const Matrix4x4f* lhs, const Matrix4x4f* rhs, Matrix4x4f* res)
{
    Assert(lhs != rhs && lhs != res && rhs != res);

    // An output that is also an input would be read after being partly written: compute into
    // a temporary instead.
    Matrix4x4f tmp;
    float* out = ProductOperandsAlias(lhs, rhs, res) ? tmp.m_Data : res->m_Data;
    for (int j = 0; j < 4; ++j)
        MultiplyColumnReference(lhs->m_Data, rhs->m_Data, out, j);
    if (out == tmp.m_Data)
        *res = tmp;
}

void MultiplyAffineMatrices(const Matrix4x4f& lhs, const Matrix4x4f& rhs, Matrix4x4f& res)
{
    Matrix4x4f tmp;
    Matrix4x4f& out = (&lhs == &res || &rhs == &res) ? tmp : res;

    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            out.Get(r, c) =
                lhs.Get(r, 0) * rhs.Get(0, c) + lhs.Get(r, 1) * rhs.Get(1, c) + lhs.Get(r, 2) * rhs.Get(2, c);
    }
    for (int r = 0; r < 3; ++r)
        out.Get(r, 3) = lhs.Get(r, 0) * rhs.Get(0, 3) + lhs.Get(r, 1) * rhs.Get(1, 3) + lhs.Get(r, 2) * rhs.Get(2, 3) +
                        lhs.Get(r, 3);
    out.Get(3, 0) = 0.0F;
    out.Get(3, 1) = 0.0F;
    out.Get(3, 2) = 0.0F;
    out.Get(3, 3) = 1.0F;

    if (&out == &tmp)
        res = tmp;
}

// ---------------------------------------------------------------------------------------------
// Comparison and classification

bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float dist)
{
    for (int i = 0; i < 16; ++i)
    {
        // Written so that a not-a-number difference fails.
        if (!(dist >= std::fabs(a.m_Data[i] - b.m_Data[i])))
            return false;
    }
    return true;
}

bool Matrix4x4f::IsIdentity(float threshold) const
{
    return CompareApproximately(*this, identity, threshold);
}

bool Matrix4x4f::ValidTRS() const
{
    return Get(3, 0) == 0.0F && Get(3, 1) == 0.0F && Get(3, 2) == 0.0F && std::fabs(Get(3, 3)) == 1.0F;
}

float GetDeterminant(const Matrix4x4f& m)
{
    // The full cofactor expansion in double precision, rounded once at the end.
    double m00 = m.Get(0, 0), m01 = m.Get(0, 1), m02 = m.Get(0, 2), m03 = m.Get(0, 3);
    double m10 = m.Get(1, 0), m11 = m.Get(1, 1), m12 = m.Get(1, 2), m13 = m.Get(1, 3);
    double m20 = m.Get(2, 0), m21 = m.Get(2, 1), m22 = m.Get(2, 2), m23 = m.Get(2, 3);
    double m30 = m.Get(3, 0), m31 = m.Get(3, 1), m32 = m.Get(3, 2), m33 = m.Get(3, 3);

    double result = m03 * m12 * m21 * m30 - m02 * m13 * m21 * m30 - m03 * m11 * m22 * m30 + m01 * m13 * m22 * m30 +
                    m02 * m11 * m23 * m30 - m01 * m12 * m23 * m30 - m03 * m12 * m20 * m31 + m02 * m13 * m20 * m31 +
                    m03 * m10 * m22 * m31 - m00 * m13 * m22 * m31 - m02 * m10 * m23 * m31 + m00 * m12 * m23 * m31 +
                    m03 * m11 * m20 * m32 - m01 * m13 * m20 * m32 - m03 * m10 * m21 * m32 + m00 * m13 * m21 * m32 +
                    m01 * m10 * m23 * m32 - m00 * m11 * m23 * m32 - m02 * m11 * m20 * m33 + m01 * m12 * m20 * m33 +
                    m02 * m10 * m21 * m33 - m00 * m12 * m21 * m33 - m01 * m10 * m22 * m33 + m00 * m11 * m22 * m33;
    return static_cast<float>(result);
}

TransformType ComputeTransformType(const Matrix4x4f& m, float eps)
{
    const float s0 = SqrMagnitude(m.GetAxisX());
    const float s1 = SqrMagnitude(m.GetAxisY());
    const float s2 = SqrMagnitude(m.GetAxisZ());
    const float sMin = std::min(std::min(s0, s1), s2);
    const float sMax = std::max(std::max(s0, s1), s2);

    // Squared lengths, not lengths, are tested against 1 ± eps.
    if (sMin >= 1.0F - eps && sMax <= 1.0F + eps)
        return kNoScaleTransform;
    if (sMin == 0.0F)
        return kNonUniformScaleTransform;
    if (1.0F + eps > std::sqrt(sMax) / std::sqrt(sMin))
        return kUniformScaleTransform;
    return kNonUniformScaleTransform;
}

Vector3f GetLossyScale(const Matrix4x4f& m)
{
    AssertMsg(m.ValidTRS(), MORVO_ASSERTION_TEXT("ValidTRS()"));
    Vector3f scale(Magnitude(m.GetAxisX()), Magnitude(m.GetAxisY()), Magnitude(m.GetAxisZ()));
    // Mirroring shows on x, whichever axis was mirrored.
    if (GetDeterminant(Matrix3x3f(m)) < 0.0F)
        scale.x = -scale.x;
    return scale;
}

void Matrix4x4f::AdjustDepthRange(float newNear, float newFar)
{
    const bool isPerspective = !(m_Data[3] == 0.0F && m_Data[7] == 0.0F && m_Data[11] == 0.0F && m_Data[15] == 1.0F);
    const float d = newFar - newNear;
    if (isPerspective)
    {
        Get(2, 2) = -(newFar + newNear) / d;
        Get(2, 3) = -2.0F * newFar * newNear / d;
    }
    else
    {
        Get(2, 2) = -2.0F / d;
        Get(2, 3) = -(newFar + newNear) / d;
    }
}

// ---------------------------------------------------------------------------------------------
// Setters

Matrix4x4f& Matrix4x4f::SetIdentity()
{
    *this = identity;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetZero()
{
    *this = zero;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetScale(const Vector3f& s)
{
    *this = zero;
    m_Data[0] = s.x;
    m_Data[5] = s.y;
    m_Data[10] = s.z;
    m_Data[15] = 1.0F;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTranslate(const Vector3f& t)
{
    *this = identity;
    SetPosition(t);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTR(const Vector3f& pos, const Quaternionf& q)
{
    QuaternionToMatrix(q, *this);
    SetPosition(pos);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRS(const Vector3f& pos, const Quaternionf& q, const Vector3f& s)
{
    SetTR(pos, q);
    for (int r = 0; r < 3; ++r)
    {
        m_Data[0 + r] *= s.x;
        m_Data[4 + r] *= s.y;
        m_Data[8 + r] *= s.z;
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRInverse(const Vector3f& pos, const Quaternionf& q)
{
    QuaternionToMatrix(Quaternionf(-q.x, -q.y, -q.z, q.w), *this);
    return Translate(Vector3f(-pos.x, -pos.y, -pos.z));
}

Matrix4x4f& Matrix4x4f::SetBasis(const Vector3f& inX, const Vector3f& inY, const Vector3f& inZ)
{
    SetColumn(0, Vector4f(inX, 0.0F));
    SetColumn(1, Vector4f(inY, 0.0F));
    SetColumn(2, Vector4f(inZ, 0.0F));
    SetColumn(3, Vector4f(0.0F, 0.0F, 0.0F, 1.0F));
    return *this;
}

Matrix4x4f& Matrix4x4f::SetBasisTransposed(const Vector3f& inX, const Vector3f& inY, const Vector3f& inZ)
{
    SetBasis(inX, inY, inZ);
    std::swap(Get(0, 1), Get(1, 0));
    std::swap(Get(0, 2), Get(2, 0));
    std::swap(Get(1, 2), Get(2, 1));
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPositionAndAxes(const Vector3f& pos, const Vector3f& inX, const Vector3f& inY,
                                           const Vector3f& inZ)
{
    SetColumn(0, Vector4f(inX, 0.0F));
    SetColumn(1, Vector4f(inY, 0.0F));
    SetColumn(2, Vector4f(inZ, 0.0F));
    SetColumn(3, Vector4f(pos, 1.0F));
    return *this;
}

Matrix4x4f& Matrix4x4f::SetFromToRotation(const Vector3f& from, const Vector3f& to)
{
    Matrix3x3f m;
    m.SetFromToRotation(from, to);
    *this = m;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    *this = zero;
    const float deltax = right - left;
    const float deltay = top - bottom;
    const float deltaz = zFar - zNear;
    Get(0, 0) = 2.0F / deltax;
    Get(0, 3) = -(right + left) / deltax;
    Get(1, 1) = 2.0F / deltay;
    Get(1, 3) = -(top + bottom) / deltay;
    Get(2, 2) = -2.0F / deltaz;
    Get(2, 3) = -(zFar + zNear) / deltaz;
    Get(3, 3) = 1.0F;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspective(float fovy, float aspect, float zNear, float zFar)
{
    const float halfAngle = fovy * 0.5F / 360.0F * 2.0F * kPI;
    const float cotangent = std::cos(halfAngle) / std::sin(halfAngle);
    const float deltaZ = zNear - zFar;

    *this = zero;
    Get(0, 0) = cotangent / aspect;
    Get(1, 1) = cotangent;
    Get(2, 2) = (zFar + zNear) / deltaZ;
    Get(2, 3) = 2.0F * zNear * zFar / deltaZ;
    Get(3, 2) = -1.0F;
    Get(3, 3) = 0.0F;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspectiveCotan(float cotangent, float zNear, float zFar)
{
    const float deltaZ = zNear - zFar;
    *this = zero;
    Get(0, 0) = cotangent;
    Get(1, 1) = cotangent;
    Get(2, 2) = (zFar + zNear) / deltaZ;
    Get(2, 3) = (zNear + zNear) * zFar / deltaZ;
    Get(3, 2) = -1.0F;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar)
{
    const float x = (2.0F * zNear) / (right - left);
    const float y = (2.0F * zNear) / (top - bottom);
    const float a = (right + left) / (right - left);
    const float b = (top + bottom) / (top - bottom);
    const float c = -(zFar + zNear) / (zFar - zNear);
    const float d = -(2.0F * zFar * zNear) / (zFar - zNear);

    *this = zero;
    Get(0, 0) = x;
    Get(0, 2) = a;
    Get(1, 1) = y;
    Get(1, 2) = b;
    Get(2, 2) = c;
    Get(2, 3) = d;
    Get(3, 2) = -1.0F;
    return *this;
}

Matrix4x4f& Matrix4x4f::Scale(const Vector3f& s)
{
    for (int r = 0; r < 4; ++r)
    {
        m_Data[0 + r] *= s.x;
        m_Data[4 + r] *= s.y;
        m_Data[8 + r] *= s.z;
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::Translate(const Vector3f& t)
{
    for (int r = 0; r < 4; ++r)
        m_Data[12 + r] += m_Data[0 + r] * t.x + m_Data[4 + r] * t.y + m_Data[8 + r] * t.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::Transpose()
{
    std::swap(Get(0, 1), Get(1, 0));
    std::swap(Get(0, 2), Get(2, 0));
    std::swap(Get(0, 3), Get(3, 0));
    std::swap(Get(1, 2), Get(2, 1));
    std::swap(Get(1, 3), Get(3, 1));
    std::swap(Get(2, 3), Get(3, 2));
    return *this;
}

void Matrix4x4f::Transpose(Matrix4x4f& out) const
{
    Matrix4x4f tmp;
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
            tmp.Get(r, c) = Get(c, r);
    }
    out = tmp;
}

// ---------------------------------------------------------------------------------------------
// Inversion

namespace
{
// One row of the elimination: the matrix half (l, columns 0-3) and the identity half (r,
// columns 4-7).
struct EliminationRow
{
    __m128 l, r;
};

template<int k>
inline float Lane(__m128 v)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k)));
}

template<int k>
inline __m128 Broadcast(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
}

inline __m128 AbsPS(__m128 v)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0F), v);
}

inline __m128 Select(__m128 a, __m128 b, __m128 mask)
{
    return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a));
}

// Exchanges the rows a and b when column k of b is strictly larger in magnitude than of a,
// without a branch (the exchange bits are masked differences).
inline void ExchangeIf(EliminationRow& a, EliminationRow& b, __m128 mask)
{
    const __m128 dl = _mm_and_ps(_mm_xor_ps(a.l, b.l), mask);
    const __m128 dr = _mm_and_ps(_mm_xor_ps(a.r, b.r), mask);
    a.l = _mm_xor_ps(a.l, dl);
    b.l = _mm_xor_ps(b.l, dl);
    a.r = _mm_xor_ps(a.r, dr);
    b.r = _mm_xor_ps(b.r, dr);
}

template<int k>
inline void PivotExchange(EliminationRow& a, EliminationRow& b)
{
    const __m128 mask = _mm_cmpgt_ps(AbsPS(Broadcast<k>(b.l)), AbsPS(Broadcast<k>(a.l)));
    const __m128 dl = _mm_and_ps(_mm_xor_ps(a.l, b.l), mask);
    const __m128 dr = _mm_and_ps(_mm_xor_ps(a.r, b.r), mask);
    a.l = _mm_xor_ps(a.l, dl);
    b.l = _mm_xor_ps(b.l, dl);
    a.r = _mm_xor_ps(a.r, dr);
    b.r = _mm_xor_ps(b.r, dr);
}

// row -= m·pivot on the matrix half, and on the identity half only in the columns where the
// pivot row is not zero (elsewhere the row keeps its value, whatever m is).
inline void EliminateSkippingZeros(EliminationRow& row, const EliminationRow& pivot, __m128 m, __m128 pivotRightNonZero)
{
    row.l = _mm_sub_ps(row.l, _mm_mul_ps(m, pivot.l));
    row.r = Select(row.r, _mm_sub_ps(row.r, _mm_mul_ps(m, pivot.r)), pivotRightNonZero);
}
} // namespace

bool Matrix4x4f::Invert_General3D(const Matrix4x4f& in, Matrix4x4f& out)
{
    // Gauss-Jordan elimination with partial pivoting over the rows [in | identity]. Row i of the
    // input is gathered from the columns by a transpose; rows are exchanged without branches.
    __m128 c0 = _mm_loadu_ps(in.m_Data + 0);
    __m128 c1 = _mm_loadu_ps(in.m_Data + 4);
    __m128 c2 = _mm_loadu_ps(in.m_Data + 8);
    __m128 c3 = _mm_loadu_ps(in.m_Data + 12);
    // The three exchanges of column 0 are decided from the input column at once: after an
    // exchange of a pair the upper slot holds the larger magnitude (max keeps the upper value
    // when either is not a number, as the strict comparison does).
    const __m128 a = AbsPS(c0);
    const __m128 a2 = Broadcast<2>(a);
    const __m128 exchange23 = _mm_cmpgt_ps(Broadcast<3>(a), a2);
    const __m128 upper2 = _mm_max_ps(Broadcast<3>(a), a2);
    const __m128 a1 = Broadcast<1>(a);
    const __m128 exchange12 = _mm_cmpgt_ps(upper2, a1);
    const __m128 upper1 = _mm_max_ps(upper2, a1);
    const __m128 exchange01 = _mm_cmpgt_ps(upper1, Broadcast<0>(a));
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    EliminationRow r0{c0, _mm_setr_ps(1.0F, 0.0F, 0.0F, 0.0F)};
    EliminationRow r1{c1, _mm_setr_ps(0.0F, 1.0F, 0.0F, 0.0F)};
    EliminationRow r2{c2, _mm_setr_ps(0.0F, 0.0F, 1.0F, 0.0F)};
    EliminationRow r3{c3, _mm_setr_ps(0.0F, 0.0F, 0.0F, 1.0F)};
    const __m128 zero = _mm_setzero_ps();

    // Column 0: pivot, bottom pair first.
    ExchangeIf(r2, r3, exchange23);
    ExchangeIf(r1, r2, exchange12);
    ExchangeIf(r0, r1, exchange01);
    if (Lane<0>(r0.l) == 0.0F)
    {
        out = Matrix4x4f::zero;
        return false;
    }
    {
        // The three multipliers in one division: lanes 0-2 hold r1[0], r2[0], r3[0].
        const __m128 numerators = _mm_shuffle_ps(_mm_unpacklo_ps(r1.l, r2.l), r3.l, _MM_SHUFFLE(0, 0, 1, 0));
        const __m128 m = _mm_div_ps(numerators, Broadcast<0>(r0.l));
        const __m128 m1 = Broadcast<0>(m);
        const __m128 m2 = Broadcast<1>(m);
        const __m128 m3 = Broadcast<2>(m);
        const __m128 nonZero = _mm_cmpneq_ps(r0.r, zero);
        EliminateSkippingZeros(r1, r0, m1, nonZero);
        EliminateSkippingZeros(r2, r0, m2, nonZero);
        EliminateSkippingZeros(r3, r0, m3, nonZero);
    }

    // Column 1.
    PivotExchange<1>(r2, r3);
    PivotExchange<1>(r1, r2);
    if (Lane<1>(r1.l) == 0.0F)
    {
        out = Matrix4x4f::zero;
        return false;
    }
    {
        // Lanes 0 and 1 hold r2[1] and r3[1].
        const __m128 pair = _mm_unpacklo_ps(r2.l, r3.l); // r2[0] r3[0] r2[1] r3[1]
        const __m128 numerators = _mm_movehl_ps(pair, pair);
        const __m128 m = _mm_div_ps(numerators, Broadcast<1>(r1.l));
        const __m128 m2 = Broadcast<0>(m);
        const __m128 m3 = Broadcast<1>(m);
        const __m128 nonZero = _mm_cmpneq_ps(r1.r, zero);
        EliminateSkippingZeros(r2, r1, m2, nonZero);
        EliminateSkippingZeros(r3, r1, m3, nonZero);
    }

    // Column 2.
    PivotExchange<2>(r2, r3);
    if (Lane<2>(r2.l) == 0.0F)
    {
        out = Matrix4x4f::zero;
        return false;
    }
    {
        const __m128 m3 = _mm_div_ps(Broadcast<2>(r3.l), Broadcast<2>(r2.l));
        r3.l = _mm_sub_ps(r3.l, _mm_mul_ps(m3, r2.l));
        r3.r = _mm_sub_ps(r3.r, _mm_mul_ps(m3, r2.r));
    }

    if (Lane<3>(r3.l) == 0.0F)
    {
        out = Matrix4x4f::zero;
        return false;
    }

    // Back substitution on the identity half. The four pivots are final now: their reciprocals
    // come from one division (lane i: 1 / ri[i]).
    const __m128 pivots = _mm_movelh_ps(_mm_unpacklo_ps(r0.l, _mm_shuffle_ps(r1.l, r1.l, _MM_SHUFFLE(1, 1, 1, 1))),
                                        _mm_unpackhi_ps(r2.l, _mm_shuffle_ps(r3.l, r3.l, _MM_SHUFFLE(3, 3, 3, 3))));
    const __m128 reciprocals = _mm_div_ps(_mm_set1_ps(1.0F), pivots);
    r3.r = _mm_mul_ps(r3.r, Broadcast<3>(reciprocals));
    r2.r = _mm_mul_ps(Broadcast<2>(reciprocals), _mm_sub_ps(r2.r, _mm_mul_ps(r3.r, Broadcast<3>(r2.l))));
    r1.r = _mm_sub_ps(r1.r, _mm_mul_ps(r3.r, Broadcast<3>(r1.l)));
    r0.r = _mm_sub_ps(r0.r, _mm_mul_ps(r3.r, Broadcast<3>(r0.l)));
    r1.r = _mm_mul_ps(Broadcast<1>(reciprocals), _mm_sub_ps(r1.r, _mm_mul_ps(r2.r, Broadcast<2>(r1.l))));
    r0.r = _mm_sub_ps(r0.r, _mm_mul_ps(r2.r, Broadcast<2>(r0.l)));
    r0.r = _mm_mul_ps(Broadcast<0>(reciprocals), _mm_sub_ps(r0.r, _mm_mul_ps(r1.r, Broadcast<1>(r0.l))));

    // Output row i is the identity half of row i: transpose back into columns. Everything was
    // read before this point, so out may be in.
    __m128 o0 = r0.r, o1 = r1.r, o2 = r2.r, o3 = r3.r;
    _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
    _mm_storeu_ps(out.m_Data + 0, o0);
    _mm_storeu_ps(out.m_Data + 4, o1);
    _mm_storeu_ps(out.m_Data + 8, o2);
    _mm_storeu_ps(out.m_Data + 12, o3);
    return true;
}

namespace
{
inline __m128 Cross3(__m128 a, __m128 b)
{
    const __m128 a1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 b1 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 c = _mm_sub_ps(_mm_mul_ps(a, b1), _mm_mul_ps(a1, b));
    return _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 2, 1));
}

// Sum of lanes x, y, z in lane 0.
inline __m128 Dot3(__m128 a, __m128 b)
{
    const __m128 p = _mm_mul_ps(a, b);
    return _mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))),
                      _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
}
} // namespace

bool Matrix4x4f::InvertAffine(Matrix4x4f& output) const
{
    // Rows of the upper 3x3 (lane 3 holds the translation, and row 3 is not used): the columns
    // of the inverse are the cross products of the rows over the determinant.
    __m128 row0 = _mm_loadu_ps(m_Data + 0);
    __m128 row1 = _mm_loadu_ps(m_Data + 4);
    __m128 row2 = _mm_loadu_ps(m_Data + 8);
    __m128 row3 = _mm_loadu_ps(m_Data + 12);
    _MM_TRANSPOSE4_PS(row0, row1, row2, row3);
    const __m128 t = _mm_shuffle_ps(_mm_unpackhi_ps(row0, row1), row2, _MM_SHUFFLE(3, 3, 3, 2));

    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    __m128 col0 = _mm_and_ps(Cross3(row1, row2), xyz);
    __m128 col1 = _mm_and_ps(Cross3(row2, row0), xyz);
    __m128 col2 = _mm_and_ps(Cross3(row0, row1), xyz);
    const float det = _mm_cvtss_f32(Dot3(row0, col0));

    const float detSq = det * det;
    if (static_cast<double>(detSq) < 1e-25)
    {
        output = zero;
        return false;
    }

    // A true division by d, not a product with its reciprocal (which rounds differently).
    // Lane 3 is masked again afterwards: 0 / d is -0 for a negative d, and row 3 must be plain 0.
    const __m128 d = _mm_set1_ps(det);
    col0 = _mm_and_ps(_mm_div_ps(col0, d), xyz);
    col1 = _mm_and_ps(_mm_div_ps(col1, d), xyz);
    col2 = _mm_and_ps(_mm_div_ps(col2, d), xyz);

    // Translation -(inverse 3x3 · t); row 3 is (0, 0, 0, 1).
    __m128 col3 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(col0, _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 0, 0, 0))),
                                        _mm_mul_ps(col1, _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1)))),
                             _mm_mul_ps(col2, _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 2, 2))));
    col3 = _mm_xor_ps(col3, _mm_set1_ps(-0.0F));
    col3 = _mm_or_ps(_mm_and_ps(col3, xyz), _mm_setr_ps(0.0F, 0.0F, 0.0F, 1.0F));

    _mm_storeu_ps(output.m_Data + 0, col0);
    _mm_storeu_ps(output.m_Data + 4, col1);
    _mm_storeu_ps(output.m_Data + 8, col2);
    _mm_storeu_ps(output.m_Data + 12, col3);
    return true;
}

Quaternionf ExtractRotation(const Matrix4x4f& m)
{
    AssertMsg(m.ValidTRS(), MORVO_ASSERTION_TEXT("ValidTRS()"));

    Vector3f c0 = m.GetAxisX();
    Vector3f c1 = m.GetAxisY();
    Vector3f c2 = m.GetAxisZ();
    float det = Dot(Cross(c0, c1), c2);

    bool useColumns = std::fabs(1.0F - det) < 0.000001F;
    if (!useColumns && std::fabs(det) > 0.000001F)
    {
        c0 *= 1.0F / Magnitude(c0);
        c1 *= 1.0F / Magnitude(c1);
        c2 *= 1.0F / Magnitude(c2);
        det = Dot(Cross(c0, c1), c2);
        useColumns = std::fabs(1.0F - det) < 0.000001F;
    }

    Matrix3x3f rotation;
    if (useColumns)
    {
        rotation.SetColumn(0, c0);
        rotation.SetColumn(1, c1);
        rotation.SetColumn(2, c2);
    }
    else
    {
        // Mirroring, shear or a vanishing axis: the closest rotation by decomposition, rebuilt
        // as a matrix with the quaternion element formulas (without their validity check).
        const math::float3x3 a(math::float4(m.m_Data[0], m.m_Data[1], m.m_Data[2], 0.0F),
                               math::float4(m.m_Data[4], m.m_Data[5], m.m_Data[6], 0.0F),
                               math::float4(m.m_Data[8], m.m_Data[9], m.m_Data[10], 0.0F));
        const math::float4 q = math::svdRotation(a);
        const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
        const float x2 = x * 2.0F, y2 = y * 2.0F, z2 = z * 2.0F;
        const float xx = x * x2, yy = y * y2, zz = z * z2;
        const float xy = x * y2, xz = x * z2, yz = y * z2;
        const float wx = w * x2, wy = w * y2, wz = w * z2;
        rotation.Get(0, 0) = 1.0F - (yy + zz);
        rotation.Get(1, 0) = xy + wz;
        rotation.Get(2, 0) = xz - wy;
        rotation.Get(0, 1) = xy - wz;
        rotation.Get(1, 1) = 1.0F - (xx + zz);
        rotation.Get(2, 1) = yz + wx;
        rotation.Get(0, 2) = xz + wy;
        rotation.Get(1, 2) = yz - wx;
        rotation.Get(2, 2) = 1.0F - (xx + yy);
    }

    Quaternionf result;
    MatrixToQuaternion(rotation, result);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Point arrays

void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride,
                        int count)
{
    const char* src = reinterpret_cast<const char*>(in);
    char* dst = reinterpret_cast<char*>(out);
    for (int i = 0; i < count; ++i, src += inStride, dst += outStride)
    {
        const Vector3f p = *reinterpret_cast<const Vector3f*>(src);
        *reinterpret_cast<Vector3f*>(dst) = m.MultiplyVector3(p);
    }
}

namespace
{
inline __m128 Splat(float f)
{
    return _mm_set1_ps(f);
}

struct RowsOf3x4
{
    __m128 m0, m4, m8, m12;  // row 0
    __m128 m1, m5, m9, m13;  // row 1
    __m128 m2, m6, m10, m14; // row 2
};

// Four points as lanes; every lane sums ((m0·x + m4·y) + m8·z) + m12, the order of the scalar
// MultiplyPoint3, so the batched and the single-point paths agree bit for bit.
inline void TransformLanes(const RowsOf3x4& k, __m128 X, __m128 Y, __m128 Z, __m128& OX, __m128& OY, __m128& OZ)
{
    OX = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(k.m0, X), _mm_mul_ps(k.m4, Y)), _mm_mul_ps(k.m8, Z)), k.m12);
    OY = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(k.m1, X), _mm_mul_ps(k.m5, Y)), _mm_mul_ps(k.m9, Z)), k.m13);
    OZ = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(k.m2, X), _mm_mul_ps(k.m6, Y)), _mm_mul_ps(k.m10, Z)), k.m14);
}

RowsOf3x4 SplatRows(const Matrix4x4f& m)
{
    const float* d = m.m_Data;
    return RowsOf3x4{Splat(d[0]), Splat(d[4]),  Splat(d[8]), Splat(d[12]), Splat(d[1]),  Splat(d[5]),
                     Splat(d[9]), Splat(d[13]), Splat(d[2]), Splat(d[6]),  Splat(d[10]), Splat(d[14])};
}
} // namespace

void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count)
{
    const RowsOf3x4 k = SplatRows(m);
    const float* src = reinterpret_cast<const float*>(in);
    float* dst = reinterpret_cast<float*>(out);

    int i = 0;
    for (; i + 4 <= count; i += 4, src += 12, dst += 12)
    {
        // Three loads hold x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3; all are read before any store,
        // so in and out may be the same array.
        const __m128 a = _mm_loadu_ps(src + 0);
        const __m128 b = _mm_loadu_ps(src + 4);
        const __m128 c = _mm_loadu_ps(src + 8);

        const __m128 q = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2)); // x2 y2 x3 y3
        const __m128 X = _mm_shuffle_ps(a, q, _MM_SHUFFLE(2, 0, 3, 0)); // x0 x1 x2 x3
        const __m128 p = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)); // y0 y0 y1 y1
        const __m128 Y = _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 2, 0)); // y0 y1 y2 y3
        const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)); // z0 z0 z1 z1
        const __m128 Z = _mm_shuffle_ps(r, c, _MM_SHUFFLE(3, 0, 2, 0)); // z0 z1 z2 z3

        __m128 OX, OY, OZ;
        TransformLanes(k, X, Y, Z, OX, OY, OZ);

        const __m128 xy01 = _mm_shuffle_ps(OX, OY, _MM_SHUFFLE(1, 0, 1, 0)); // X0 X1 Y0 Y1
        const __m128 zx = _mm_shuffle_ps(OZ, OX, _MM_SHUFFLE(1, 1, 0, 0));   // Z0 Z0 X1 X1
        const __m128 o0 = _mm_shuffle_ps(xy01, zx, _MM_SHUFFLE(2, 0, 2, 0)); // X0 Y0 Z0 X1
        const __m128 yz = _mm_shuffle_ps(OY, OZ, _MM_SHUFFLE(1, 1, 1, 1));   // Y1 Y1 Z1 Z1
        const __m128 xy = _mm_shuffle_ps(OX, OY, _MM_SHUFFLE(2, 2, 2, 2));   // X2 X2 Y2 Y2
        const __m128 o1 = _mm_shuffle_ps(yz, xy, _MM_SHUFFLE(2, 0, 2, 0));   // Y1 Z1 X2 Y2
        const __m128 zx3 = _mm_shuffle_ps(OZ, OX, _MM_SHUFFLE(3, 3, 2, 2));  // Z2 Z2 X3 X3
        const __m128 yz3 = _mm_shuffle_ps(OY, OZ, _MM_SHUFFLE(3, 3, 3, 3));  // Y3 Y3 Z3 Z3
        const __m128 o2 = _mm_shuffle_ps(zx3, yz3, _MM_SHUFFLE(2, 0, 2, 0)); // Z2 X3 Y3 Z3

        _mm_storeu_ps(dst + 0, o0);
        _mm_storeu_ps(dst + 4, o1);
        _mm_storeu_ps(dst + 8, o2);
    }
    for (; i < count; ++i)
        out[i] = m.MultiplyPoint3(in[i]);
}

void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride,
                        int count)
{
    const RowsOf3x4 k = SplatRows(m);
    const char* src = reinterpret_cast<const char*>(in);
    char* dst = reinterpret_cast<char*>(out);
    auto at = [](const char* base, size_t stride, int n)
    { return reinterpret_cast<const float*>(base + stride * static_cast<size_t>(n)); };

    int i = 0;
    for (; i + 4 <= count; i += 4, src += 4 * inStride, dst += 4 * outStride)
    {
        const float* p0 = at(src, inStride, 0);
        const float* p1 = at(src, inStride, 1);
        const float* p2 = at(src, inStride, 2);
        const float* p3 = at(src, inStride, 3);
        const __m128 X = _mm_setr_ps(p0[0], p1[0], p2[0], p3[0]);
        const __m128 Y = _mm_setr_ps(p0[1], p1[1], p2[1], p3[1]);
        const __m128 Z = _mm_setr_ps(p0[2], p1[2], p2[2], p3[2]);

        __m128 OX, OY, OZ;
        TransformLanes(k, X, Y, Z, OX, OY, OZ);

        alignas(16) float ox[4], oy[4], oz[4];
        _mm_store_ps(ox, OX);
        _mm_store_ps(oy, OY);
        _mm_store_ps(oz, OZ);
        for (int n = 0; n < 4; ++n)
        {
            float* o = reinterpret_cast<float*>(dst + outStride * static_cast<size_t>(n));
            o[0] = ox[n];
            o[1] = oy[n];
            o[2] = oz[n];
        }
    }
    for (; i < count; ++i, src += inStride, dst += outStride)
    {
        const Vector3f p = *reinterpret_cast<const Vector3f*>(src);
        *reinterpret_cast<Vector3f*>(dst) = m.MultiplyPoint3(p);
    }
}
