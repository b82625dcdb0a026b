#pragma once
// Second-order spherical harmonics lighting: nine coefficients for each of red, green and blue,
// channel-major, stored normalised so that shaders read them as plain polynomial coefficients.

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class ShaderPropertySheet;

namespace SphericalHarmonics
{
enum ColorChannel
{
    kColorChannelRed = 0,
    kColorChannelGreen = 1,
    kColorChannelBlue = 2,
};
inline constexpr int kCoefficientCount = 9;
inline constexpr int kChannelCount = 3;
// Built-in vector property numbers of the seven shader constants and of probe occlusion.
inline constexpr int kFirstShaderConstantProperty = 68;
inline constexpr int kShaderConstantCount = 7;
inline constexpr int kProbesOcclusionProperty = 47;
} // namespace SphericalHarmonics

class SphericalHarmonicsL2
{
public:
    static constexpr int kFloatCount = SphericalHarmonics::kCoefficientCount * SphericalHarmonics::kChannelCount;

    // Per coefficient k, the factor that a stored set already carries; computed once at start-up.
    static float kNormalizationConstants[SphericalHarmonics::kCoefficientCount];
    // Serialized field names "sh[ 0]" ... "sh[26]".
    static const char* const kSerializedNames[kFloatCount];

    void SetZero();
    void Add(const SphericalHarmonicsL2& other);
    void AddWeighted(const SphericalHarmonicsL2& other, float weight);
    // Coefficient 0 of each channel += r, g, b; alpha ignored.
    void AddAmbientLight(const ColorRGBAf& color);
    // A lobe peaking at the (not normalised) direction, alpha ignored.
    void AddDirectionalLight(const Vector3f& direction, const ColorRGBAf& color);

    // Seven vectors SHAr, SHAg, SHAb, SHBr, SHBg, SHBb, SHC.
    void GetShaderConstants(Vector4f outConstants[SphericalHarmonics::kShaderConstantCount]) const;
    void GetShaderConstantsScalar(Vector4f outConstants[SphericalHarmonics::kShaderConstantCount]) const;

    float GetCoefficient(int channel, int k) const { return sh[channel * 9 + k]; }
    float& GetCoefficient(int channel, int k) { return sh[channel * 9 + k]; }
    float* GetChannel(int channel) { return sh + 9 * channel; }
    const float* GetChannel(int channel) const { return sh + 9 * channel; }

    bool operator==(const SphericalHarmonicsL2& other) const;
    bool operator!=(const SphericalHarmonicsL2& other) const { return !(*this == other); }

    float sh[kFloatCount];
};
static_assert(sizeof(SphericalHarmonicsL2) == 27 * sizeof(float), "27 floats, channel-major");

// The seven shader constants held by a sheet's built-in vector properties; defaults (zeros and
// SHC = (0, 0, 0, 1)) for those it lacks or without a sheet.
void GetSHShaderConstantsFromSheet(Vector4f outConstants[SphericalHarmonics::kShaderConstantCount],
                                   const ShaderPropertySheet* sheet);
// Writes the shader constants of count probes into the sheet's seven SH vector arrays from
// element destStart on, creating missing arrays.
void CopySHCoefficientArraysFrom(ShaderPropertySheet& sheet, const SphericalHarmonicsL2* probes, int count,
                                 int destStart);
// Copies count probe-occlusion vectors into the sheet's array from element destStart on.
void CopyProbeOcclusionArrayFrom(ShaderPropertySheet& sheet, const Vector4f* vectors, int count, int destStart);
