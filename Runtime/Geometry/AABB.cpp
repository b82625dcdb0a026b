#include "Runtime/Geometry/AABB.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "Runtime/Logging/LogAssert.h"

// Reports a box with a not-a-number component under the argument's name and lets the caller
// go on.
#define CHECK_AABB(box, name)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (IsNaN(box)) [[unlikely]]                                                                                   \
            ReportAssertionFailure(__FILE__, __LINE__, -1, "Invalid AABB " name);                                      \
    } while (0)

namespace
{
inline bool IsAllPositiveInfinity(const Vector3f& v)
{
    const float inf = std::numeric_limits<float>::infinity();
    return v.x == inf && v.y == inf && v.z == inf;
}

inline bool IsAllNegativeInfinity(const Vector3f& v)
{
    const float inf = std::numeric_limits<float>::infinity();
    return v.x == -inf && v.y == -inf && v.z == -inf;
}

inline Vector3f Corner(const Vector3f& c, const Vector3f& e, int k)
{
    return Vector3f((k & 1) ? c.x + e.x : c.x - e.x, (k & 2) ? c.y + e.y : c.y - e.y, (k & 4) ? c.z + e.z : c.z - e.z);
}

// |R|·e with the terms summed x, y, z.
inline Vector3f AbsRotatedExtent(const Matrix3x3f& r, const Vector3f& e)
{
    Vector3f out;
    for (int row = 0; row < 3; ++row)
        out[row] = std::fabs(r.Get(row, 0) * e.x) + std::fabs(r.Get(row, 1) * e.y) + std::fabs(r.Get(row, 2) * e.z);
    return out;
}
} // namespace

bool IsNaN(const AABB& box)
{
    const Vector3f& c = box.m_Center;
    const Vector3f& e = box.m_Extent;
    return IsNAN(c.x) || IsNAN(c.y) || IsNAN(c.z) || IsNAN(e.x) || IsNAN(e.y) || IsNAN(e.z);
}

// ---------------------------------------------------------------------------------------------
// MinMaxAABB

MinMaxAABB::MinMaxAABB(const AABB& aabb) : m_Min(aabb.GetMin()), m_Max(aabb.GetMax())
{
}

bool MinMaxAABB::IsValid() const
{
    return !(IsAllPositiveInfinity(m_Min) || IsAllNegativeInfinity(m_Max));
}

bool MinMaxAABB::IsInside(const Vector3f& p) const
{
    return p.x >= m_Min.x && p.x <= m_Max.x && p.y >= m_Min.y && p.y <= m_Max.y && p.z >= m_Min.z && p.z <= m_Max.z;
}

void MinMaxAABB::Encapsulate(const AABB& other)
{
    m_Min = Min(m_Min, other.GetMin());
    m_Max = Max(m_Max, other.GetMax());
}

void MinMaxAABB::Expand(float amount)
{
    AssertMsg(IsValid(), "Expanding invalid MinMaxAABB");
    m_Min -= Vector3f(amount, amount, amount);
    m_Max += Vector3f(amount, amount, amount);
}

// ---------------------------------------------------------------------------------------------
// AABB

void AABB::FromMinMaxAABB(const MinMaxAABB& box)
{
    AssertMsg(box.IsValid(), "Converting invalid MinMaxAABB");
    m_Center = (box.m_Max + box.m_Min) * 0.5F;
    m_Extent = (box.m_Max - box.m_Min) * 0.5F;
}

bool AABB::IsInside(const Vector3f& p) const
{
    CHECK_AABB(*this, "*this");
    for (int i = 0; i < 3; ++i)
    {
        if (p[i] < m_Center[i] - m_Extent[i] || p[i] > m_Center[i] + m_Extent[i])
            return false;
    }
    return true;
}

void AABB::Encapsulate(const Vector3f& point)
{
    MinMaxAABB box(*this);
    box.Encapsulate(point);
    FromMinMaxAABB(box);
}

void AABB::Expand(float amount)
{
    CHECK_AABB(*this, "*this");
    m_Extent += Vector3f(amount, amount, amount);
}

void AABB::GetVertices(Vector3f outVertices[8]) const
{
    CHECK_AABB(*this, "*this");
    for (int k = 0; k < 8; ++k)
        outVertices[k] = Corner(m_Center, m_Extent, k);
}

void CalculateClosestPoint(const Vector3f& rkPoint, const AABB& rkBox, Vector3f& outPoint, float& outSqrDistance)
{
    CHECK_AABB(rkBox, "rkBox");
    const Vector3f& e = rkBox.GetExtent();
    Vector3f closest = rkPoint - rkBox.GetCenter();
    float sqrDistance = 0.0F;
    for (int i = 0; i < 3; ++i)
    {
        if (closest[i] < -e[i])
        {
            const float delta = closest[i] + e[i];
            sqrDistance += delta * delta;
            closest[i] = -e[i];
        }
        else if (closest[i] > e[i])
        {
            const float delta = closest[i] - e[i];
            sqrDistance += delta * delta;
            closest[i] = e[i];
        }
    }

    if (sqrDistance == 0.0F)
    {
        outPoint = rkPoint;
        outSqrDistance = 0.0F;
    }
    else
    {
        outPoint = closest + rkBox.GetCenter();
        outSqrDistance = sqrDistance;
    }
}

float CalculateSqrDistance(const Vector3f& rkPoint, const AABB& rkBox)
{
    CHECK_AABB(rkBox, "rkBox");
    const Vector3f closest = Abs(rkPoint - rkBox.GetCenter());
    const Vector3f d = Max(closest, rkBox.GetExtent()) - rkBox.GetExtent();
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

bool IsContainedInAABB(const AABB& inside, const AABB& bigBounds)
{
    CHECK_AABB(inside, "inside");
    CHECK_AABB(bigBounds, "bigBounds");
    const Vector3f insideMin = inside.GetMin(), insideMax = inside.GetMax();
    const Vector3f bigMin = bigBounds.GetMin(), bigMax = bigBounds.GetMax();
    for (int i = 0; i < 3; ++i)
    {
        if (!(insideMin[i] >= bigMin[i] && insideMax[i] <= bigMax[i]))
            return false;
    }
    return true;
}

void TransformAABB(const AABB& aabb, const Vector3f& position, const Quaternionf& rotation, AABB& result)
{
    CHECK_AABB(aabb, "aabb");
    Matrix3x3f m;
    QuaternionToMatrix(rotation, m);
    const Vector3f c = aabb.GetCenter();
    Vector3f center;
    for (int row = 0; row < 3; ++row)
        center[row] = m.Get(row, 0) * c.x + m.Get(row, 1) * c.y + m.Get(row, 2) * c.z + position[row];
    result.m_Extent = AbsRotatedExtent(m, aabb.GetExtent());
    result.m_Center = center;
    CHECK_AABB(result, "result");
}

void TransformAABB(const AABB& aabb, const Matrix4x4f& transform, AABB& result)
{
    CHECK_AABB(aabb, "aabb");
    const Vector3f extent = AbsRotatedExtent(Matrix3x3f(transform), aabb.GetExtent());
    result.m_Center = transform.MultiplyPoint3(aabb.GetCenter());
    result.m_Extent = extent;
    CHECK_AABB(result, "result");
}

void TransformAABBSlow(const AABB& aabb, const Matrix4x4f& transform, AABB& result)
{
    CHECK_AABB(aabb, "aabb");
    Vector3f corners[8];
    aabb.GetVertices(corners);
    MinMaxAABB box;
    for (const Vector3f& corner : corners)
        box.Encapsulate(transform.MultiplyPoint3(corner));
    result.FromMinMaxAABB(box);
    CHECK_AABB(result, "result");
}

void TransformAABBSlow(const MinMaxAABB& aabb, const Matrix4x4f& transform, MinMaxAABB& result)
{
    MinMaxAABB box;
    for (int k = 0; k < 8; ++k)
    {
        const Vector3f corner((k & 1) ? aabb.m_Max.x : aabb.m_Min.x, (k & 2) ? aabb.m_Max.y : aabb.m_Min.y,
                              (k & 4) ? aabb.m_Max.z : aabb.m_Min.z);
        box.Encapsulate(transform.MultiplyPoint3(corner));
    }
    result = box;
}

void InverseTransformAABB(const AABB& aabb, const Vector3f& position, const Quaternionf& rotation, AABB& result)
{
    CHECK_AABB(aabb, "aabb");
    Matrix3x3f m;
    QuaternionToMatrix(Quaternionf(-rotation.x, -rotation.y, -rotation.z, rotation.w), m);
    const Vector3f c = aabb.GetCenter() - position;
    Vector3f center;
    // Summed y-term, x-term, z-term.
    for (int row = 0; row < 3; ++row)
        center[row] = m.Get(row, 1) * c.y + m.Get(row, 0) * c.x + m.Get(row, 2) * c.z;
    result.m_Extent = AbsRotatedExtent(m, aabb.GetExtent());
    result.m_Center = center;
    CHECK_AABB(result, "result");
}

std::ostream& operator<<(std::ostream& stream, const AABB& box)
{
    const Vector3f& c = box.m_Center;
    const Vector3f& e = box.m_Extent;
    return stream << "(" << c.x << ", " << c.y << ", " << c.z << " | " << e.x << ", " << e.y << ", " << e.z << ")";
}

// ---------------------------------------------------------------------------------------------
// BoundsInt

bool BoundsInt::IsInside(const Vector3Int& p) const
{
    // 64-bit sums: a position near the integer limits plus a size must not overflow.
    const int64_t maxX = int64_t{m_Position.x} + m_Size.x;
    const int64_t maxY = int64_t{m_Position.y} + m_Size.y;
    const int64_t maxZ = int64_t{m_Position.z} + m_Size.z;
    return p.x >= m_Position.x && p.x <= maxX && p.y >= m_Position.y && p.y <= maxY && p.z >= m_Position.z &&
           p.z <= maxZ;
}

namespace
{
// One axis of the encapsulation in 64 bits; a size that no longer fits is held at the largest
// 32-bit value instead of wrapping.
inline void EncapsulateAxis(int32_t& position, int32_t& size, int32_t p)
{
    const int64_t newMax = std::max(int64_t{position} + size, int64_t{p});
    const int32_t newMin = std::min(position, p);
    position = newMin;
    size = static_cast<int32_t>(std::min<int64_t>(newMax - newMin, std::numeric_limits<int32_t>::max()));
}
} // namespace

void BoundsInt::Encapsulate(const Vector3Int& p)
{
    EncapsulateAxis(m_Position.x, m_Size.x, p.x);
    EncapsulateAxis(m_Position.y, m_Size.y, p.y);
    EncapsulateAxis(m_Position.z, m_Size.z, p.z);
}

bool IsContainedInBoundsInt(const BoundsInt& inside, const BoundsInt& outside)
{
    const int64_t insideMaxX = int64_t{inside.m_Position.x} + inside.m_Size.x;
    const int64_t insideMaxY = int64_t{inside.m_Position.y} + inside.m_Size.y;
    const int64_t insideMaxZ = int64_t{inside.m_Position.z} + inside.m_Size.z;
    const int64_t outsideMaxX = int64_t{outside.m_Position.x} + outside.m_Size.x;
    const int64_t outsideMaxY = int64_t{outside.m_Position.y} + outside.m_Size.y;
    const int64_t outsideMaxZ = int64_t{outside.m_Position.z} + outside.m_Size.z;
    return outside.m_Position.x <= inside.m_Position.x && outside.m_Position.y <= inside.m_Position.y &&
           outside.m_Position.z <= inside.m_Position.z && insideMaxX <= outsideMaxX && insideMaxY <= outsideMaxY &&
           insideMaxZ <= outsideMaxZ;
}
