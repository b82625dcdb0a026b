#pragma once
// The colour gradient: up to eight colour keys and eight alpha keys over a normalised time with
// 16-bit key times, a plain value; and its baked four-wide form for the particle system.

#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Simd/Float4.h"

enum GradientMode
{
    kGradientModeBlend = 0,
    kGradientModeFixed = 1,
};

struct GradientColorKey
{
    ColorRGBAf color; // alpha ignored
    float time;
};

struct GradientAlphaKey
{
    float alpha;
    float time;
};

// 0 for t < 0 (and for a time that is not a number), else min(t, 1)·65535 + 0.5 truncated.
uint16_t NormalizedToWord(float t);

class Gradient
{
public:
    static constexpr int kMaxNumKeys = 8;

    Gradient();

    void SetColorKeys(const GradientColorKey* colorKeys, int numKeys);
    void SetAlphaKeys(const GradientAlphaKey* alphaKeys, int numKeys);
    void SetKeys(const GradientColorKey* colorKeys, int numColorKeys, const GradientAlphaKey* alphaKeys,
                 int numAlphaKeys);
    // Key 0 takes the colour (all four channels) and both lists count one key.
    void SetConstantColor(const ColorRGBAf& color);
    void ValidateColorKeys();
    void ValidateAlphaKeys();

    bool operator==(const Gradient& other) const;
    bool operator!=(const Gradient& other) const { return !(*this == other); }

    const ColorRGBAf& GetKey(int i) const { return m_Keys[i]; }
    uint16_t GetColorTime(int i) const { return m_ColorTimes[i]; }
    uint16_t GetAlphaTime(int i) const { return m_AlphaTimes[i]; }
    int GetNumColorKeys() const { return m_NumColorKeys; }
    int GetNumAlphaKeys() const { return m_NumAlphaKeys; }
    GradientMode GetMode() const { return static_cast<GradientMode>(m_Mode); }
    void SetMode(GradientMode mode) { m_Mode = mode; }

    // Key i holds colour key i in r, g, b and alpha key i in a.
    ColorRGBAf m_Keys[kMaxNumKeys];
    uint16_t m_ColorTimes[kMaxNumKeys];
    uint16_t m_AlphaTimes[kMaxNumKeys];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;
    int32_t m_Mode;
};

// Four packed colours (r in the low byte) of the gradient at four times in 0..1, blending
// between keys.
void EvaluateGradientBlend4(const Gradient& gradient, math::float4 times, uint32_t outColors[4]);
// The same holding each key's value up to its time.
void EvaluateGradientFixed4(const Gradient& gradient, math::float4 times, uint32_t outColors[4]);

// The gradient baked for four-wide evaluation: sorted unique key times with the colours there
// and the reciprocal spans between neighbours, in groups of four.
struct OptimizedGradient
{
    static constexpr int kMaxTimes = 16;

    void Bake(const Gradient& gradient);

    alignas(16) uint32_t colors[kMaxTimes];
    alignas(16) float times[kMaxTimes];
    alignas(16) float rcpSpans[kMaxTimes];
    int32_t count;
};
