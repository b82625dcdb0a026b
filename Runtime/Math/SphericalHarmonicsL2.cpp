#include "Runtime/Math/SphericalHarmonicsL2.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

using namespace SphericalHarmonics;

float SphericalHarmonicsL2::kNormalizationConstants[kCoefficientCount];

const char* const SphericalHarmonicsL2::kSerializedNames[kFloatCount] = {
    "sh[ 0]", "sh[ 1]", "sh[ 2]", "sh[ 3]", "sh[ 4]", "sh[ 5]", "sh[ 6]", "sh[ 7]", "sh[ 8]",
    "sh[ 9]", "sh[10]", "sh[11]", "sh[12]", "sh[13]", "sh[14]", "sh[15]", "sh[16]", "sh[17]",
    "sh[18]", "sh[19]", "sh[20]", "sh[21]", "sh[22]", "sh[23]", "sh[24]", "sh[25]", "sh[26]"};

namespace
{
void InitializeNormalizationConstants()
{
    float* k = SphericalHarmonicsL2::kNormalizationConstants;
    const float s = std::sqrt(kPI);
    k[0] = 1.0F / (2.0F * s);
    k[1] = -std::sqrt(3.0F) / (3.0F * s);
    k[2] = std::sqrt(3.0F) / (3.0F * s);
    k[3] = -std::sqrt(3.0F) / (3.0F * s);
    k[4] = std::sqrt(15.0F) / (8.0F * s);
    k[5] = -std::sqrt(15.0F) / (8.0F * s);
    k[6] = std::sqrt(5.0F) / (16.0F * s);
    k[7] = -std::sqrt(15.0F) / (8.0F * s);
    k[8] = k[4] / 2.0F;
}

struct NormalizationConstantsInitializer
{
    NormalizationConstantsInitializer() { InitializeNormalizationConstants(); }
} s_NormalizationConstantsInitializer;

const char* const kDestStartOutOfRange = "destStart is out of range. Ignoring.";

inline int32_t BuiltinNameId(int number)
{
    return ShaderPropertySheet::kBuiltinNameFlag | number;
}
} // namespace

void SphericalHarmonicsL2::SetZero()
{
    for (float& v : sh)
        v = 0.0F;
}

void SphericalHarmonicsL2::Add(const SphericalHarmonicsL2& other)
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] += other.sh[i];
}

void SphericalHarmonicsL2::AddWeighted(const SphericalHarmonicsL2& other, float weight)
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] += other.sh[i] * weight;
}

void SphericalHarmonicsL2::AddAmbientLight(const ColorRGBAf& color)
{
    sh[0] += color.r;
    sh[9] += color.g;
    sh[18] += color.b;
}

void SphericalHarmonicsL2::AddDirectionalLight(const Vector3f& d, const ColorRGBAf& color)
{
    // The float nearest 16π/17: the lobe's weight.
    const float kLobe = 2.956793F;
    const float* k = kNormalizationConstants;

    // (basis constant × polynomial) × normalisation constant, formed once for all channels.
    float basis[kCoefficientCount];
    basis[0] = 0.2820948F * k[0];
    basis[1] = (-0.4886025F * d.y) * k[1];
    basis[2] = (0.4886025F * d.z) * k[2];
    basis[3] = (-0.4886025F * d.x) * k[3];
    basis[4] = (1.0925485F * (d.x * d.y)) * k[4];
    basis[5] = (-1.0925485F * (d.y * d.z)) * k[5];
    basis[6] = (0.9461747F * (d.z * d.z - 0.33333334F)) * k[6];
    basis[7] = (-1.0925485F * (d.x * d.z)) * k[7];
    basis[8] = (0.5462742F * (d.x * d.x - d.y * d.y)) * k[8];

    for (int ch = 0; ch < kChannelCount; ++ch)
    {
        const float v = color[ch] * kLobe;
        float* channel = GetChannel(ch);
        for (int i = 0; i < kCoefficientCount; ++i)
            channel[i] += basis[i] * v;
    }
}

void SphericalHarmonicsL2::GetShaderConstantsScalar(Vector4f out[kShaderConstantCount]) const
{
    for (int c = 0; c < kChannelCount; ++c)
    {
        const float* s = GetChannel(c);
        out[c] = Vector4f(s[3], s[1], s[2], s[0] - s[6]);
        out[3 + c] = Vector4f(s[4], s[5], 3.0F * s[6], s[7]);
    }
    out[6] = Vector4f(sh[8], sh[17], sh[26], 1.0F);
}

void SphericalHarmonicsL2::GetShaderConstants(Vector4f out[kShaderConstantCount]) const
{
    const __m128 lane3 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
    const __m128 tripleLane2 = _mm_setr_ps(1.0F, 1.0F, 3.0F, 1.0F);
    for (int c = 0; c < kChannelCount; ++c)
    {
        const float* s = GetChannel(c);
        const __m128 lo = _mm_loadu_ps(s);     // s0 s1 s2 s3
        const __m128 hi = _mm_loadu_ps(s + 4); // s4 s5 s6 s7
        // SHA = (s3, s1, s2, s0 - s6); subtracting +0 leaves the other lanes exact.
        const __m128 reordered = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(0, 2, 1, 3));
        const __m128 s6 = _mm_and_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 2, 2, 2)), lane3);
        _mm_storeu_ps(out[c].GetPtr(), _mm_sub_ps(reordered, s6));
        // SHB = (s4, s5, 3·s6, s7); the other lanes are multiplied by exactly 1.
        _mm_storeu_ps(out[3 + c].GetPtr(), _mm_mul_ps(hi, tripleLane2));
    }
    out[6] = Vector4f(sh[8], sh[17], sh[26], 1.0F);
}

bool SphericalHarmonicsL2::operator==(const SphericalHarmonicsL2& other) const
{
    for (int i = 0; i < kFloatCount; ++i)
    {
        if (sh[i] != other.sh[i])
            return false;
    }
    return true;
}

void GetSHShaderConstantsFromSheet(Vector4f out[kShaderConstantCount], const ShaderPropertySheet* sheet)
{
    for (int i = 0; i < kShaderConstantCount - 1; ++i)
        out[i] = Vector4f(0.0F, 0.0F, 0.0F, 0.0F);
    out[6] = Vector4f(0.0F, 0.0F, 0.0F, 1.0F);
    if (sheet == nullptr)
        return;

    for (int p = 0; p < sheet->GetPropertyCount(); ++p)
    {
        if (sheet->GetType(p) != kShaderPropertyVector)
            continue;
        const int32_t nameId = sheet->GetName(p);
        // Built-in: bit 30 set, bit 31 clear.
        if ((nameId & 0xC0000000) != ShaderPropertySheet::kBuiltinNameFlag)
            continue;
        const int number = nameId & 0x3FFFFFFF;
        if (number >= kFirstShaderConstantProperty && number < kFirstShaderConstantProperty + kShaderConstantCount)
            out[number - kFirstShaderConstantProperty] = sheet->GetVectorArray(p)[0];
    }
}

void CopySHCoefficientArraysFrom(ShaderPropertySheet& sheet, const SphericalHarmonicsL2* probes, int count,
                                 int destStart)
{
    if (count <= 0)
        return;
    // A negative start would write before the arrays: it is out of range like one past them.
    if (destStart < 0 || destStart >= ShaderPropertySheet::kMaxArraySize)
    {
        WarningString(kDestStartOutOfRange);
        return;
    }

    int arrays[kShaderConstantCount];
    bool clamped = false;
    for (int j = 0; j < kShaderConstantCount; ++j)
    {
        const int32_t nameId = BuiltinNameId(kFirstShaderConstantProperty + j);
        arrays[j] = sheet.FindProperty(nameId, kShaderPropertyVector);
        if (arrays[j] >= 0)
            continue;
        if (count > ShaderPropertySheet::kMaxArraySize && !clamped)
        {
            WarningStringMsg("Clamp count to %d", ShaderPropertySheet::kMaxArraySize);
            count = ShaderPropertySheet::kMaxArraySize;
            clamped = true;
        }
        arrays[j] = sheet.GetOrAddArrayProperty(nameId, kShaderPropertyVector, count);
    }

    int sizes[kShaderConstantCount];
    bool anyInRange = false;
    for (int j = 0; j < kShaderConstantCount; ++j)
    {
        sizes[j] = ShaderPropertySheet::DescriptorArraySize(sheet.GetDescriptor(arrays[j]));
        anyInRange = anyInRange || destStart < sizes[j];
    }
    if (!anyInRange)
    {
        WarningString(kDestStartOutOfRange);
        return;
    }

    // Looked up once: the values are written straight into the sheet's storage.
    Vector4f* targets[kShaderConstantCount];
    for (int j = 0; j < kShaderConstantCount; ++j)
        targets[j] = sheet.GetVectorArray(arrays[j]);

    for (int i = 0; i < count; ++i)
    {
        Vector4f constants[kShaderConstantCount];
        probes[i].GetShaderConstants(constants);
        const int element = destStart + i;
        for (int j = 0; j < kShaderConstantCount; ++j)
        {
            if (element < sizes[j])
                std::memcpy(&targets[j][element], &constants[j], sizeof(Vector4f));
        }
    }
}

void CopyProbeOcclusionArrayFrom(ShaderPropertySheet& sheet, const Vector4f* vectors, int count, int destStart)
{
    if (count <= 0)
        return;
    if (destStart < 0 || destStart >= ShaderPropertySheet::kMaxArraySize)
    {
        WarningString(kDestStartOutOfRange);
        return;
    }

    const int32_t nameId = BuiltinNameId(kProbesOcclusionProperty);
    int index = sheet.FindProperty(nameId, kShaderPropertyVector);
    if (index < 0)
    {
        if (count > ShaderPropertySheet::kMaxArraySize)
        {
            WarningStringMsg("Clamp count to %d", ShaderPropertySheet::kMaxArraySize);
            count = ShaderPropertySheet::kMaxArraySize;
        }
        index = sheet.GetOrAddArrayProperty(nameId, kShaderPropertyVector, count);
    }

    const int size = ShaderPropertySheet::DescriptorArraySize(sheet.GetDescriptor(index));
    if (destStart >= size)
    {
        WarningString(kDestStartOutOfRange);
        return;
    }
    Vector4f* target = sheet.GetVectorArray(index);
    for (int i = 0; i < count && destStart + i < size; ++i)
        std::memcpy(&target[destStart + i], &vectors[i], sizeof(Vector4f));
}
