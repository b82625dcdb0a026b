#include "Runtime/Math/SphericalHarmonicsL2.h"

#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Math/Tests/AssertionCapture.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace
{
SphericalHarmonicsL2 Zero()
{
    SphericalHarmonicsL2 s;
    s.SetZero();
    return s;
}

SphericalHarmonicsL2 Numbered(float scale)
{
    SphericalHarmonicsL2 s;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        s.sh[i] = (i + 1) * scale;
    return s;
}

int32_t Builtin(int number)
{
    return ShaderPropertySheet::kBuiltinNameFlag | number;
}
} // namespace

TEST(SphericalHarmonics, NormalizationConstants)
{
    // Worked in single precision from s = sqrt(π).
    const float expected[9] = {0x1.20dd74p-2F, -0x1.4d8d78p-2F, 0x1.4d8d78p-2F, -0x1.4d8d78p-2F, 0x1.17b14p-2F,
                               -0x1.17b14p-2F, 0x1.42f602p-4F,  -0x1.17b14p-2F, 0x1.17b14p-3F};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(SphericalHarmonicsL2::kNormalizationConstants[k], expected[k]) << k;
    EXPECT_STREQ(SphericalHarmonicsL2::kSerializedNames[0], "sh[ 0]");
    EXPECT_STREQ(SphericalHarmonicsL2::kSerializedNames[26], "sh[26]");
}

TEST(SphericalHarmonics, AmbientLight)
{
    SphericalHarmonicsL2 s = Zero();
    s.AddAmbientLight(ColorRGBAf(1.0F, 0.5F, 0.25F, 7.0F));
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_EQ(s.sh[i], i == 0 ? 1.0F : i == 9 ? 0.5F : i == 18 ? 0.25F : 0.0F) << i;
}

TEST(SphericalHarmonics, DirectionalLight)
{
    SphericalHarmonicsL2 s = Zero();
    s.AddDirectionalLight(Vector3f(0, 0, 1), ColorRGBAf(1, 1, 1, 1));
    for (int ch = 0; ch < 3; ++ch)
    {
        for (int k = 0; k < 9; ++k)
        {
            // Worked in single precision: ((basis × polynomial) × normalisation) × 2.956793.
            const float expected = k == 0 ? 0x1.e1e1ep-3F : k == 2 ? 0x1.e1e1dep-2F : k == 6 ? 0x1.2d2d2cp-3F : 0.0F;
            EXPECT_EQ(s.GetCoefficient(ch, k), expected) << ch << " " << k;
        }
    }

    SphericalHarmonicsL2 t = Zero();
    t.AddDirectionalLight(Vector3f(0.6F, 0.0F, 0.8F), ColorRGBAf(2.0F, 1.0F, 0.5F, 0.0F));
    EXPECT_EQ(t.GetCoefficient(SphericalHarmonics::kColorChannelGreen, 7), 0x1.b1b1b2p-2F);
    EXPECT_EQ(t.GetCoefficient(SphericalHarmonics::kColorChannelRed, 6), 0x1.151518p-3F);
}

TEST(SphericalHarmonics, AddAndWeighted)
{
    SphericalHarmonicsL2 a = Numbered(1.0F);
    a.Add(Numbered(2.0F));
    a.AddWeighted(Numbered(1.0F), 0.5F);
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(a.sh[i], (i + 1) * 3.5F);
}

TEST(SphericalHarmonics, ShaderConstants)
{
    Vector4f wide[7], scalar[7];
    Zero().GetShaderConstants(wide);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(wide[i], Vector4f(0, 0, 0, 0));
    EXPECT_EQ(wide[6], Vector4f(0, 0, 0, 1));

    const SphericalHarmonicsL2 s = Numbered(1.0F);
    s.GetShaderConstants(wide);
    s.GetShaderConstantsScalar(scalar);
    const Vector4f expected[7] = {
        Vector4f(4, 2, 3, 1 - 7), Vector4f(13, 11, 12, 10 - 16), Vector4f(22, 20, 21, 19 - 25), Vector4f(5, 6, 21, 8),
        Vector4f(14, 15, 48, 17), Vector4f(23, 24, 75, 26),      Vector4f(9, 18, 27, 1)};
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(wide[i], expected[i]) << i;
        EXPECT_EQ(scalar[i], expected[i]) << i;
    }
}

TEST(SphericalHarmonics, ConstantsFromSheet)
{
    Vector4f out[7];
    GetSHShaderConstantsFromSheet(out, nullptr);
    EXPECT_EQ(out[6], Vector4f(0, 0, 0, 1));

    ShaderPropertySheet sheet(kMemDefault);
    sheet.SetVector(Builtin(69), Vector4f(1, 2, 3, 4));
    sheet.SetVector(Builtin(74), Vector4f(5, 6, 7, 8));
    sheet.SetVector(69, Vector4f(9, 9, 9, 9)); // not a built-in id
    sheet.SetVector(Builtin(75), Vector4f(9, 9, 9, 9));
    GetSHShaderConstantsFromSheet(out, &sheet);
    EXPECT_EQ(out[0], Vector4f(0, 0, 0, 0));
    EXPECT_EQ(out[1], Vector4f(1, 2, 3, 4));
    EXPECT_EQ(out[6], Vector4f(5, 6, 7, 8));
}

TEST(SphericalHarmonics, CopyProbesIntoAFreshBlock)
{
    std::vector<SphericalHarmonicsL2> probes(2000);
    for (size_t i = 0; i < probes.size(); ++i)
        probes[i] = Numbered(static_cast<float>(i + 1));

    ShaderPropertySheet sheet(kMemDefault);
    AssertionCapture capture;
    CopySHCoefficientArraysFrom(sheet, probes.data(), 2000, 0);
    capture.Finish();
    EXPECT_EQ(capture.Count("Clamp count to 1023"), 1);
    EXPECT_EQ(sheet.GetPropertyCount(), 7);
    for (int j = 0; j < 7; ++j)
    {
        const int index = sheet.FindProperty(Builtin(68 + j), kShaderPropertyVector);
        ASSERT_GE(index, 0);
        EXPECT_EQ(ShaderPropertySheet::DescriptorArraySize(sheet.GetDescriptor(index)), 1023);
    }
    Vector4f constants[7];
    probes[1022].GetShaderConstants(constants);
    const Vector4f* shc = sheet.GetVectorArray(sheet.FindProperty(Builtin(74), kShaderPropertyVector));
    EXPECT_EQ(shc[1022], constants[6]);
}

TEST(SphericalHarmonics, CopyRespectsDestinationStart)
{
    std::vector<SphericalHarmonicsL2> probes(4, Numbered(1.0F));
    ShaderPropertySheet sheet(kMemDefault);
    {
        AssertionCapture capture;
        CopySHCoefficientArraysFrom(sheet, probes.data(), 4, 1023);
        CopySHCoefficientArraysFrom(sheet, probes.data(), 4, -1);
        capture.Finish();
        EXPECT_EQ(capture.Count("destStart is out of range. Ignoring."), 2);
        EXPECT_EQ(sheet.GetPropertyCount(), 0);
    }

    // Arrays of 4 exist: start 2 fills elements 2 and 3; start 4 is rejected after the lookup.
    CopySHCoefficientArraysFrom(sheet, probes.data(), 4, 0);
    std::vector<SphericalHarmonicsL2> other(4, Numbered(2.0F));
    CopySHCoefficientArraysFrom(sheet, other.data(), 4, 2);
    const Vector4f* shar = sheet.GetVectorArray(sheet.FindProperty(Builtin(68), kShaderPropertyVector));
    EXPECT_EQ(shar[1].x, 4.0F);
    EXPECT_EQ(shar[2].x, 8.0F);
    EXPECT_EQ(shar[3].x, 8.0F);

    AssertionCapture capture;
    CopySHCoefficientArraysFrom(sheet, other.data(), 4, 4);
    EXPECT_TRUE(capture.Contains("destStart is out of range. Ignoring."));
}

TEST(SphericalHarmonics, CopyProbeOcclusion)
{
    const Vector4f vectors[3] = {Vector4f(1, 1, 1, 1), Vector4f(2, 2, 2, 2), Vector4f(3, 3, 3, 3)};
    ShaderPropertySheet sheet(kMemDefault);
    CopyProbeOcclusionArrayFrom(sheet, vectors, 3, 0);
    const int index = sheet.FindProperty(Builtin(47), kShaderPropertyVector);
    ASSERT_GE(index, 0);
    EXPECT_EQ(sheet.GetVectorArray(index)[2], vectors[2]);

    CopyProbeOcclusionArrayFrom(sheet, vectors, 3, 2);
    EXPECT_EQ(sheet.GetVectorArray(index)[2], vectors[0]);

    AssertionCapture capture;
    CopyProbeOcclusionArrayFrom(sheet, vectors, 3, 3);
    CopyProbeOcclusionArrayFrom(sheet, vectors, 0, 5000);
    capture.Finish();
    EXPECT_EQ(capture.Count("destStart is out of range. Ignoring."), 1);
}
