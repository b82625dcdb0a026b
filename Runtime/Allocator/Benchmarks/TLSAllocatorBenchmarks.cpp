// Temporary allocations (the per-thread stack behind TempAlloc) against glibc's malloc and
// free, 16 to 4096 bytes. Each iteration times the same work on both, one after the other, so
// every row carries its own ratio: "speedup" is glibc's time divided by the temporary
// allocator's (the target is at least 5).
//
// Two patterns: "Pair" allocates and frees one block at a time; "Nested" allocates a few
// scratch blocks and frees them in reverse, as functions using temporary memory do.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/TLSAllocator.h"

namespace
{
constexpr int kOpsPerRound = 1024; // allocations (and frees) timed together
constexpr int kNestDepth = 8;
constexpr size_t kTempStackSize = 16 * 1024 * 1024;

// The memory manager's temporary allocator when it serves this thread; otherwise one of our
// own over the manager's address space, set up for this thread.
TLSAllocator& TemporaryAllocator()
{
    static TLSAllocator* s_Allocator = []
    {
        if (auto* managed = dynamic_cast<TLSAllocator*>(GetMemoryManager().GetAllocator(kMemTempAlloc)))
        {
            if (managed->ServesCurrentThread())
                return managed;
        }
        static TLSAllocator s_Own(&GetMemoryManager().GetVirtualAllocator(), "BENCH_TEMP_THREAD");
        s_Own.ThreadInitialize(kTempStackSize);
        return &s_Own;
    }();
    return *s_Allocator;
}

struct TempAllocator
{
    TLSAllocator& tls = TemporaryAllocator();
    void* Allocate(size_t size) { return tls.Allocate(size, 16); }
    void Free(void* p) { tls.Deallocate(p); }
};

// Engine code's route: the label entry points, when the manager sends TempAlloc to a
// per-thread stack.
struct ManagerTempAllocator
{
    static bool Available()
    {
        auto* managed = dynamic_cast<TLSAllocator*>(GetMemoryManager().GetAllocator(kMemTempAlloc));
        return managed != nullptr && managed->ServesCurrentThread();
    }
    void* Allocate(size_t size) { return MORVO_MALLOC(kMemTempAlloc, size); }
    void Free(void* p) { MORVO_FREE(kMemTempAlloc, p); }
};

struct GlibcAllocator
{
    void* Allocate(size_t size) { return std::malloc(size); }
    void Free(void* p) { std::free(p); }
};

// Request sizes of one row: all equal, or spread over 16..4096 (range(0) == 0).
std::vector<size_t> Sizes(int64_t size)
{
    std::vector<size_t> sizes(kOpsPerRound);
    std::mt19937 random(42);
    for (size_t& s : sizes)
        s = size > 0 ? static_cast<size_t>(size) : 16 + random() % (4096 - 16 + 1);
    return sizes;
}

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

template<typename TAllocator>
double TimeNested(TAllocator& allocator, const std::vector<size_t>& sizes)
{
    void* blocks[kNestDepth];
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sizes.size(); i += kNestDepth)
    {
        for (int d = 0; d < kNestDepth; ++d)
        {
            void* const p = allocator.Allocate(sizes[i + static_cast<size_t>(d)]);
            benchmark::DoNotOptimize(p);
            static_cast<char*>(p)[0] = 1;
            blocks[d] = p;
        }
        for (int d = kNestDepth - 1; d >= 0; --d)
            allocator.Free(blocks[d]);
    }
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

template<typename TOurs, bool kNested>
void TempAllocVsGlibc(benchmark::State& state)
{
    TOurs ours;
    GlibcAllocator glibc;
    const std::vector<size_t> sizes = Sizes(state.range(0));
    double oursNs = 0.0;
    double glibcNs = 0.0;
    for (auto _ : state)
    {
        oursNs += kNested ? TimeNested(ours, sizes) : TimePairs(ours, sizes);
        glibcNs += kNested ? TimeNested(glibc, sizes) : TimePairs(glibc, sizes);
    }
    const double ops = static_cast<double>(state.iterations()) * kOpsPerRound;
    state.counters["temp_ns"] = oursNs / ops;
    state.counters["glibc_ns"] = glibcNs / ops;
    state.counters["speedup"] = oursNs > 0.0 ? glibcNs / oursNs : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(ops));
}

void Sizes16To4096(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {16, 64, 256, 1024, 4096, 0})
        b->Arg(size);
    b->ArgName("bytes(0=mixed)");
}

BENCHMARK(TempAllocVsGlibc<TempAllocator, false>)->Name("TempAlloc/Pair")->Apply(Sizes16To4096);
BENCHMARK(TempAllocVsGlibc<TempAllocator, true>)->Name("TempAlloc/Nested")->Apply(Sizes16To4096);

// Through the label entry points only once the memory manager serves TempAlloc with the
// per-thread stacks.
void ManagerTempAllocVsGlibc(benchmark::State& state)
{
    if (!ManagerTempAllocator::Available())
    {
        state.SkipWithError("the memory manager does not serve TempAlloc from a per-thread stack on this thread");
        for (auto _ : state)
        {
        }
        return;
    }
    TempAllocVsGlibc<ManagerTempAllocator, true>(state);
}
BENCHMARK(ManagerTempAllocVsGlibc)->Name("TempAlloc/Nested/ThroughManager")->Arg(256)->Arg(0);
} // namespace
