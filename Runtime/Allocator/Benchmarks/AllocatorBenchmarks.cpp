// Throughput of the engine's allocators against the C library's malloc and mimalloc:
// (a) small blocks (16-256 bytes) through the memory manager and through the bucket allocator,
// on 1 and 8 threads; (b) mixed sizes (16 B - 64 KiB) through the TLSF heap. Every ratio is
// printed at the end of the run, measured in that same run.
//
// mimalloc is loaded at run time and called only through mi_malloc and mi_free: its shared
// library also exports malloc and free, so linking it would silently make it the allocator of
// the whole process, glibc baseline included.

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
constexpr size_t kMiB = 1024 * 1024;
constexpr int kBatch = 256;              // blocks allocated, then freed, per iteration of the batch pattern
constexpr int kChurnLive = 1024;         // live blocks of the churn pattern
constexpr int kChurnSteps = 256;         // frees and allocations per iteration of the churn pattern
constexpr int kMixedLive = 4096;         // live blocks of the mixed-size pattern
constexpr size_t kSequenceLength = 8192; // precomputed sizes and indices, a power of two

// mimalloc's two entry points, looked up in its shared library opened with local symbols.
struct Mimalloc
{
    void* (*allocate)(size_t) = nullptr;
    void (*free)(void*) = nullptr;

    static const Mimalloc& Get()
    {
        static const Mimalloc instance = []
        {
            Mimalloc m;
            if (void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL))
            {
                m.allocate = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "mi_malloc"));
                m.free = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
            }
            return m;
        }();
        return instance;
    }
    bool Available() const { return allocate != nullptr && free != nullptr; }
};

// The allocators under test, each behind the same two calls.
struct GlibcMalloc
{
    static constexpr const char* kName = "glibc";
    void* Allocate(size_t size) { return std::malloc(size); }
    void Free(void* p) { std::free(p); }
};

struct MimallocMalloc
{
    static constexpr const char* kName = "mimalloc";
    void* Allocate(size_t size) { return Mimalloc::Get().allocate(size); }
    void Free(void* p) { Mimalloc::Get().free(p); }
};

// Requests under a regular label, routed by the memory manager after start-up: small sizes
// reach the shared bucket allocator in front of the default pair of heaps. The default set's
// bucket allocator takes sizes up to 128 bytes; in the 16-256 runs the larger half goes to the
// heaps (on threads other than the main thread, one heap with a lock for all of them).
struct ManagerMalloc
{
    static constexpr const char* kName = "MemoryManager";
    void* Allocate(size_t size) { return GetMemoryManager().Allocate(size, 16, kMemDefault); }
    void Free(void* p) { GetMemoryManager().Deallocate(p, kMemDefault); }
};

// A bucket allocator with 16 buckets of 16 bytes, so that every size up to 256 is a bucket size.
BucketAllocator& SmallBuckets()
{
    static BucketAllocator* buckets = new BucketAllocator("BENCH_BUCKET", 16, 16, 32 * static_cast<int>(kMiB), 8,
                                                          &GetMemoryManager().GetVirtualAllocator());
    return *buckets;
}

struct BucketMalloc
{
    static constexpr const char* kName = "BucketAllocator";
    void* Allocate(size_t size) { return SmallBuckets().Allocate(size, 16); }
    void Free(void* p) { SmallBuckets().Deallocate(p); }
};

// The heap as the memory manager's main-thread heaps use it (no lock), and as its shared heaps
// use it (with the lock).
DynamicHeapAllocator& Heap(bool locked)
{
    static DynamicHeapAllocator* unlocked = new DynamicHeapAllocator(
        16 * kMiB, false, nullptr, &GetMemoryManager().GetVirtualAllocator(), "BENCH_HEAP", false);
    static DynamicHeapAllocator* withLock = new DynamicHeapAllocator(
        16 * kMiB, true, nullptr, &GetMemoryManager().GetVirtualAllocator(), "BENCH_HEAP_LOCKED", false);
    return locked ? *withLock : *unlocked;
}

struct HeapMalloc
{
    static constexpr const char* kName = "DynamicHeapAllocator";
    void* Allocate(size_t size) { return Heap(false).Allocate(size, 16); }
    void Free(void* p) { Heap(false).Deallocate(p); }
};

struct LockedHeapMalloc
{
    static constexpr const char* kName = "DynamicHeapAllocator(locked)";
    void* Allocate(size_t size) { return Heap(true).Allocate(size, 16); }
    void Free(void* p) { Heap(true).Deallocate(p); }
};

// Sizes uniform in [16, maxSize].
const std::vector<size_t>& SmallSizes(size_t maxSize)
{
    static std::map<size_t, std::vector<size_t>> cache = []
    {
        std::map<size_t, std::vector<size_t>> sets;
        for (size_t max : {size_t(128), size_t(256)})
        {
            std::mt19937 random(static_cast<unsigned>(max));
            std::uniform_int_distribution<size_t> distribution(16, max);
            std::vector<size_t>& sizes = sets[max];
            for (size_t i = 0; i < kSequenceLength; ++i)
                sizes.push_back(distribution(random));
        }
        return sets;
    }();
    return cache.at(maxSize);
}

// Sizes spread evenly over the powers of two from 16 B to 64 KiB.
const std::vector<size_t>& MixedSizes()
{
    static const std::vector<size_t> sizes = []
    {
        std::mt19937 random(64);
        std::uniform_real_distribution<double> exponent(4.0, 16.0);
        std::vector<size_t> result;
        for (size_t i = 0; i < kSequenceLength; ++i)
            result.push_back(static_cast<size_t>(std::pow(2.0, exponent(random))));
        return result;
    }();
    return sizes;
}

const std::vector<int>& Indices(int range)
{
    static std::map<int, std::vector<int>> cache;
    static const bool filled = []
    {
        for (int r : {kBatch, kChurnLive, kMixedLive})
        {
            std::mt19937 random(static_cast<unsigned>(r));
            std::uniform_int_distribution<int> distribution(0, r - 1);
            std::vector<int>& indices = cache[r];
            for (size_t i = 0; i < kSequenceLength; ++i)
                indices.push_back(distribution(random));
        }
        return true;
    }();
    (void)filled;
    return cache.at(range);
}

void Touch(void* p)
{
    *static_cast<volatile uint64_t*>(p) = reinterpret_cast<uintptr_t>(p);
}

// Allocates a batch of blocks and frees them in a shuffled order.
template<typename TAllocator>
void SmallBatch(benchmark::State& state, size_t maxSize)
{
    TAllocator allocator;
    const std::vector<size_t>& sizes = SmallSizes(maxSize);
    std::vector<int> order(kBatch);
    for (int i = 0; i < kBatch; ++i)
        order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(state.thread_index())));
    std::vector<void*> blocks(kBatch);
    size_t cursor = static_cast<size_t>(state.thread_index()) * 977;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            void* p = allocator.Allocate(sizes[(cursor + static_cast<size_t>(i)) & (kSequenceLength - 1)]);
            Touch(p);
            blocks[static_cast<size_t>(i)] = p;
        }
        for (int i = 0; i < kBatch; ++i)
            allocator.Free(blocks[static_cast<size_t>(order[static_cast<size_t>(i)])]);
        cursor += kBatch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Keeps a set of live blocks and replaces random ones: a free and an allocation per step.
template<typename TAllocator>
void Churn(benchmark::State& state, const std::vector<size_t>& sizes, int live)
{
    TAllocator allocator;
    const std::vector<int>& indices = Indices(live);
    std::vector<void*> blocks(static_cast<size_t>(live));
    size_t cursor = static_cast<size_t>(state.thread_index()) * 1543;
    for (int i = 0; i < live; ++i)
        blocks[static_cast<size_t>(i)] = allocator.Allocate(sizes[(cursor++) & (kSequenceLength - 1)]);
    for (auto _ : state)
    {
        for (int step = 0; step < kChurnSteps; ++step)
        {
            const size_t index = static_cast<size_t>(indices[cursor & (kSequenceLength - 1)]);
            allocator.Free(blocks[index]);
            void* p = allocator.Allocate(sizes[(cursor * 7) & (kSequenceLength - 1)]);
            Touch(p);
            blocks[index] = p;
            ++cursor;
        }
    }
    for (void* p : blocks)
        allocator.Free(p);
    state.SetItemsProcessed(state.iterations() * kChurnSteps);
}

template<typename TAllocator>
void SmallChurn(benchmark::State& state, size_t maxSize)
{
    Churn<TAllocator>(state, SmallSizes(maxSize), kChurnLive);
}

template<typename TAllocator>
void MixedChurn(benchmark::State& state)
{
    Churn<TAllocator>(state, MixedSizes(), kMixedLive);
}

// Keeps the throughput of every run and prints the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; otherwise its single run.
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            const auto key = std::make_pair(run.run_name.function_name, run.threads);
            if (median || m_FromMedian.count(key) == 0)
                m_Throughput[key] = it->second.value;
            if (median)
                m_FromMedian.insert(key);
        }
    }

    // Throughput of ours divided by the baseline's: above 1 means ours is faster.
    void PrintRatio(const std::string& ours, const std::string& baseline, int threads)
    {
        const double a = Throughput(ours, threads);
        const double b = Throughput(baseline, threads);
        if (a <= 0.0 || b <= 0.0)
            return;
        std::printf("  %-44s vs %-32s %d thread%s: %6.2fx\n", ours.c_str(), baseline.c_str(), threads,
                    threads == 1 ? " " : "s", a / b);
    }

    void PrintRatios()
    {
        std::printf("\nThroughput ratios (ours / baseline; above 1.00 means ours is faster):\n");
        for (const char* pattern : {"SmallBatch", "SmallChurn"})
        {
            for (int maxSize : {128, 256})
            {
                for (int threads : {1, 8})
                {
                    for (const char* ours : {ManagerMalloc::kName, BucketMalloc::kName})
                    {
                        for (const char* baseline : {GlibcMalloc::kName, MimallocMalloc::kName})
                            PrintRatio(Name(pattern, ours, maxSize), Name(pattern, baseline, maxSize), threads);
                    }
                }
            }
        }
        for (const char* ours : {HeapMalloc::kName, LockedHeapMalloc::kName})
            PrintRatio(std::string("MixedChurn/") + ours, std::string("MixedChurn/") + GlibcMalloc::kName, 1);
    }

    static std::string Name(const char* pattern, const char* allocator, int maxSize)
    {
        return std::string(pattern) + "/" + allocator + "/16-" + std::to_string(maxSize);
    }

private:
    double Throughput(const std::string& name, int threads) const
    {
        auto it = m_Throughput.find({name, threads});
        return it == m_Throughput.end() ? 0.0 : it->second;
    }

    std::map<std::pair<std::string, int>, double> m_Throughput;
    std::set<std::pair<std::string, int>> m_FromMedian;
};

template<typename TAllocator>
void RegisterSmall()
{
    for (int maxSize : {128, 256})
    {
        const size_t max = static_cast<size_t>(maxSize);
        benchmark::RegisterBenchmark(RatioReporter::Name("SmallBatch", TAllocator::kName, maxSize).c_str(),
                                     [max](benchmark::State& s) { SmallBatch<TAllocator>(s, max); })
            ->Threads(1)
            ->Threads(8)
            ->UseRealTime();
        benchmark::RegisterBenchmark(RatioReporter::Name("SmallChurn", TAllocator::kName, maxSize).c_str(),
                                     [max](benchmark::State& s) { SmallChurn<TAllocator>(s, max); })
            ->Threads(1)
            ->Threads(8)
            ->UseRealTime();
    }
}

template<typename TAllocator>
void RegisterMixed()
{
    benchmark::RegisterBenchmark((std::string("MixedChurn/") + TAllocator::kName).c_str(),
                                 [](benchmark::State& s) { MixedChurn<TAllocator>(s); })
        ->UseRealTime();
}

void RegisterAll()
{
    RegisterSmall<ManagerMalloc>();
    RegisterSmall<BucketMalloc>();
    RegisterSmall<GlibcMalloc>();
    if (Mimalloc::Get().Available())
        RegisterSmall<MimallocMalloc>();
    else
        std::printf("mimalloc (libmimalloc.so.2) not found: its benchmarks are left out.\n");
    RegisterMixed<HeapMalloc>();
    RegisterMixed<LockedHeapMalloc>();
    RegisterMixed<GlibcMalloc>();
}
} // namespace

int main(int argc, char** argv)
{
    // The memory manager builds its allocator set as a program's start-up does.
    GetMemoryManager().StartUp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
