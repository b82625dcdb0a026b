#include "Runtime/Math/Gradient.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
// The stable exchange walk: neighbours out of order are swapped and the walk steps back one
// place, so equal times keep their order.
template<typename Less, typename Swap>
void ExchangeSort(int n, Less outOfOrder, Swap swapAt)
{
    int i = 1;
    while (i < n)
    {
        if (outOfOrder(i))
        {
            swapAt(i);
            if (i >= 2)
            {
                --i;
                continue;
            }
        }
        ++i;
    }
}

inline uint8_t ChannelToByte(float v)
{
    v = v > 0.0F ? v : 0.0F; // also maps not-a-number to 0
    v = v < 1.0F ? v : 1.0F;
    return static_cast<uint8_t>(v * 255.0F + 0.5F);
}

// Value of one key list (times and channel getter) at word time t.
template<typename Channel>
void EvaluateList(const uint16_t* keyTimes, int numKeys, float t, bool fixed, Channel channelOf, float* out,
                  int channels)
{
    if (numKeys < 2)
    {
        for (int c = 0; c < channels; ++c)
            out[c] = 1.0F;
        return;
    }
    const float first = keyTimes[0];
    const float last = keyTimes[numKeys - 1];
    t = std::min(std::max(t, first), last);

    int k = 1;
    while (k < numKeys - 1 && static_cast<float>(keyTimes[k]) < t)
        ++k;

    if (fixed)
    {
        int j = 0;
        while (j < numKeys - 1 && static_cast<float>(keyTimes[j]) < t)
            ++j;
        for (int c = 0; c < channels; ++c)
            out[c] = channelOf(j, c);
        return;
    }

    const float t0 = keyTimes[k - 1];
    const float t1 = keyTimes[k];
    const float fraction = std::min((t - t0) / std::max(t1 - t0, 1e-6F), 1.0F);
    for (int c = 0; c < channels; ++c)
    {
        const float a = channelOf(k - 1, c);
        const float b = channelOf(k, c);
        out[c] = a + (b - a) * fraction;
    }
}

void EvaluateGradient4(const Gradient& gradient, math::float4 times, uint32_t outColors[4], bool fixed)
{
    for (int lane = 0; lane < 4; ++lane)
    {
        const float t = times[lane] * 65535.0F;
        float rgb[3];
        float alpha;
        EvaluateList(
            gradient.m_ColorTimes, gradient.m_NumColorKeys, t, fixed,
            [&gradient](int key, int c) { return gradient.m_Keys[key][c]; }, rgb, 3);
        EvaluateList(
            gradient.m_AlphaTimes, gradient.m_NumAlphaKeys, t, fixed,
            [&gradient](int key, int) { return gradient.m_Keys[key].a; }, &alpha, 1);
        outColors[lane] =
            ColorRGBA32(ChannelToByte(rgb[0]), ChannelToByte(rgb[1]), ChannelToByte(rgb[2]), ChannelToByte(alpha))
                .AsUInt32();
    }
}
} // namespace

uint16_t NormalizedToWord(float t)
{
    if (!(t >= 0.0F))
        return 0;
    return static_cast<uint16_t>(std::min(t, 1.0F) * 65535.0F + 0.5F);
}

Gradient::Gradient()
{
    for (int i = 0; i < kMaxNumKeys; ++i)
    {
        m_Keys[i] = ColorRGBAf(0.0F, 0.0F, 0.0F, 0.0F);
        m_ColorTimes[i] = 0;
        m_AlphaTimes[i] = 0;
    }
    m_Keys[0] = ColorRGBAf(1.0F, 1.0F, 1.0F, 1.0F);
    m_Keys[1] = ColorRGBAf(1.0F, 1.0F, 1.0F, 1.0F);
    m_ColorTimes[1] = 65535;
    m_AlphaTimes[1] = 65535;
    m_NumColorKeys = 2;
    m_NumAlphaKeys = 2;
    m_Mode = kGradientModeBlend;
}

void Gradient::SetColorKeys(const GradientColorKey* colorKeys, int numKeys)
{
    const int n = std::clamp(numKeys, 0, kMaxNumKeys);
    m_NumColorKeys = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i)
    {
        m_Keys[i].r = colorKeys[i].color.r;
        m_Keys[i].g = colorKeys[i].color.g;
        m_Keys[i].b = colorKeys[i].color.b;
        m_ColorTimes[i] = NormalizedToWord(colorKeys[i].time);
    }

    ExchangeSort(
        n, [this](int i) { return m_ColorTimes[i - 1] > m_ColorTimes[i]; },
        [this](int i)
        {
            std::swap(m_Keys[i - 1].r, m_Keys[i].r);
            std::swap(m_Keys[i - 1].g, m_Keys[i].g);
            std::swap(m_Keys[i - 1].b, m_Keys[i].b);
            std::swap(m_ColorTimes[i - 1], m_ColorTimes[i]);
        });
    ValidateColorKeys();
}

void Gradient::SetAlphaKeys(const GradientAlphaKey* alphaKeys, int numKeys)
{
    const int n = std::clamp(numKeys, 0, kMaxNumKeys);
    m_NumAlphaKeys = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i)
    {
        m_Keys[i].a = alphaKeys[i].alpha;
        m_AlphaTimes[i] = NormalizedToWord(alphaKeys[i].time);
    }

    ExchangeSort(
        n, [this](int i) { return m_AlphaTimes[i - 1] > m_AlphaTimes[i]; },
        [this](int i)
        {
            std::swap(m_Keys[i - 1].a, m_Keys[i].a);
            std::swap(m_AlphaTimes[i - 1], m_AlphaTimes[i]);
        });
    ValidateAlphaKeys();
}

void Gradient::SetKeys(const GradientColorKey* colorKeys, int numColorKeys, const GradientAlphaKey* alphaKeys,
                       int numAlphaKeys)
{
    SetColorKeys(colorKeys, numColorKeys);
    SetAlphaKeys(alphaKeys, numAlphaKeys);
}

void Gradient::SetConstantColor(const ColorRGBAf& color)
{
    m_Keys[0] = color;
    m_NumColorKeys = 1;
    m_NumAlphaKeys = 1;
}

void Gradient::ValidateColorKeys()
{
    if (m_NumColorKeys > 1)
        return;
    m_NumColorKeys = 2;
    m_Keys[1].r = m_Keys[0].r;
    m_Keys[1].g = m_Keys[0].g;
    m_Keys[1].b = m_Keys[0].b;
    m_ColorTimes[0] = 0;
    m_ColorTimes[1] = 65535;
}

void Gradient::ValidateAlphaKeys()
{
    if (m_NumAlphaKeys > 1)
        return;
    m_NumAlphaKeys = 2;
    m_Keys[1].a = m_Keys[0].a;
    m_AlphaTimes[0] = 0;
    m_AlphaTimes[1] = 65535;
}

bool Gradient::operator==(const Gradient& other) const
{
    if (m_Mode != other.m_Mode || m_NumColorKeys != other.m_NumColorKeys || m_NumAlphaKeys != other.m_NumAlphaKeys)
        return false;
    const int numColor = std::min<int>(m_NumColorKeys, kMaxNumKeys);
    const int numAlpha = std::min<int>(m_NumAlphaKeys, kMaxNumKeys);
    const int numKeys = std::max(numColor, numAlpha);
    // Byte comparison: -0 and +0, or two not-a-number patterns, differ.
    return std::memcmp(m_ColorTimes, other.m_ColorTimes, sizeof(uint16_t) * numColor) == 0 &&
           std::memcmp(m_AlphaTimes, other.m_AlphaTimes, sizeof(uint16_t) * numAlpha) == 0 &&
           std::memcmp(m_Keys, other.m_Keys, sizeof(ColorRGBAf) * numKeys) == 0;
}

void EvaluateGradientBlend4(const Gradient& gradient, math::float4 times, uint32_t outColors[4])
{
    EvaluateGradient4(gradient, times, outColors, false);
}

void EvaluateGradientFixed4(const Gradient& gradient, math::float4 times, uint32_t outColors[4])
{
    EvaluateGradient4(gradient, times, outColors, true);
}

void OptimizedGradient::Bake(const Gradient& gradient)
{
    const float kWordToNormalized = 1.5259022e-05F;
    const int numColor = std::min<int>(gradient.m_NumColorKeys, Gradient::kMaxNumKeys);
    const int numAlpha = std::min<int>(gradient.m_NumAlphaKeys, Gradient::kMaxNumKeys);

    int n = 0;
    for (int i = 0; i < numColor; ++i)
        times[n++] = static_cast<float>(gradient.m_ColorTimes[i]) * kWordToNormalized;
    for (int i = 0; i < numAlpha; ++i)
        times[n++] = static_cast<float>(gradient.m_AlphaTimes[i]) / 65535.0F;

    // Duplicates: a later equal entry is replaced by the current last one.
    for (int i = 0; i < n; ++i)
    {
        for (int j = i + 1; j < n;)
        {
            if (times[j] == times[i])
                times[j] = times[--n];
            else
                ++j;
        }
    }

    if (gradient.m_Mode == kGradientModeFixed)
    {
        for (int i = 0; i < n; ++i)
            times[i] -= kWordToNormalized;
    }

    ExchangeSort(
        n, [this](int i) { return times[i - 1] > times[i]; }, [this](int i) { std::swap(times[i - 1], times[i]); });

    if (n == kMaxTimes)
        times[n - 1] = 1.0F;
    else
        times[n++] = 1.0F;
    count = n;
    const int padded = (n + 3) & ~3;
    for (int i = n; i < padded; ++i)
        times[i] = 1.0F;

    for (int i = 0; i < padded; i += 4)
    {
        const math::float4 t = _mm_load_ps(times + i);
        if (gradient.m_Mode != kGradientModeBlend)
            EvaluateGradientFixed4(gradient, t, colors + i);
        else
            EvaluateGradientBlend4(gradient, t, colors + i);
    }

    for (int i = 0; i < padded; i += 4)
    {
        const math::float4 current = _mm_load_ps(times + i);
        const math::float4 previous(i == 0 ? 0.0F : times[i - 1], times[i], times[i + 1], times[i + 2]);
        const math::float4 span = math::max(current - previous, math::float4(1e-6F));
        _mm_store_ps(rcpSpans + i, math::rcp(span));
    }
    rcpSpans[0] = 0.0F;
}
