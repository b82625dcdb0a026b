#pragma once
// What the allocator benchmarks share: glibc as the baseline, and the timed loop that allocates
// and frees one block at a time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace allocatorbench
{
struct GlibcAllocator
{
    void* Allocate(size_t size) { return std::malloc(size); }
    void Free(void* p) { std::free(p); }
};

// Nanoseconds for allocating, touching and freeing one block of each size in turn.
template<typename TAllocator>
double TimePairs(TAllocator& allocator, const std::vector<size_t>& sizes)
{
    const auto start = std::chrono::steady_clock::now();
    for (size_t size : sizes)
    {
        // Const: the input-only form of DoNotOptimize, which the sanitizer builds compile
        // correctly.
        void* const p = allocator.Allocate(size);
        benchmark::DoNotOptimize(p);
        static_cast<char*>(p)[0] = 1;
        allocator.Free(p);
    }
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}
} // namespace allocatorbench
