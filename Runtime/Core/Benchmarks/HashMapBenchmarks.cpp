// Finds and inserts of core::hash_map against std::unordered_map and absl::flat_hash_map, with
// integer and string keys. Every pair is measured in the same run and the speed ratios are
// printed at the end.

#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/String.h"

namespace
{
// A table that stays in the caches, and one that does not.
constexpr size_t kSizes[] = {1000, 50000};
constexpr size_t kLargestSize = 50000;

struct KeySets
{
    std::vector<int> ints;          // distinct random keys, in insertion order
    std::vector<std::string> texts; // distinct asset-path-like texts
    std::vector<core::string> coreTexts;
};

const KeySets& Keys()
{
    static const KeySets keys = []
    {
        KeySets k;
        std::mt19937 random(20240101);
        std::unordered_map<int, int> seen;
        while (k.ints.size() < kLargestSize)
        {
            int key = static_cast<int>(random());
            if (seen.emplace(key, 0).second)
                k.ints.push_back(key);
        }
        for (size_t i = 0; i < kLargestSize; ++i)
            k.texts.push_back("Assets/Folder" + std::to_string(i % 97) + "/Object_" + std::to_string(i) + ".prefab");
        for (const std::string& t : k.texts)
            k.coreTexts.emplace_back(t.c_str(), t.size());
        return k;
    }();
    return keys;
}

// The first n keys, and the same keys in another order for the lookups.
template<typename TKey>
std::pair<std::vector<TKey>, std::vector<TKey>> Prefix(const std::vector<TKey>& all, size_t n)
{
    std::vector<TKey> keys(all.begin(), all.begin() + static_cast<ptrdiff_t>(n));
    std::vector<TKey> lookups = keys;
    std::mt19937 random(static_cast<uint32_t>(n));
    std::shuffle(lookups.begin(), lookups.end(), random);
    return {std::move(keys), std::move(lookups)};
}

template<typename TMap>
void InsertAll(TMap& map, const std::vector<typename TMap::key_type>& keys)
{
    int value = 0;
    for (const auto& key : keys)
        map.insert(typename TMap::value_type(key, value++));
}

template<typename TKey, typename THash>
void InsertAll(core::hash_map<TKey, int, THash>& map, const std::vector<TKey>& keys)
{
    int value = 0;
    for (const TKey& key : keys)
        map.insert(key, value++);
}

template<typename TMap, typename TKey>
void FindBenchmark(benchmark::State& state, const std::vector<TKey>& all)
{
    auto [keys, lookups] = Prefix(all, static_cast<size_t>(state.range(0)));
    TMap map;
    InsertAll(map, keys);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (const TKey& key : lookups)
            sum += map.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lookups.size()));
}

template<typename TMap, typename TKey>
void InsertBenchmark(benchmark::State& state, const std::vector<TKey>& all)
{
    std::vector<TKey> keys = Prefix(all, static_cast<size_t>(state.range(0))).first;
    for (auto _ : state)
    {
        TMap map;
        InsertAll(map, keys);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

using CoreIntMap = core::hash_map<int, int>;
using StdIntMap = std::unordered_map<int, int>;
using AbslIntMap = absl::flat_hash_map<int, int>;
using CoreTextMap = core::hash_map<core::string, int>;
using StdTextMap = std::unordered_map<std::string, int>;
using AbslTextMap = absl::flat_hash_map<std::string, int>;

// Keeps the time per iteration of every run (the median when runs are repeated) and prints
// the ratios when the run is over.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                m_Times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_Times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        }
    }

    void PrintRatios() const
    {
        std::printf("\nSpeed of core::hash_map (the other map's time / core::hash_map's time):\n");
        for (const char* workload : kWorkloads)
        {
            for (size_t size : kSizes)
            {
                std::string prefix = std::string(workload) + "/";
                std::string suffix = "/" + std::to_string(size);
                double core = Time(prefix + "core::hash_map" + suffix);
                double stdTime = Time(prefix + "std::unordered_map" + suffix);
                double absl = Time(prefix + "absl::flat_hash_map" + suffix);
                if (core <= 0 || stdTime <= 0 || absl <= 0)
                    continue;
                std::printf("  %-14s %6zu elements: vs std::unordered_map %5.2fx, vs absl::flat_hash_map %5.2fx\n",
                            workload, size, stdTime / core, absl / core);
            }
        }
    }

    static constexpr const char* kWorkloads[] = {"Find/int", "Insert/int", "Find/string", "Insert/string"};

private:
    double Time(const std::string& name) const
    {
        auto it = m_Times.find(name);
        return it == m_Times.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> m_Times;
};

template<typename TFunction>
void Register(const std::string& name, TFunction function)
{
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), function);
    for (size_t size : kSizes)
        b->Arg(static_cast<int64_t>(size));
}

void RegisterAll()
{
    const KeySets& k = Keys();
    Register("Find/int/core::hash_map", [&k](benchmark::State& s) { FindBenchmark<CoreIntMap>(s, k.ints); });
    Register("Find/int/std::unordered_map", [&k](benchmark::State& s) { FindBenchmark<StdIntMap>(s, k.ints); });
    Register("Find/int/absl::flat_hash_map", [&k](benchmark::State& s) { FindBenchmark<AbslIntMap>(s, k.ints); });
    Register("Insert/int/core::hash_map", [&k](benchmark::State& s) { InsertBenchmark<CoreIntMap>(s, k.ints); });
    Register("Insert/int/std::unordered_map", [&k](benchmark::State& s) { InsertBenchmark<StdIntMap>(s, k.ints); });
    Register("Insert/int/absl::flat_hash_map", [&k](benchmark::State& s) { InsertBenchmark<AbslIntMap>(s, k.ints); });
    Register("Find/string/core::hash_map", [&k](benchmark::State& s) { FindBenchmark<CoreTextMap>(s, k.coreTexts); });
    Register("Find/string/std::unordered_map", [&k](benchmark::State& s) { FindBenchmark<StdTextMap>(s, k.texts); });
    Register("Find/string/absl::flat_hash_map", [&k](benchmark::State& s) { FindBenchmark<AbslTextMap>(s, k.texts); });
    Register("Insert/string/core::hash_map",
             [&k](benchmark::State& s) { InsertBenchmark<CoreTextMap>(s, k.coreTexts); });
    Register("Insert/string/std::unordered_map",
             [&k](benchmark::State& s) { InsertBenchmark<StdTextMap>(s, k.texts); });
    Register("Insert/string/absl::flat_hash_map",
             [&k](benchmark::State& s) { InsertBenchmark<AbslTextMap>(s, k.texts); });
}
} // namespace

int main(int argc, char** argv)
{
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
