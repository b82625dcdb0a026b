#include "Runtime/Math/Simd/Svd.h"

#include <cmath>
#include <utility>

// Quaternion-based 3x3 SVD with approximate Givens rotations (McAdams, Selle, Tamstorf, Teran
// and Sifakis, 2011).

namespace math
{
namespace
{
constexpr float kGamma = 5.8284273F;   // 3 + 2√2
constexpr float kSinPi8 = 0.38268343F; // sin(π/8)
constexpr float kCosPi8 = 0.9238795F;  // cos(π/8)
constexpr float kHalfSqrt2 = 0.70710677F;
constexpr float kQREpsilon = 1e-15F;
constexpr int kJacobiSweeps = 5;

struct Quat
{
    float x, y, z, w;
};

inline float RsqrtScalar(float v)
{
    return rsqrt(float4(v)).x();
}

inline Quat Mul(const Quat& a, const Quat& b)
{
    return Quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Rotation matrix m[row][column] of a unit quaternion.
void ToMatrix(const Quat& q, float m[3][3])
{
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    m[0][0] = 1.0F - 2.0F * (yy + zz);
    m[0][1] = 2.0F * (xy - wz);
    m[0][2] = 2.0F * (xz + wy);
    m[1][0] = 2.0F * (xy + wz);
    m[1][1] = 1.0F - 2.0F * (xx + zz);
    m[1][2] = 2.0F * (yz - wx);
    m[2][0] = 2.0F * (xz - wy);
    m[2][1] = 2.0F * (yz + wx);
    m[2][2] = 1.0F - 2.0F * (xx + yy);
}

// One Jacobi step on the pair (p, q) of the symmetric s, rotating about the third axis k, and
// accumulation of that rotation into v.
void JacobiConjugation(float s[3][3], Quat& v, int p, int q, int k)
{
    float ch = 2.0F * (s[p][p] - s[q][q]);
    float sh = s[p][q];
    if (kGamma * sh * sh < ch * ch)
    {
        const float w = RsqrtScalar(sh * sh + ch * ch);
        sh *= w;
        ch *= w;
    }
    else
    {
        sh = kSinPi8;
        ch = kCosPi8;
    }

    // The rotation by twice the half angle in the plane (p, q): column p maps to c·e_p + s·e_q.
    const float scale = ch * ch + sh * sh;
    const float c = (ch * ch - sh * sh) / scale;
    const float sn = (2.0F * sh * ch) / scale;
    float r[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    r[k][k] = 1.0F;
    r[p][p] = c;
    r[q][q] = c;
    r[q][p] = sn;
    r[p][q] = -sn;

    // s = rᵀ·s·r
    float t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i][j] = s[i][0] * r[0][j] + s[i][1] * r[1][j] + s[i][2] * r[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i][j] = r[0][i] * t[0][j] + r[1][i] * t[1][j] + r[2][i] * t[2][j];

    // Rotation about axis k: the sign follows the cyclic order of (p, q, k).
    float axis[3] = {0.0F, 0.0F, 0.0F};
    axis[k] = sh;
    v = Mul(v, Quat{axis[0], axis[1], axis[2], ch});
}

// Givens half-angle pair that zeroes b against a.
void QRGivens(float a, float b, float& ch, float& sh)
{
    const float rho = std::sqrt(a * a + b * b);
    sh = rho > kQREpsilon ? b : 0.0F;
    ch = std::fabs(a) + std::fmax(rho, kQREpsilon);
    if (a < 0.0F)
        std::swap(sh, ch);
    const float w = RsqrtScalar(ch * ch + sh * sh);
    ch *= w;
    sh *= w;
}

struct Decomposition
{
    Quat u;
    Quat v;
    float sigma[3];
};

Decomposition Decompose(const float3x3& m)
{
    float a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = m.get(r, c);

    // S = AᵀA, diagonalised by Jacobi sweeps over the pairs (0,1), (1,2), (2,0).
    float s[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i][j] = a[0][i] * a[0][j] + a[1][i] * a[1][j] + a[2][i] * a[2][j];

    Quat v{0.0F, 0.0F, 0.0F, 1.0F};
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep)
    {
        JacobiConjugation(s, v, 0, 1, 2);
        JacobiConjugation(s, v, 1, 2, 0);
        JacobiConjugation(s, v, 2, 0, 1);
    }
    const float vn = RsqrtScalar(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w);
    v = Quat{v.x * vn, v.y * vn, v.z * vn, v.w * vn};

    // B = A·V
    float vm[3][3];
    ToMatrix(v, vm);
    float b[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b[i][j] = a[i][0] * vm[0][j] + a[i][1] * vm[1][j] + a[i][2] * vm[2][j];

    // Columns by decreasing length; each exchange negates one column so that V stays a
    // rotation, and is a quarter turn applied to V.
    auto lengthSq = [&b](int c) { return b[0][c] * b[0][c] + b[1][c] * b[1][c] + b[2][c] * b[2][c]; };
    auto exchange = [&b](int c0, int c1)
    {
        for (int r = 0; r < 3; ++r)
        {
            const float t = -b[r][c0];
            b[r][c0] = b[r][c1];
            b[r][c1] = t;
        }
    };
    float rho0 = lengthSq(0), rho1 = lengthSq(1), rho2 = lengthSq(2);
    if (rho0 < rho1)
    {
        exchange(0, 1);
        v = Mul(v, Quat{0.0F, 0.0F, kHalfSqrt2, kHalfSqrt2});
        std::swap(rho0, rho1);
    }
    if (rho0 < rho2)
    {
        exchange(0, 2);
        v = Mul(v, Quat{0.0F, -kHalfSqrt2, 0.0F, kHalfSqrt2});
        std::swap(rho0, rho2);
    }
    if (rho1 < rho2)
    {
        exchange(1, 2);
        v = Mul(v, Quat{kHalfSqrt2, 0.0F, 0.0F, kHalfSqrt2});
        std::swap(rho1, rho2);
    }

    // QR of B by three Givens rotations: rows (0,1) about z, rows (0,2) about y, rows (1,2)
    // about x.
    auto rotateRows = [&b](int r0, int r1, float ch, float sh)
    {
        const float c = 1.0F - 2.0F * sh * sh;
        const float sn = 2.0F * ch * sh;
        for (int col = 0; col < 3; ++col)
        {
            const float x0 = b[r0][col];
            const float x1 = b[r1][col];
            b[r0][col] = c * x0 + sn * x1;
            b[r1][col] = -sn * x0 + c * x1;
        }
    };
    float ch1, sh1, ch2, sh2, ch3, sh3;
    QRGivens(b[0][0], b[1][0], ch1, sh1);
    rotateRows(0, 1, ch1, sh1);
    QRGivens(b[0][0], b[2][0], ch2, sh2);
    rotateRows(0, 2, ch2, sh2);
    QRGivens(b[1][1], b[2][1], ch3, sh3);
    rotateRows(1, 2, ch3, sh3);

    Decomposition d;
    d.u = Mul(Mul(Quat{0.0F, 0.0F, sh1, ch1}, Quat{0.0F, -sh2, 0.0F, ch2}), Quat{sh3, 0.0F, 0.0F, ch3});
    d.v = v;
    d.sigma[0] = b[0][0];
    d.sigma[1] = b[1][1];
    d.sigma[2] = b[2][2];
    return d;
}
} // namespace

float4 svdRotation(const float3x3& a)
{
    const Decomposition d = Decompose(a);
    const Quat conjV{-d.v.x, -d.v.y, -d.v.z, d.v.w};
    const Quat r = Mul(d.u, conjV);
    return normalize4(float4(r.x, r.y, r.z, r.w));
}

float3x3 svdInverse(const float3x3& a)
{
    const Decomposition d = Decompose(a);
    float u[3][3], v[3][3];
    ToMatrix(d.u, u);
    ToMatrix(d.v, v);
    float inv[3];
    for (int i = 0; i < 3; ++i)
        inv[i] = std::fabs(d.sigma[i]) < 1e-6F ? 0.0F : 1.0F / d.sigma[i];

    // (V·Σ⁺·Uᵀ)[r][c] = Σ_k v[r][k]·inv[k]·u[c][k]
    float m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = v[r][0] * inv[0] * u[c][0] + v[r][1] * inv[1] * u[c][1] + v[r][2] * inv[2] * u[c][2];
    return float3x3(float4(m[0][0], m[1][0], m[2][0], 0.0F), float4(m[0][1], m[1][1], m[2][1], 0.0F),
                    float4(m[0][2], m[1][2], m[2][2], 0.0F));
}
} // namespace math
