// core::Format of one log-style line with four arguments (an integer, a text, a real with two
// decimals and a hex number) against snprintf and libfmt, once into a new string per call and
// once into a reused buffer. The "Ratios" benchmarks time the three alternately in the same
// iterations and report each other's time divided by core::Format's as counters.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Format/Format.h"

namespace
{
const int kObjects = 1234;
const char* const kPath = "Assets/Scenes/Main.scene";
const double kMilliseconds = 12.3456;
const uint32_t kHash = 0xDEADBEEFu;

const char kCoreFormat[] = "Loaded {0} objects from '{1}' in {2:F2} ms ({3:X8})";
const char kPrintfFormat[] = "Loaded %d objects from '%s' in %.2f ms (%08X)";
constexpr char kFmtFormat[] = "Loaded {0} objects from '{1}' in {2:.2f} ms ({3:08X})";
const char kExpected[] = "Loaded 1234 objects from 'Assets/Scenes/Main.scene' in 12.35 ms (DEADBEEF)";

// Arguments read through volatile copies so that no call sees compile-time constants.
struct Arguments
{
    int objects;
    const char* path;
    double milliseconds;
    uint32_t hash;
};

Arguments LoadArguments()
{
    volatile int objects = kObjects;
    const char* volatile path = kPath;
    volatile double milliseconds = kMilliseconds;
    volatile uint32_t hash = kHash;
    return {objects, path, milliseconds, hash};
}

core::string CoreNewString(const Arguments& a)
{
    return core::Format(kCoreFormat, a.objects, a.path, a.milliseconds, a.hash);
}

core::string SnprintfNewString(const Arguments& a)
{
    char buffer[256];
    const int length = std::snprintf(buffer, sizeof(buffer), kPrintfFormat, a.objects, a.path, a.milliseconds, a.hash);
    return core::string(buffer, static_cast<size_t>(length), kMemTempAlloc);
}

std::string FmtNewString(const Arguments& a)
{
    return fmt::format(kFmtFormat, a.objects, a.path, a.milliseconds, a.hash);
}

void CoreReused(core::string& target, const Arguments& a)
{
    target.resize(0);
    core::FormatTo(target, kCoreFormat, a.objects, a.path, a.milliseconds, a.hash);
}

void SnprintfReused(char (&buffer)[256], const Arguments& a)
{
    std::snprintf(buffer, sizeof(buffer), kPrintfFormat, a.objects, a.path, a.milliseconds, a.hash);
}

void FmtReused(fmt::memory_buffer& buffer, const Arguments& a)
{
    buffer.clear();
    fmt::format_to(std::back_inserter(buffer), kFmtFormat, a.objects, a.path, a.milliseconds, a.hash);
}

bool SameText(const char* text, size_t length)
{
    return length == std::strlen(kExpected) && std::memcmp(text, kExpected, length) == 0;
}

// The three must write the same line, or the comparison means nothing.
bool CheckOutputs(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    const core::string core = CoreNewString(a);
    const core::string printed = SnprintfNewString(a);
    const std::string formatted = FmtNewString(a);
    if (SameText(core.data(), core.size()) && SameText(printed.data(), printed.size()) &&
        SameText(formatted.data(), formatted.size()))
        return true;
    state.SkipWithError("the three formatters disagree on the line");
    return false;
}

void FormatLine_NewString_CoreFormat(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    for (auto _ : state)
        benchmark::DoNotOptimize(CoreNewString(a));
}

void FormatLine_NewString_Snprintf(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    for (auto _ : state)
        benchmark::DoNotOptimize(SnprintfNewString(a));
}

void FormatLine_NewString_Fmt(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    for (auto _ : state)
        benchmark::DoNotOptimize(FmtNewString(a));
}

void FormatLine_Reused_CoreFormat(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    core::string target(kMemTempAlloc);
    for (auto _ : state)
    {
        CoreReused(target, a);
        benchmark::DoNotOptimize(target.data());
    }
}

void FormatLine_Reused_Snprintf(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    char buffer[256];
    for (auto _ : state)
    {
        SnprintfReused(buffer, a);
        benchmark::DoNotOptimize(buffer);
    }
}

void FormatLine_Reused_Fmt(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    fmt::memory_buffer buffer;
    for (auto _ : state)
    {
        FmtReused(buffer, a);
        benchmark::DoNotOptimize(buffer.data());
    }
}

using Clock = std::chrono::steady_clock;

// Runs each of the three kBatch times in turn per iteration, so that they share the machine's
// state, and reports snprintf's and libfmt's times divided by core::Format's (above 1: core::Format
// is faster).
template<typename TCore, typename TPrintf, typename TFmt>
void RunRatios(benchmark::State& state, TCore core, TPrintf printfStyle, TFmt fmtStyle)
{
    if (!CheckOutputs(state))
        return;
    const int kBatch = 64;
    double coreSeconds = 0;
    double printfSeconds = 0;
    double fmtSeconds = 0;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            core();
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            printfStyle();
        const Clock::time_point t2 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            fmtStyle();
        const Clock::time_point t3 = Clock::now();
        coreSeconds += std::chrono::duration<double>(t1 - t0).count();
        printfSeconds += std::chrono::duration<double>(t2 - t1).count();
        fmtSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    if (coreSeconds <= 0)
        return;
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["core_ns"] = coreSeconds * 1e9 / calls;
    state.counters["snprintf_ns"] = printfSeconds * 1e9 / calls;
    state.counters["fmt_ns"] = fmtSeconds * 1e9 / calls;
    state.counters["snprintf/core"] = printfSeconds / coreSeconds;
    state.counters["fmt/core"] = fmtSeconds / coreSeconds;
}

void FormatLine_NewString_Ratios(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    RunRatios(
        state, [&a] { benchmark::DoNotOptimize(CoreNewString(a)); },
        [&a] { benchmark::DoNotOptimize(SnprintfNewString(a)); }, [&a] { benchmark::DoNotOptimize(FmtNewString(a)); });
}

void FormatLine_Reused_Ratios(benchmark::State& state)
{
    const Arguments a = LoadArguments();
    core::string target(kMemTempAlloc);
    char buffer[256];
    fmt::memory_buffer fmtBuffer;
    RunRatios(
        state,
        [&]
        {
            CoreReused(target, a);
            benchmark::DoNotOptimize(target.data());
        },
        [&]
        {
            SnprintfReused(buffer, a);
            benchmark::DoNotOptimize(buffer);
        },
        [&]
        {
            FmtReused(fmtBuffer, a);
            benchmark::DoNotOptimize(fmtBuffer.data());
        });
}
} // namespace

BENCHMARK(FormatLine_NewString_CoreFormat);
BENCHMARK(FormatLine_NewString_Snprintf);
BENCHMARK(FormatLine_NewString_Fmt);
BENCHMARK(FormatLine_NewString_Ratios);
BENCHMARK(FormatLine_Reused_CoreFormat);
BENCHMARK(FormatLine_Reused_Snprintf);
BENCHMARK(FormatLine_Reused_Fmt);
BENCHMARK(FormatLine_Reused_Ratios);
