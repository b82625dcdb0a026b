// CRC-32 of 1 MiB: the engine's data checksum (crc32_update) and its name checksum
// (UpdateCRC32) against zlib's crc32 on the same buffer. "Ratio" benchmarks time both within
// their own iterations and report zlib's time over the engine's (above 1.0: the engine is faster).

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>
#include <zlib.h>

#include "Runtime/Utilities/CRC32.h"

namespace
{
constexpr size_t kSize = 1 << 20;

const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> buffer = []
    {
        std::vector<uint8_t> b(kSize);
        uint32_t seed = 12345;
        for (uint8_t& byte : b)
        {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(seed >> 24);
        }
        return b;
    }();
    return buffer;
}

uint32_t EngineUpdate()
{
    return crc32_finish(crc32_update(0xFFFFFFFFu, Buffer().data(), Buffer().size()));
}

uint32_t EngineNameUpdate()
{
    uint32_t crc = 0xFFFFFFFFu;
    UpdateCRC32(crc, Buffer().data(), Buffer().data() + Buffer().size());
    return ~crc;
}

uint32_t Zlib()
{
    return static_cast<uint32_t>(crc32(0L, Buffer().data(), static_cast<uInt>(Buffer().size())));
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void CRC32_crc32_update(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(EngineUpdate());
    SetBytes(state);
}
BENCHMARK(CRC32_crc32_update);

void CRC32_UpdateCRC32(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(EngineNameUpdate());
    SetBytes(state);
}
BENCHMARK(CRC32_UpdateCRC32);

void CRC32_zlib(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Zlib());
    SetBytes(state);
}
BENCHMARK(CRC32_zlib);

template<uint32_t (*Engine)()>
void Ratio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    double engine = 0;
    double zlib = 0;
    bool equal = true;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        const uint32_t a = Engine();
        const Clock::time_point t1 = Clock::now();
        const uint32_t b = Zlib();
        const Clock::time_point t2 = Clock::now();
        equal = equal && a == b;
        engine += std::chrono::duration<double>(t1 - t0).count();
        zlib += std::chrono::duration<double>(t2 - t1).count();
    }
    if (!equal)
        state.SkipWithError("checksums differ from zlib");
    state.counters["engine_vs_zlib"] = engine > 0 ? zlib / engine : 0;
}
BENCHMARK(Ratio<EngineUpdate>)->Name("CRC32_crc32_update_Ratio");
BENCHMARK(Ratio<EngineNameUpdate>)->Name("CRC32_UpdateCRC32_Ratio");
} // namespace
