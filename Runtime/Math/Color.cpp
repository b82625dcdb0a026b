#include "Runtime/Math/Color.h"

#include "Runtime/Math/FloatConversion.h"

ColorRGBAf CorrelatedColorTemperatureToRGB(float kelvin)
{
    // A not-a-number temperature is treated like one below the range.
    kelvin = (kelvin >= 1000.0F) ? kelvin : 1000.0F;
    kelvin = (kelvin <= 40000.0F) ? kelvin : 40000.0F;
    const float x = kelvin / 1000.0F;
    const float x2 = x * x;
    const float kBoundary = 6.57F;

    float r = 1.0F;
    if (!(x < kBoundary))
        r = Clamp01((0.216422F * x + 1.35651F + 0.000633715F * x2) / (0.918711F * x - 3.24223F));

    float g;
    if (x < kBoundary)
        g = (414.271F * x - 399.809F + 111.543F * x2) / (164.143F * x + 2779.24F + 84.7356F * x2);
    else
        g = (734.616F * x + 1370.38F + 0.689955F * x2) / (1699.87F * x - 4625.69F);
    g = Clamp01(g);

    float b = 1.0F;
    if (!(x > kBoundary))
        b = Clamp01((348.963F - 523.53F * x + 183.62F * x2) / (2848.82F - 214.52F * x + 78.8614F * x2));

    return ColorRGBAf(r, g, b, 1.0F);
}
