// Temporary allocations (the per-thread stack behind TempAlloc) against glibc's malloc and
// free, 16 to 4096 bytes. Each iteration times the same work on four allocators, one after the
// other, so every row carries its own ratios:
// - "temp_ns", "glibc_ns", "floor_ns", "bump_ns": nanoseconds per allocation and free;
// - "speedup": glibc's time divided by the temporary allocator's (the target is at least 5);
// - "bump_speedup": glibc's time divided by that of a minimal bump pointer (a thread-local top
//   moved up and back, with no header, no statistics and no checks). No allocator whose state
//   lives in memory does less, so it marks what this machine allows;
// - "floor_speedup": the same for the bump pointer plus the stack's own layout (the 16-byte
//   header with the link to the allocation below, and a top that a free takes from that link),
//   still without statistics, checks or the per-instance thread slot: what any allocator with
//   this layout can reach.
//
// Two patterns: "Pair" allocates and frees one block at a time; "Nested" allocates a few
// scratch blocks and frees them in reverse, as functions using temporary memory do. The
// "Direct" rows call the allocator as a caller holding the TLSAllocator does (inline fast
// path); "ThroughManager" rows go through the label entry points, as engine code does.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Runtime/Allocator/Benchmarks/AllocatorBenchmarkSupport.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/TLSAllocator.h"

namespace
{
using allocatorbench::GlibcAllocator;
using allocatorbench::TimePairs;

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

// Inlined into the timed loops, as into any caller that holds the allocator as a TLSAllocator.
struct TempAllocator
{
    TLSAllocator& tls = TemporaryAllocator();
    [[gnu::always_inline]] void* Allocate(size_t size) { return tls.Allocate(size, 16); }
    [[gnu::always_inline]] void Free(void* p) { tls.Deallocate(p); }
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

// The floor: a per-thread block reached through an initial-exec thread-local pointer, like the
// temporary allocator's stacks, whose top moves up on allocation and back on free.
struct BumpBlock
{
    char* top;
    char* end;
};
constinit thread_local BumpBlock* t_BumpBlock [[gnu::tls_model("initial-exec")]] = nullptr;

struct BumpAllocator
{
    BumpAllocator()
    {
        if (t_BumpBlock == nullptr)
        {
            static std::vector<char> s_Memory(kTempStackSize);
            static BumpBlock s_Block = {s_Memory.data(), s_Memory.data() + s_Memory.size()};
            t_BumpBlock = &s_Block;
        }
    }
    [[gnu::always_inline]] void* Allocate(size_t size)
    {
        BumpBlock* block = t_BumpBlock;
        char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block->top) + 15) & ~uintptr_t(15));
        if (size > static_cast<size_t>(block->end - p)) [[unlikely]]
            return nullptr;
        block->top = p + size;
        return p;
    }
    [[gnu::always_inline]] void Free(void* p) { t_BumpBlock->top = static_cast<char*>(p); }
};

// The floor of this layout: the stack's header (link to the allocation below and the doubled
// size) and top, nothing else. A free trusts that it is given the top.
struct LinkedBlock
{
    char* last;
    char* start;
    char* end;
};
constinit thread_local LinkedBlock* t_LinkedBlock [[gnu::tls_model("initial-exec")]] = nullptr;

struct LinkedFloorAllocator
{
    LinkedFloorAllocator()
    {
        if (t_LinkedBlock == nullptr)
        {
            static std::vector<char> s_Memory(kTempStackSize);
            static LinkedBlock s_Block = {nullptr, s_Memory.data(), s_Memory.data() + s_Memory.size()};
            t_LinkedBlock = &s_Block;
        }
    }
    static char*& Link(char* user) { return *reinterpret_cast<char**>(user - 16); }
    static uint32_t& SizeWord(char* user) { return *reinterpret_cast<uint32_t*>(user - 8); }
    static char* AlignedUser(char* end)
    {
        return reinterpret_cast<char*>(((reinterpret_cast<uintptr_t>(end) + 15) & ~uintptr_t(15)) + 16);
    }
    [[gnu::always_inline]] void* Allocate(size_t size)
    {
        LinkedBlock* block = t_LinkedBlock;
        char* top = block->last;
        char* user = top == nullptr ? AlignedUser(block->start) : AlignedUser(top + (SizeWord(top) >> 1));
        if (size > static_cast<size_t>(block->end - user)) [[unlikely]]
            return nullptr;
        Link(user) = top;
        SizeWord(user) = static_cast<uint32_t>(size << 1);
        block->last = user;
        return user;
    }
    [[gnu::always_inline]] void Free(void* p) { t_LinkedBlock->last = Link(static_cast<char*>(p)); }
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

template<bool kNested, typename TAllocator>
double TimeRound(TAllocator& allocator, const std::vector<size_t>& sizes)
{
    return kNested ? TimeNested(allocator, sizes) : TimePairs(allocator, sizes);
}

template<typename TOurs, bool kNested>
void TempAllocVsGlibc(benchmark::State& state)
{
    TOurs ours;
    GlibcAllocator glibc;
    LinkedFloorAllocator floor;
    BumpAllocator bump;
    const std::vector<size_t> sizes = Sizes(state.range(0));
    double oursNs = 0.0;
    double glibcNs = 0.0;
    double floorNs = 0.0;
    double bumpNs = 0.0;
    for (auto _ : state)
    {
        oursNs += TimeRound<kNested>(ours, sizes);
        glibcNs += TimeRound<kNested>(glibc, sizes);
        floorNs += TimeRound<kNested>(floor, sizes);
        bumpNs += TimeRound<kNested>(bump, sizes);
    }
    const double ops = static_cast<double>(state.iterations()) * kOpsPerRound;
    state.counters["temp_ns"] = oursNs / ops;
    state.counters["glibc_ns"] = glibcNs / ops;
    state.counters["floor_ns"] = floorNs / ops;
    state.counters["bump_ns"] = bumpNs / ops;
    state.counters["speedup"] = oursNs > 0.0 ? glibcNs / oursNs : 0.0;
    state.counters["floor_speedup"] = floorNs > 0.0 ? glibcNs / floorNs : 0.0;
    state.counters["bump_speedup"] = bumpNs > 0.0 ? glibcNs / bumpNs : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(ops));
}

void Sizes16To4096(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {16, 64, 256, 1024, 4096, 0})
        b->Arg(size);
    b->ArgName("bytes(0=mixed)");
}

BENCHMARK(TempAllocVsGlibc<TempAllocator, false>)->Name("TempAlloc/Pair/Direct")->Apply(Sizes16To4096);
BENCHMARK(TempAllocVsGlibc<TempAllocator, true>)->Name("TempAlloc/Nested/Direct")->Apply(Sizes16To4096);

// Through the label entry points only once the memory manager serves TempAlloc with the
// per-thread stacks.
template<bool kNested>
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
    TempAllocVsGlibc<ManagerTempAllocator, kNested>(state);
}
BENCHMARK(ManagerTempAllocVsGlibc<false>)->Name("TempAlloc/Pair/ThroughManager")->Apply(Sizes16To4096);
BENCHMARK(ManagerTempAllocVsGlibc<true>)->Name("TempAlloc/Nested/ThroughManager")->Apply(Sizes16To4096);
} // namespace
