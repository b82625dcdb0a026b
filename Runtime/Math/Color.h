#pragma once
// Colour values: ColorRGBAf (linear floats, not clamped) and ColorRGBA32 (bytes, packed r in the
// low byte).

#include <cmath>
#include <cstdint>

struct ColorRGBAf
{
    float r, g, b, a;

    ColorRGBAf() = default;
    constexpr ColorRGBAf(float inR, float inG, float inB, float inA = 1.0F) : r(inR), g(inG), b(inB), a(inA) {}

    float* GetPtr() { return &r; }
    const float* GetPtr() const { return &r; }
    float& operator[](int i) { return (&r)[i]; }
    const float& operator[](int i) const { return (&r)[i]; }

    bool operator==(const ColorRGBAf& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const ColorRGBAf& c) const { return !(*this == c); }
};

struct ColorRGBA32
{
    uint8_t r, g, b, a;

    ColorRGBA32() = default;
    constexpr ColorRGBA32(uint8_t inR, uint8_t inG, uint8_t inB, uint8_t inA) : r(inR), g(inG), b(inB), a(inA) {}
    explicit constexpr ColorRGBA32(uint32_t packed)
        : r(static_cast<uint8_t>(packed)), g(static_cast<uint8_t>(packed >> 8)), b(static_cast<uint8_t>(packed >> 16)),
          a(static_cast<uint8_t>(packed >> 24))
    {
    }

    constexpr uint32_t AsUInt32() const
    {
        return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24);
    }

    bool operator==(const ColorRGBA32& c) const { return AsUInt32() == c.AsUInt32(); }
    bool operator!=(const ColorRGBA32& c) const { return !(*this == c); }
};
static_assert(sizeof(ColorRGBA32) == 4, "packed into 32 bits");

// abs(a.c - b.c) <= epsilon for r, g, b, a in that order; a not-a-number difference fails.
inline bool CompareApproximately(const ColorRGBAf& a, const ColorRGBAf& b, float epsilon)
{
    return std::fabs(a.r - b.r) <= epsilon && std::fabs(a.g - b.g) <= epsilon && std::fabs(a.b - b.b) <= epsilon &&
           std::fabs(a.a - b.a) <= epsilon;
}

// Linear RGB of a colour temperature in kelvin, clamped to [1000, 40000]; alpha 1.
ColorRGBAf CorrelatedColorTemperatureToRGB(float kelvin);
