// Curve evaluation against the same algorithm written with glm types (segment cache, search, clamped
// ends, step keys, the test for weighted keys): playback (the segment cache hits on almost every
// call) and random access (every call searches and rebuilds the cache). Each benchmark reports
// the engine's and the twin's time per evaluation and their ratio "vs_glm" (below 1: the engine is
// faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <glm/glm.hpp>

#include "Runtime/Math/AnimationCurve.h"

namespace
{
const int kKeyCount = 32;
const int kTimeCount = 4096;
const float kPlaybackStep = 1.0F / 60.0F;

float* Components(float& v)
{
    return &v;
}
float* Components(glm::vec3& v)
{
    return &v.x;
}
const float* Components(const float& v)
{
    return &v;
}
const float* Components(const glm::vec3& v)
{
    return &v.x;
}
template<class V>
constexpr int kComponents = sizeof(V) / sizeof(float);

// The glm twin of a curve: keys, a segment cache, the same search and the same cubic.
template<class V>
class GlmCurve
{
public:
    struct Key
    {
        float time;
        V value, inSlope, outSlope;
        int weightedMode;
    };

    std::vector<Key> keys;

    V Evaluate(float t)
    {
        if (keys.size() == 1)
            return keys[0].value;
        if (m_Start <= t && t < m_End)
            return Cubic(t);
        if (keys.empty() || !std::isfinite(keys.front().time) || !std::isfinite(keys.back().time))
            return V(0.0F);
        const Key& first = keys.front();
        const Key& last = keys.back();
        if (t >= last.time)
            return Constant(last.time, std::numeric_limits<float>::infinity(), last.value);
        if (t < first.time)
            return Constant(t - 1000.0F, first.time, first.value);

        int lhs = -1;
        const int n = static_cast<int>(keys.size());
        if (t > keys[m_Index].time)
        {
            for (int k = 0; k < 3 && lhs == -1; ++k)
            {
                if (m_Index + k + 1 < n && t < keys[m_Index + k + 1].time)
                    lhs = m_Index + k;
            }
        }
        else
        {
            for (int i = 0; i < 3 && lhs == -1; ++i)
            {
                if (m_Index - i >= 0 && t >= keys[m_Index - i].time)
                    lhs = m_Index - i;
            }
        }
        if (lhs == -1)
        {
            auto upper = std::upper_bound(keys.begin(), keys.end(), t,
                                          [](float time, const Key& key) { return time < key.time; });
            lhs = static_cast<int>(upper - keys.begin()) - 1;
        }
        const int rhs = std::min(n - 1, lhs + 1);

        const Key& l = keys[lhs];
        const Key& r = keys[rhs];
        if ((l.weightedMode & 2) != 0 || (r.weightedMode & 1) != 0)
            return l.value; // the weighted path is not part of this comparison
        m_Index = lhs;
        m_Start = l.time;
        m_End = r.time;
        const float dx = glm::max(0.0001F, r.time - l.time);
        const V dy = r.value - l.value;
        m_C[0] = (dx * l.outSlope + dx * r.inSlope - 2.0F * dy) / (dx * dx * dx);
        m_C[1] = (3.0F * dy - 2.0F * dx * l.outSlope - dx * r.inSlope) / (dx * dx);
        m_C[2] = l.outSlope;
        m_C[3] = l.value;
        // Steps hold the left value, per component.
        const float inf = std::numeric_limits<float>::infinity();
        for (int k = 0; k < kComponents<V>; ++k)
        {
            if (Components(l.outSlope)[k] == inf || Components(r.inSlope)[k] == inf)
                Components(m_C[0])[k] = Components(m_C[1])[k] = Components(m_C[2])[k] = 0.0F;
        }
        return Cubic(t);
    }

private:
    V Cubic(float t) const
    {
        const float x = t - m_Start;
        return ((m_C[0] * x + m_C[1]) * x + m_C[2]) * x + m_C[3];
    }
    V Constant(float start, float end, const V& value)
    {
        m_Start = start;
        m_End = end;
        m_C[0] = m_C[1] = m_C[2] = V(0.0F);
        m_C[3] = value;
        return value;
    }

    int m_Index = 0;
    float m_Start = std::numeric_limits<float>::infinity();
    float m_End = 0.0F;
    V m_C[4] = {};
};

template<class V>
struct Types;
template<>
struct Types<float>
{
    typedef float Engine;
    static float Make(float a, float, float) { return a; }
};
template<>
struct Types<glm::vec3>
{
    typedef Vector3f Engine;
    static Vector3f Make(float a, float b, float c) { return Vector3f(a, b, c); }
};

// The same keys for both forms: times 0, 0.5, 1 ... with pseudo-random values and slopes.
template<class V>
void BuildCurves(AnimationCurveTpl<typename Types<V>::Engine>& curve, GlmCurve<V>& twin)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> d(-2.0F, 2.0F);
    for (int i = 0; i < kKeyCount; ++i)
    {
        const float a = d(rng), b = d(rng), c = d(rng), s = d(rng), u = d(rng), w = d(rng);
        KeyframeTpl<typename Types<V>::Engine> key(0.5F * static_cast<float>(i), Types<V>::Make(a, b, c));
        key.inSlope = Types<V>::Make(s, u, w);
        key.outSlope = key.inSlope;
        curve.GetKeys().push_back(key);
        twin.keys.push_back({key.time, V(0.0F), V(0.0F), V(0.0F), 0});
        for (int k = 0; k < CurveValueTraits<typename Types<V>::Engine>::kComponentCount; ++k)
        {
            Components(twin.keys.back().value)[k] = CurveComponent(key.value, k);
            Components(twin.keys.back().inSlope)[k] = CurveComponent(key.inSlope, k);
            Components(twin.keys.back().outSlope)[k] = CurveComponent(key.outSlope, k);
        }
    }
}

const std::vector<float>& RandomTimes()
{
    static const std::vector<float> times = []
    {
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> d(0.0F, 0.5F * (kKeyCount - 1));
        std::vector<float> t(kTimeCount);
        for (float& v : t)
            v = d(rng);
        return t;
    }();
    return times;
}

// Monotonic playback at 60 frames per second, looping over the key range.
const std::vector<float>& PlaybackTimes()
{
    static const std::vector<float> times = []
    {
        const float end = 0.5F * (kKeyCount - 1);
        std::vector<float> t(kTimeCount);
        float time = 0.0F;
        for (float& v : t)
        {
            v = time;
            time += kPlaybackStep;
            if (time > end)
                time = 0.0F;
        }
        return t;
    }();
    return times;
}

// Runs both forms on the same times in alternating batches, so that both see the same machine
// load: the benchmark's time is the engine's batch, and the counters give the time per evaluation
// of each form and their ratio.
template<class V>
void Paired(benchmark::State& state, const std::vector<float>& times)
{
    AnimationCurveTpl<typename Types<V>::Engine> curve;
    GlmCurve<V> twin;
    BuildCurves(curve, twin);
    const size_t kBatch = 1024;
    size_t next = 0;
    double engineSeconds = 0.0;
    double glmSeconds = 0.0;
    for (auto _ : state)
    {
        const size_t first = next;
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(curve.Evaluate(times[(first + i) & (kTimeCount - 1)]));
        auto middle = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(twin.Evaluate(times[(first + i) & (kTimeCount - 1)]));
        auto end = std::chrono::steady_clock::now();
        next = (first + kBatch) & (kTimeCount - 1);

        const double engine = std::chrono::duration<double>(middle - start).count();
        engineSeconds += engine;
        glmSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(engine);
    }
    const double evaluations = static_cast<double>(state.iterations()) * kBatch;
    if (evaluations > 0.0 && glmSeconds > 0.0)
    {
        state.counters["engine_ns"] = engineSeconds * 1e9 / evaluations;
        state.counters["glm_ns"] = glmSeconds * 1e9 / evaluations;
        state.counters["vs_glm"] = engineSeconds / glmSeconds;
    }
    state.SetItemsProcessed(static_cast<int64_t>(evaluations));
}

void BM_AnimationCurveFloatCached(benchmark::State& s)
{
    Paired<float>(s, PlaybackTimes());
}
void BM_AnimationCurveFloatUncached(benchmark::State& s)
{
    Paired<float>(s, RandomTimes());
}
void BM_AnimationCurveVec3Cached(benchmark::State& s)
{
    Paired<glm::vec3>(s, PlaybackTimes());
}
void BM_AnimationCurveVec3Uncached(benchmark::State& s)
{
    Paired<glm::vec3>(s, RandomTimes());
}
} // namespace

BENCHMARK(BM_AnimationCurveFloatCached)->UseManualTime();
BENCHMARK(BM_AnimationCurveFloatUncached)->UseManualTime();
BENCHMARK(BM_AnimationCurveVec3Cached)->UseManualTime();
BENCHMARK(BM_AnimationCurveVec3Uncached)->UseManualTime();
