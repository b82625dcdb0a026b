// The main thread's side of the main-thread/other-thread heap pair (small blocks from the bucket
// allocator, the rest from the unlocked main heap) against glibc's malloc and free on the main
// thread. Each iteration times the same work on both, so every row carries its own ratio:
// "speedup" is glibc's time divided by the pair's (the target is at least 1).
//
// "Pair" allocates and frees one block at a time beside a few hundred long-lived blocks (a heap
// in use: an empty heap gives its memory back to the system); "Churn" keeps a set of live
// blocks and replaces random ones, so that the heaps' free lists and glibc's bins are used.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "Runtime/Allocator/Benchmarks/AllocatorBenchmarkSupport.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/DualThreadAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/CurrentThread.h"

namespace
{
using allocatorbench::GlibcAllocator;
using allocatorbench::TimePairs;

constexpr size_t kMiB = 1024 * 1024;
constexpr int kOpsPerRound = 1024;
constexpr int kChurnLive = 2048;
constexpr int kBallast = 256;

// A pair built like the default set's "ALLOC_DEFAULT", with a bucket allocator of its own.
struct DefaultPair
{
    DefaultPair()
    {
        LowLevelVirtualAllocator* virtualAllocator = &GetMemoryManager().GetVirtualAllocator();
        bucket = std::make_unique<BucketAllocator>("BENCH_BUCKET", 16, 8, 32 * int(kMiB), 4, virtualAllocator);
        main = std::make_unique<DynamicHeapAllocator>(16 * kMiB, false, nullptr, nullptr, "BENCH_DEFAULT_MAIN");
        thread = std::make_unique<DynamicHeapAllocator>(1 * kMiB, true, nullptr, nullptr, "BENCH_DEFAULT_THREAD");
        dual = std::make_unique<DualThreadAllocator<DynamicHeapAllocator>>("BENCH_DEFAULT", bucket.get(), main.get(),
                                                                           thread.get(), virtualAllocator);
    }

    ~DefaultPair()
    {
        // The heaps give their memory back through the pair's layer, so they go first.
        main.reset();
        thread.reset();
        dual.reset();
        bucket.reset();
    }

    std::unique_ptr<BucketAllocator> bucket;
    std::unique_ptr<DynamicHeapAllocator> main;
    std::unique_ptr<DynamicHeapAllocator> thread;
    std::unique_ptr<DualThreadAllocator<DynamicHeapAllocator>> dual;
};

DefaultPair& Pair()
{
    static DefaultPair s_Pair;
    return s_Pair;
}

struct DualAllocator
{
    BaseAllocator& allocator = *Pair().dual;
    void* Allocate(size_t size) { return allocator.Allocate(size, 16); }
    void Free(void* p) { allocator.Deallocate(p); }
};

std::vector<size_t> Sizes(size_t low, size_t high)
{
    std::vector<size_t> sizes(kOpsPerRound);
    std::mt19937 random(11);
    for (size_t& s : sizes)
        s = low + random() % (high - low + 1);
    return sizes;
}

template<typename TAllocator>
double TimeChurn(TAllocator& allocator, std::vector<void*>& live, const std::vector<size_t>& sizes,
                 const std::vector<uint32_t>& slots)
{
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        void*& slot = live[slots[i]];
        allocator.Free(slot);
        void* const p = allocator.Allocate(sizes[i]);
        benchmark::DoNotOptimize(p);
        static_cast<char*>(p)[0] = 1;
        slot = p;
    }
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

template<bool kChurn>
void MainHeapVsGlibc(benchmark::State& state)
{
    if (!CurrentThreadIsMainThread())
    {
        state.SkipWithError("runs on the main thread only");
        for (auto _ : state)
        {
        }
        return;
    }
    DualAllocator ours;
    GlibcAllocator glibc;
    const std::vector<size_t> sizes = Sizes(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    std::vector<uint32_t> slots(kOpsPerRound);
    std::mt19937 random(5);
    for (uint32_t& s : slots)
        s = random() % kChurnLive;
    std::vector<void*> oursLive(kChurnLive);
    std::vector<void*> glibcLive(kChurnLive);
    const int live = kChurn ? kChurnLive : kBallast;
    {
        for (int i = 0; i < live; ++i)
        {
            oursLive[static_cast<size_t>(i)] = ours.Allocate(sizes[static_cast<size_t>(i) % sizes.size()]);
            glibcLive[static_cast<size_t>(i)] = glibc.Allocate(sizes[static_cast<size_t>(i) % sizes.size()]);
        }
    }

    double oursNs = 0.0;
    double glibcNs = 0.0;
    for (auto _ : state)
    {
        oursNs += kChurn ? TimeChurn(ours, oursLive, sizes, slots) : TimePairs(ours, sizes);
        glibcNs += kChurn ? TimeChurn(glibc, glibcLive, sizes, slots) : TimePairs(glibc, sizes);
    }
    {
        for (int i = 0; i < live; ++i)
        {
            ours.Free(oursLive[static_cast<size_t>(i)]);
            glibc.Free(glibcLive[static_cast<size_t>(i)]);
        }
    }
    const double ops = static_cast<double>(state.iterations()) * kOpsPerRound;
    state.counters["pair_ns"] = oursNs / ops;
    state.counters["glibc_ns"] = glibcNs / ops;
    state.counters["speedup"] = oursNs > 0.0 ? glibcNs / oursNs : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(ops));
}

// Size ranges: bucket sizes only, mixed, heap sizes only.
void Ranges(benchmark::internal::Benchmark* b)
{
    b->Args({16, 128})->Args({16, 4096})->Args({256, 4096})->Args({4096, 65536});
    b->ArgNames({"min", "max"});
}

BENCHMARK(MainHeapVsGlibc<false>)->Name("DualThreadMain/Pair")->Apply(Ranges);
BENCHMARK(MainHeapVsGlibc<true>)->Name("DualThreadMain/Churn")->Apply(Ranges);
} // namespace
