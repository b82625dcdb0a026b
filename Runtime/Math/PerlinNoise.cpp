#include "Runtime/Math/PerlinNoise.h"

#include <cmath>
#include <cstdint>

namespace
{
// The reference permutation of improved noise, stored twice so that an index up to 511 needs no
// wrap.
// clang-format off
const int32_t kPermutation[512] = {
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148,
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175,
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169,
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64,
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241,
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148,
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175,
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169,
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64,
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241,
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
};
// clang-format on

float Fade(float t)
{
    return ((6.0F * t - 15.0F) * t + 10.0F) * (t * t * t);
}

// The reference gradient with z = 0.
float Gradient(int32_t hash, float dx, float dy)
{
    const int32_t k = hash & 15;
    const float a = k < 8 ? dx : dy;
    const float b = k < 4 ? dy : (k == 12 || k == 14 ? dx : 0.0F);
    return ((k & 1) != 0 ? -a : a) + ((k & 2) != 0 ? -b : b);
}

// Splits a non-negative coordinate into its lattice cell (low 8 bits) and the offset inside it.
// From 2^31 on every float is a multiple of 256, so such coordinates (and infinity) sit on a
// lattice point of cell 0; converting them to a 32-bit integer would overflow.
void SplitCoordinate(float v, int32_t& cell, float& fraction)
{
    if (v < 2147483648.0F)
    {
        const int32_t whole = static_cast<int32_t>(v);
        cell = whole & 255;
        fraction = v - static_cast<float>(whole);
    }
    else
    {
        cell = 0;
        fraction = 0.0F;
    }
}
} // namespace

float PerlinNoise2D(float x, float y)
{
    if (std::isnan(x) || std::isnan(y))
        return x + y;
    x = std::fabs(x);
    y = std::fabs(y);

    int32_t X, Y;
    float xf, yf;
    SplitCoordinate(x, X, xf);
    SplitCoordinate(y, Y, yf);

    const int32_t* P = kPermutation;
    const int32_t A = P[X] + Y;
    const int32_t B = P[X + 1] + Y;
    const float g00 = Gradient(P[P[A]], xf, yf);
    const float g10 = Gradient(P[P[B]], xf - 1.0F, yf);
    const float g01 = Gradient(P[P[A + 1]], xf, yf - 1.0F);
    const float g11 = Gradient(P[P[B + 1]], xf - 1.0F, yf - 1.0F);

    const float u = Fade(xf < 1.0F ? xf : 1.0F);
    const float v = Fade(yf < 1.0F ? yf : 1.0F);
    const float n0 = g00 + u * (g10 - g00);
    const float n1 = g01 + u * (g11 - g01);
    return n0 + v * (n1 - n0);
}

float Mathf_CUSTOM_PerlinNoise(float x, float y)
{
    return (PerlinNoise2D(x, y) + 0.69F) / 1.483F;
}
