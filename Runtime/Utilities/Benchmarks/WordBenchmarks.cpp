// Formatting a 200-character log line into a new string: the engine's Format against
// snprintf into a std::string. The ratio benchmark times both in the same loop and reports
// Format's time over snprintf's as the counter "format_over_snprintf".

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Runtime/Utilities/Word.h"

namespace
{
// Writes a line of exactly 200 characters from mixed conversions.
#define MORVO_BENCH_LINE_FORMAT "[%08.3f] %-12s frame %6d: object '%s' moved to (%9.4f, %9.4f, %9.4f) in %5u us; %s"
const char kName[] = "PlayerCamera";
const char kObject[] = "Environment/Terrain/Chunk_017/Rocks";
const char kTail[] = "state=ok, lod=2, flags=0x1f, owner=SceneRoot/World/StaticMesh";

core::string FormatLine(int i)
{
    return Format(MORVO_BENCH_LINE_FORMAT, 12.5 + i, kName, i, kObject, 1.25, -300.5, 4096.125, 200u + (i & 7), kTail);
}

// The usual single pass: format straight into a string sized for the common case, and again
// only when the line turns out longer.
std::string SnprintfLine(int i)
{
    std::string out(255, '\0');
    const int n = std::snprintf(out.data(), out.size() + 1, MORVO_BENCH_LINE_FORMAT, 12.5 + i, kName, i, kObject, 1.25,
                                -300.5, 4096.125, 200u + (i & 7), kTail);
    if (n > static_cast<int>(out.size()))
    {
        out.resize(static_cast<size_t>(n));
        std::snprintf(out.data(), out.size() + 1, MORVO_BENCH_LINE_FORMAT, 12.5 + i, kName, i, kObject, 1.25, -300.5,
                      4096.125, 200u + (i & 7), kTail);
    }
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

void BM_FormatLine(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
    {
        core::string line = FormatLine(i++ & 1023);
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["length"] = static_cast<double>(FormatLine(0).size());
}
BENCHMARK(BM_FormatLine);

void BM_SnprintfLine(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
    {
        std::string line = SnprintfLine(i++ & 1023);
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["length"] = static_cast<double>(SnprintfLine(0).size());
}
BENCHMARK(BM_SnprintfLine);

// Alternating batches so that both sides see the same machine state.
void BM_FormatOverSnprintfRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 64;
    Clock::duration formatTime{}, snprintfTime{};
    int i = 0;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k)
        {
            core::string line = FormatLine((i + k) & 1023);
            benchmark::DoNotOptimize(line.data());
        }
        const Clock::time_point t1 = Clock::now();
        for (int k = 0; k < kBatch; ++k)
        {
            std::string line = SnprintfLine((i + k) & 1023);
            benchmark::DoNotOptimize(line.data());
        }
        const Clock::time_point t2 = Clock::now();
        formatTime += t1 - t0;
        snprintfTime += t2 - t1;
        i += kBatch;
    }
    const double ratio = snprintfTime.count() > 0
                             ? static_cast<double>(formatTime.count()) / static_cast<double>(snprintfTime.count())
                             : 0.0;
    state.counters["format_over_snprintf"] = ratio;
    state.counters["format_ns_per_line"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(formatTime).count()) /
        static_cast<double>(i > 0 ? i : 1);
    state.counters["snprintf_ns_per_line"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(snprintfTime).count()) /
        static_cast<double>(i > 0 ? i : 1);
}
BENCHMARK(BM_FormatOverSnprintfRatio);
} // namespace

// Weak, so that another benchmark file of this area may bring its own main.
__attribute__((weak)) int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
