#pragma once
// Axis-aligned boxes: AABB (centre and half extents) and MinMaxAABB (corners) for bounds of
// renderers, meshes and particles, and BoundsInt, the integer box of the grid and tile code.

#include <cstdint>
#include <iosfwd>
#include <limits>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

class AABB;

// A box by its corners; the default box is empty (inverted infinite corners), so that the first
// encapsulated point sets both corners.
class MinMaxAABB
{
public:
    Vector3f m_Min;
    Vector3f m_Max;

    MinMaxAABB() { Init(); }
    MinMaxAABB(const Vector3f& min, const Vector3f& max) : m_Min(min), m_Max(max) {}
    explicit MinMaxAABB(const AABB& aabb);

    void Init()
    {
        const float inf = std::numeric_limits<float>::infinity();
        m_Min = Vector3f(inf, inf, inf);
        m_Max = Vector3f(-inf, -inf, -inf);
    }

    const Vector3f& GetMin() const { return m_Min; }
    const Vector3f& GetMax() const { return m_Max; }

    // False only for the empty box: m_Min all +infinity or m_Max all -infinity.
    bool IsValid() const;
    bool IsInside(const Vector3f& point) const;
    void Encapsulate(const Vector3f& point)
    {
        m_Min = Min(m_Min, point);
        m_Max = Max(m_Max, point);
    }
    void Encapsulate(const MinMaxAABB& other)
    {
        m_Min = Min(m_Min, other.m_Min);
        m_Max = Max(m_Max, other.m_Max);
    }
    void Encapsulate(const AABB& other);
    void Expand(float amount);
};

// A box by its centre and half extents.
class AABB
{
public:
    Vector3f m_Center;
    Vector3f m_Extent;

    AABB() = default;
    AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}
    // Reports "Converting invalid MinMaxAABB" for the empty box and converts it all the same.
    explicit AABB(const MinMaxAABB& box) { FromMinMaxAABB(box); }

    void FromMinMaxAABB(const MinMaxAABB& box);

    const Vector3f& GetCenter() const { return m_Center; }
    const Vector3f& GetExtent() const { return m_Extent; }
    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }

    bool IsInside(const Vector3f& point) const;
    void Encapsulate(const Vector3f& point);
    void Expand(float amount);
    // Corner k has + on axis i when bit i of k is set.
    void GetVertices(Vector3f outVertices[8]) const;
};

// True when any of the six floats is not a number (infinities pass).
bool IsNaN(const AABB& box);

void CalculateClosestPoint(const Vector3f& rkPoint, const AABB& rkBox, Vector3f& outPoint, float& outSqrDistance);
float CalculateSqrDistance(const Vector3f& rkPoint, const AABB& rkBox);
bool IsContainedInAABB(const AABB& inside, const AABB& bigBounds);

// Fast transforms: the centre moves, the extent takes the absolute rotation.
void TransformAABB(const AABB& aabb, const Vector3f& position, const Quaternionf& rotation, AABB& result);
void TransformAABB(const AABB& aabb, const Matrix4x4f& transform, AABB& result);
// Transforms all eight corners.
void TransformAABBSlow(const AABB& aabb, const Matrix4x4f& transform, AABB& result);
void TransformAABBSlow(const MinMaxAABB& aabb, const Matrix4x4f& transform, MinMaxAABB& result);
void InverseTransformAABB(const AABB& aabb, const Vector3f& position, const Quaternionf& rotation, AABB& result);

// "(cx, cy, cz | ex, ey, ez)"
std::ostream& operator<<(std::ostream& stream, const AABB& box);

// An integer box of the grid: minimum corner and size; the maximum corner is inside.
struct Vector3Int
{
    int32_t x, y, z;

    bool operator==(const Vector3Int& other) const = default;
};

class BoundsInt
{
public:
    Vector3Int m_Position;
    Vector3Int m_Size;

    bool IsInside(const Vector3Int& point) const;
    void Encapsulate(const Vector3Int& point);
};

bool IsContainedInBoundsInt(const BoundsInt& inside, const BoundsInt& outside);
