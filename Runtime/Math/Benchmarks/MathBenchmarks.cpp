// Matrix, point and quaternion routines against the same operations in glm, measured in the
// same run; each engine benchmark reports its time over glm's as the counter "vs_glm", and the
// program ends with a table of those ratios. This file also holds the program's entry point.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

namespace
{
constexpr int kMatrixCount = 64; // a power of two
constexpr int kPointCount = 10000;

struct Ratio
{
    std::string engine, glm;
};

std::map<std::string, double>& Timings()
{
    static std::map<std::string, double> timings;
    return timings;
}

std::vector<Ratio>& Ratios()
{
    static std::vector<Ratio> ratios;
    return ratios;
}

class Stopwatch
{
public:
    Stopwatch() : m_Start(std::chrono::steady_clock::now()) {}
    double NanosecondsPer(int64_t count) const
    {
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - m_Start;
        return count > 0 ? elapsed.count() / static_cast<double>(count) : 0.0;
    }

private:
    std::chrono::steady_clock::time_point m_Start;
};

// Stores the time per iteration of the benchmark's last run; an engine benchmark also gets its
// ratio to the glm twin that ran before it.
void Record(benchmark::State& state, const char* name, const char* glmTwin, double ns)
{
    Timings()[name] = ns;
    if (glmTwin == nullptr)
        return;
    auto found = Timings().find(glmTwin);
    if (found != Timings().end() && found->second > 0.0)
        state.counters["vs_glm"] = ns / found->second;
}

struct Inputs
{
    std::vector<Matrix4x4f> matricesA, matricesB;
    std::vector<glm::mat4> glmA, glmB;
    std::vector<Quaternionf> quatsA, quatsB;
    std::vector<glm::quat> glmQuatsA, glmQuatsB;
    std::vector<Vector3f> points;
    std::vector<glm::vec3> glmPoints;
    Matrix4x4f transform;
    glm::mat4 glmTransform;
};

const Inputs& GetInputs()
{
    static const Inputs inputs = []
    {
        Inputs in;
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> d(-2.0F, 2.0F);
        for (int i = 0; i < kMatrixCount; ++i)
        {
            Matrix4x4f a, b;
            a.SetTRS(Vector3f(d(rng), d(rng), d(rng)), Normalize(Quaternionf(d(rng), d(rng), d(rng), d(rng))),
                     Vector3f(1.5F, 0.5F, 2.0F));
            b.SetTRS(Vector3f(d(rng), d(rng), d(rng)), Normalize(Quaternionf(d(rng), d(rng), d(rng), d(rng))),
                     Vector3f(0.7F, 1.2F, 1.0F));
            in.matricesA.push_back(a);
            in.matricesB.push_back(b);
            glm::mat4 ga, gb;
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                {
                    ga[c][r] = a.Get(r, c);
                    gb[c][r] = b.Get(r, c);
                }
            in.glmA.push_back(ga);
            in.glmB.push_back(gb);

            const Quaternionf qa = Normalize(Quaternionf(d(rng), d(rng), d(rng), d(rng)));
            const Quaternionf qb = Normalize(Quaternionf(d(rng), d(rng), d(rng), d(rng)));
            in.quatsA.push_back(qa);
            in.quatsB.push_back(qb);
            in.glmQuatsA.push_back(glm::quat(qa.w, qa.x, qa.y, qa.z));
            in.glmQuatsB.push_back(glm::quat(qb.w, qb.x, qb.y, qb.z));
        }
        for (int i = 0; i < kPointCount; ++i)
        {
            const Vector3f p(d(rng) * 10.0F, d(rng) * 10.0F, d(rng) * 10.0F);
            in.points.push_back(p);
            in.glmPoints.push_back(glm::vec3(p.x, p.y, p.z));
        }
        in.transform = in.matricesA[0];
        in.glmTransform = in.glmA[0];
        return in;
    }();
    return inputs;
}

void BM_GlmMultiplyMatrices4x4(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    glm::mat4 result;
    int i = 0;
    Stopwatch watch;
    for (auto _ : state)
    {
        result = in.glmA[i] * in.glmB[i];
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kMatrixCount - 1);
    }
    Record(state, "MultiplyMatrices4x4/glm", nullptr, watch.NanosecondsPer(state.iterations()));
}

void BM_MultiplyMatrices4x4(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    Matrix4x4f result;
    int i = 0;
    Stopwatch watch;
    for (auto _ : state)
    {
        MultiplyMatrices4x4(&in.matricesA[i], &in.matricesB[i], &result);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kMatrixCount - 1);
    }
    Record(state, "MultiplyMatrices4x4", "MultiplyMatrices4x4/glm", watch.NanosecondsPer(state.iterations()));
}

void BM_GlmTransformPoints3x4(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    std::vector<glm::vec3> out(kPointCount);
    Stopwatch watch;
    for (auto _ : state)
    {
        const glm::mat4& m = in.glmTransform;
        for (int i = 0; i < kPointCount; ++i)
            out[i] = glm::vec3(m * glm::vec4(in.glmPoints[i], 1.0F));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Record(state, "TransformPoints3x4/glm", nullptr, watch.NanosecondsPer(state.iterations()));
}

void BM_TransformPoints3x4(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    std::vector<Vector3f> out(kPointCount);
    Stopwatch watch;
    for (auto _ : state)
    {
        TransformPoints3x4(in.transform, in.points.data(), out.data(), kPointCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Record(state, "TransformPoints3x4", "TransformPoints3x4/glm", watch.NanosecondsPer(state.iterations()));
}

void BM_GlmQuaternionMultiplyNormalize(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    glm::quat result;
    int i = 0;
    Stopwatch watch;
    for (auto _ : state)
    {
        result = glm::normalize(in.glmQuatsA[i] * in.glmQuatsB[i]);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kMatrixCount - 1);
    }
    Record(state, "QuaternionMultiplyNormalize/glm", nullptr, watch.NanosecondsPer(state.iterations()));
}

void BM_QuaternionMultiplyNormalize(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    Quaternionf result;
    int i = 0;
    Stopwatch watch;
    for (auto _ : state)
    {
        result = Normalize(in.quatsA[i] * in.quatsB[i]);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kMatrixCount - 1);
    }
    Record(state, "QuaternionMultiplyNormalize", "QuaternionMultiplyNormalize/glm",
           watch.NanosecondsPer(state.iterations()));
}

void BM_GlmInverse(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    glm::mat4 result;
    int i = 0;
    Stopwatch watch;
    for (auto _ : state)
    {
        result = glm::inverse(in.glmA[i]);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kMatrixCount - 1);
    }
    Record(state, "InverseGeneral/glm", nullptr, watch.NanosecondsPer(state.iterations()));
}

void BM_InvertGeneral3D(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    Matrix4x4f result;
    int i = 0;
    Stopwatch watch;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Matrix4x4f::Invert_General3D(in.matricesA[i], result));
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kMatrixCount - 1);
    }
    Record(state, "InverseGeneral", "InverseGeneral/glm", watch.NanosecondsPer(state.iterations()));
}

void BM_GlmAffineInverse(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    glm::mat4 result;
    int i = 0;
    Stopwatch watch;
    for (auto _ : state)
    {
        result = glm::affineInverse(in.glmA[i]);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kMatrixCount - 1);
    }
    Record(state, "InverseAffine/glm", nullptr, watch.NanosecondsPer(state.iterations()));
}

void BM_InvertAffine(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    Matrix4x4f result;
    int i = 0;
    Stopwatch watch;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(in.matricesA[i].InvertAffine(result));
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kMatrixCount - 1);
    }
    Record(state, "InverseAffine", "InverseAffine/glm", watch.NanosecondsPer(state.iterations()));
}

// Each glm benchmark is registered right before its engine twin, so the ratio is at hand.
const bool s_Registered = []
{
    benchmark::RegisterBenchmark("MultiplyMatrices4x4/glm", BM_GlmMultiplyMatrices4x4);
    benchmark::RegisterBenchmark("MultiplyMatrices4x4", BM_MultiplyMatrices4x4);
    benchmark::RegisterBenchmark("TransformPoints3x4/glm/10000", BM_GlmTransformPoints3x4);
    benchmark::RegisterBenchmark("TransformPoints3x4/10000", BM_TransformPoints3x4);
    benchmark::RegisterBenchmark("QuaternionMultiplyNormalize/glm", BM_GlmQuaternionMultiplyNormalize);
    benchmark::RegisterBenchmark("QuaternionMultiplyNormalize", BM_QuaternionMultiplyNormalize);
    benchmark::RegisterBenchmark("InverseGeneral/glm", BM_GlmInverse);
    benchmark::RegisterBenchmark("InverseGeneral", BM_InvertGeneral3D);
    benchmark::RegisterBenchmark("InverseAffine/glm", BM_GlmAffineInverse);
    benchmark::RegisterBenchmark("InverseAffine", BM_InvertAffine);
    Ratios() = {{"MultiplyMatrices4x4", "MultiplyMatrices4x4/glm"},
                {"TransformPoints3x4", "TransformPoints3x4/glm"},
                {"QuaternionMultiplyNormalize", "QuaternionMultiplyNormalize/glm"},
                {"InverseGeneral", "InverseGeneral/glm"},
                {"InverseAffine", "InverseAffine/glm"}};
    return true;
}();
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nEngine time / glm time (below 1: the engine is faster)\n");
    for (const Ratio& r : Ratios())
    {
        auto engine = Timings().find(r.engine);
        auto glm = Timings().find(r.glm);
        if (engine == Timings().end() || glm == Timings().end() || glm->second <= 0.0)
            continue;
        std::printf("  %-30s %8.2f ns  glm %8.2f ns  ratio %.3f\n", r.engine.c_str(), engine->second, glm->second,
                    engine->second / glm->second);
    }
    benchmark::Shutdown();
    return 0;
}
