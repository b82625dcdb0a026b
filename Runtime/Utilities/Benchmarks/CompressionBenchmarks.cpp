// The compression front ends against calling the LZ4 library directly on the same buffers.
// Each "Ratio" benchmark times both within its own iterations and reports the front end's
// speed relative to the library (library time / front-end time; 1.0 means equal).

#include <benchmark/benchmark.h>

#include <chrono>
#include <lz4.h>
#include <lz4hc.h>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/Compression/Compression.h"
#include "Runtime/Utilities/Compression/Lz4HcCompressor.h"

namespace
{
constexpr size_t kDataSize = 1 << 20;

const std::vector<uint8_t>& Data()
{
    static const std::vector<uint8_t> data = []
    {
        static const char* const kWords[] = {"mesh ",  "texture ", "shader ", "material ",
                                             "scene ", "prefab ",  "0x1F ",   "\n"};
        std::vector<uint8_t> d;
        d.reserve(kDataSize);
        uint32_t seed = 1;
        while (d.size() < kDataSize)
        {
            seed = seed * 1664525u + 1013904223u;
            for (const char* p = kWords[(seed >> 24) % 8]; *p != 0 && d.size() < kDataSize; ++p)
                d.push_back(static_cast<uint8_t>(*p));
            if ((seed & 0xFF) < 40 && d.size() < kDataSize)
                d.push_back(static_cast<uint8_t>(seed >> 8));
        }
        return d;
    }();
    return data;
}

struct FrontEnds
{
    ICompressor* lz4 = CreateCompressor(kCompressionLz4, kMemDefault);
    ICompressor* lz4hc = CreateCompressor(kCompressionLz4HC, kMemDefault);
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4, kMemDefault);
    ~FrontEnds()
    {
        MORVO_DELETE(lz4, kMemDefault);
        MORVO_DELETE(lz4hc, kMemDefault);
        MORVO_DELETE(decompressor, kMemDefault);
    }
};

FrontEnds& GetFrontEnds()
{
    static FrontEnds s_FrontEnds;
    return s_FrontEnds;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

size_t FrontEndCompress(ICompressor* compressor, std::vector<uint8_t>& out, CompressionLevel level)
{
    size_t size = out.size();
    compressor->Compress(Data().data(), Data().size(), out.data(), size, level);
    return size;
}

size_t LibraryCompress(std::vector<uint8_t>& out)
{
    return static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(Data().data()),
                                                    reinterpret_cast<char*>(out.data()),
                                                    static_cast<int>(Data().size()), static_cast<int>(out.size())));
}

size_t LibraryCompressHC(std::vector<uint8_t>& out, int level)
{
    return static_cast<size_t>(LZ4_compress_HC(reinterpret_cast<const char*>(Data().data()),
                                               reinterpret_cast<char*>(out.data()), static_cast<int>(Data().size()),
                                               static_cast<int>(out.size()), level));
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}

void Lz4Compress_FrontEnd(benchmark::State& state)
{
    std::vector<uint8_t> out(LZ4_compressBound(kDataSize));
    for (auto _ : state)
        benchmark::DoNotOptimize(FrontEndCompress(GetFrontEnds().lz4, out, kCompressionLevelNormal));
    SetBytes(state);
}
BENCHMARK(Lz4Compress_FrontEnd);

void Lz4Compress_Library(benchmark::State& state)
{
    std::vector<uint8_t> out(LZ4_compressBound(kDataSize));
    for (auto _ : state)
        benchmark::DoNotOptimize(LibraryCompress(out));
    SetBytes(state);
}
BENCHMARK(Lz4Compress_Library);

void Lz4Compress_Ratio(benchmark::State& state)
{
    std::vector<uint8_t> out(LZ4_compressBound(kDataSize));
    double frontEnd = 0;
    double library = 0;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(FrontEndCompress(GetFrontEnds().lz4, out, kCompressionLevelNormal));
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(LibraryCompress(out));
        const Clock::time_point t2 = Clock::now();
        frontEnd += Seconds(t0, t1);
        library += Seconds(t1, t2);
    }
    state.counters["frontend_vs_library"] = frontEnd > 0 ? library / frontEnd : 0;
}
BENCHMARK(Lz4Compress_Ratio);

void Lz4HcCompress_Ratio(benchmark::State& state)
{
    std::vector<uint8_t> out(LZ4_compressBound(kDataSize));
    const int level = Lz4HcCompressor::GetLibraryLevel(kCompressionLevelFast);
    double frontEnd = 0;
    double library = 0;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(FrontEndCompress(GetFrontEnds().lz4hc, out, kCompressionLevelFast));
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(LibraryCompressHC(out, level));
        const Clock::time_point t2 = Clock::now();
        frontEnd += Seconds(t0, t1);
        library += Seconds(t1, t2);
    }
    state.counters["frontend_vs_library"] = frontEnd > 0 ? library / frontEnd : 0;
}
BENCHMARK(Lz4HcCompress_Ratio);

std::vector<uint8_t> Compressed()
{
    std::vector<uint8_t> out(LZ4_compressBound(kDataSize));
    out.resize(LibraryCompress(out));
    return out;
}

void Lz4Decompress_FrontEnd(benchmark::State& state)
{
    const std::vector<uint8_t> packed = Compressed();
    std::vector<uint8_t> out(kDataSize);
    for (auto _ : state)
    {
        size_t sourceSize = packed.size();
        size_t size = out.size();
        benchmark::DoNotOptimize(GetFrontEnds().decompressor->Decompress(packed.data(), sourceSize, out.data(), size));
    }
    SetBytes(state);
}
BENCHMARK(Lz4Decompress_FrontEnd);

void Lz4Decompress_Library(benchmark::State& state)
{
    const std::vector<uint8_t> packed = Compressed();
    std::vector<uint8_t> out(kDataSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                                     reinterpret_cast<char*>(out.data()),
                                                     static_cast<int>(packed.size()), static_cast<int>(out.size())));
    SetBytes(state);
}
BENCHMARK(Lz4Decompress_Library);

void Lz4Decompress_Ratio(benchmark::State& state)
{
    const std::vector<uint8_t> packed = Compressed();
    std::vector<uint8_t> out(kDataSize);
    double frontEnd = 0;
    double library = 0;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        size_t sourceSize = packed.size();
        size_t size = out.size();
        benchmark::DoNotOptimize(GetFrontEnds().decompressor->Decompress(packed.data(), sourceSize, out.data(), size));
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                                     reinterpret_cast<char*>(out.data()),
                                                     static_cast<int>(packed.size()), static_cast<int>(out.size())));
        const Clock::time_point t2 = Clock::now();
        frontEnd += Seconds(t0, t1);
        library += Seconds(t1, t2);
    }
    state.counters["frontend_vs_library"] = frontEnd > 0 ? library / frontEnd : 0;
}
BENCHMARK(Lz4Decompress_Ratio);
} // namespace
