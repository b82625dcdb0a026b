// Finds and inserts of core::hash_map against std::unordered_map and absl::flat_hash_map, with
// integer and string keys. Every pair is measured in the same run and the speed ratios are
// printed at the end.
//
// What keeps the contest fair: every map gets the same keys, inserted in the same order, and
// looks up the same keys in the same order. Each map hashes with its own default hash, as it
// would in use; keys are random (integers) or varied paths (strings), so that no hash gets an
// easy or a hard case. Lookup keys are built before the clock starts, and their text is
// allocated in lookup order, so that no contender pays for an allocation or for a cache miss
// on the key it was handed: what is timed is the hash and the table. Lookups of present keys
// ("Find") and of absent keys ("FindMissing") are measured apart. "Hash" times each map's own
// hash of the lookup keys alone, the share of a find that no table layout can save.
//
// The machine may be shared: run with --benchmark_repetitions=N (the ratios use the medians)
// and --benchmark_enable_random_interleaving=true, so that drifting load hits every map alike.

#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/String.h"

namespace
{
// A table that stays in the caches, and one that does not.
constexpr size_t kSizes[] = {1000, 50000};
constexpr size_t kLargestSize = 50000;

// Keys of the tables (the first n are inserted) and keys that no table holds, of the same kind.
struct KeySets
{
    std::vector<int> ints;
    std::vector<int> missingInts;
    std::vector<std::string> texts;
    std::vector<std::string> missingTexts;
};

// An asset path of one to four folders: lengths from about 20 to 70 characters, as the asset
// database's keys have. Index i gives a text that no other index gives.
std::string AssetPath(std::mt19937& random, size_t i)
{
    static const char* const kFolders[] = {"Assets",  "Textures", "Characters", "Environment", "Audio",
                                           "Prefabs", "UI",       "Materials",  "Scenes",      "Shared"};
    static const char* const kExtensions[] = {".prefab", ".png", ".mat", ".asset", ".wav", ".unity"};
    std::string path = "Assets";
    size_t depth = 1 + random() % 4;
    for (size_t d = 0; d < depth; ++d)
    {
        path += '/';
        path += kFolders[random() % std::size(kFolders)];
    }
    path += "/Item_";
    path += std::to_string(i);
    path += kExtensions[random() % std::size(kExtensions)];
    return path;
}

const KeySets& Keys()
{
    static const KeySets keys = []
    {
        KeySets k;
        std::mt19937 random(20240101);
        std::unordered_set<int> seen;
        while (k.ints.size() < kLargestSize)
        {
            int key = static_cast<int>(random());
            if (seen.insert(key).second)
                k.ints.push_back(key);
        }
        while (k.missingInts.size() < kLargestSize)
        {
            int key = static_cast<int>(random());
            if (seen.insert(key).second)
                k.missingInts.push_back(key);
        }
        for (size_t i = 0; i < kLargestSize; ++i)
            k.texts.push_back(AssetPath(random, i));
        for (size_t i = 0; i < kLargestSize; ++i)
            k.missingTexts.push_back(AssetPath(random, kLargestSize + i));
        return k;
    }();
    return keys;
}

template<typename TKey>
TKey MakeKey(int key)
{
    return key;
}
template<typename TKey>
TKey MakeKey(const std::string& text)
{
    return TKey(text.data(), text.size());
}

// The keys of a benchmark, built in the order they are used so that their text lies in that
// order in memory.
template<typename TKey, typename TSource>
std::vector<TKey> MakeKeys(const std::vector<TSource>& source)
{
    std::vector<TKey> keys;
    keys.reserve(source.size());
    for (const TSource& s : source)
        keys.push_back(MakeKey<TKey>(s));
    return keys;
}

// n keys of the table in insertion order, and n lookup keys (from the table's keys or from the
// absent ones) in a random order that is the same for every map.
template<typename TSource>
std::pair<std::vector<TSource>, std::vector<TSource>>
Workload(const std::vector<TSource>& present, const std::vector<TSource>& absent, size_t n, bool missing)
{
    std::vector<TSource> keys(present.begin(), present.begin() + static_cast<ptrdiff_t>(n));
    const std::vector<TSource>& from = missing ? absent : present;
    std::vector<TSource> lookups(from.begin(), from.begin() + static_cast<ptrdiff_t>(n));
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

template<typename TMap, typename TSource>
void FindBenchmark(benchmark::State& state, const std::vector<TSource>& present, const std::vector<TSource>& absent,
                   bool missing)
{
    using TKey = typename TMap::key_type;
    auto [keySources, lookupSources] = Workload(present, absent, static_cast<size_t>(state.range(0)), missing);
    std::vector<TKey> keys = MakeKeys<TKey>(keySources);
    TMap map;
    InsertAll(map, keys);
    std::vector<TKey> lookups = MakeKeys<TKey>(lookupSources);
    int64_t expected = 0;
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (const TKey& key : lookups)
        {
            auto it = map.find(key);
            if (it != map.end())
                sum += it->second + 1;
        }
        benchmark::DoNotOptimize(sum);
        expected = sum;
    }
    // Present keys hold the values 0 to n - 1, so every lookup adds its key's value plus one.
    int64_t n = static_cast<int64_t>(lookups.size());
    if (expected != (missing ? 0 : n * (n + 1) / 2))
        state.SkipWithError("a lookup gave a wrong result");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

template<typename TMap, typename TSource>
void HashBenchmark(benchmark::State& state, const std::vector<TSource>& present)
{
    using TKey = typename TMap::key_type;
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<TKey> lookups = MakeKeys<TKey>(Workload(present, present, n, false).second);
    typename TMap::hasher hash;
    for (auto _ : state)
    {
        size_t sum = 0;
        for (const TKey& key : lookups)
            sum += static_cast<size_t>(hash(key));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lookups.size()));
}

template<typename TMap, typename TSource>
void InsertBenchmark(benchmark::State& state, const std::vector<TSource>& present)
{
    using TKey = typename TMap::key_type;
    std::vector<TKey> keys =
        MakeKeys<TKey>(Workload(present, present, static_cast<size_t>(state.range(0)), false).first);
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
                std::printf("  %-20s %6zu elements: vs std::unordered_map %5.2fx, vs absl::flat_hash_map %5.2fx\n",
                            workload, size, stdTime / core, absl / core);
            }
        }
        for (const char* kind : {"int", "string"})
        {
            std::string suffix = std::string(kind) + "/core::hash_map/" + std::to_string(kSizes[0]);
            double hash = Time("Hash/" + suffix);
            double find = Time("Find/" + suffix);
            if (hash > 0 && find > 0)
                std::printf("  core::hash alone is %.0f%% of a core::hash_map find with %s keys (%zu elements)\n",
                            100.0 * hash / find, kind, kSizes[0]);
        }
    }

    static constexpr const char* kWorkloads[] = {"Hash/int",    "Find/int",    "FindMissing/int",    "Insert/int",
                                                 "Hash/string", "Find/string", "FindMissing/string", "Insert/string"};

private:
    double Time(const std::string& name) const
    {
        auto it = m_Times.find(name);
        return it == m_Times.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> m_Times;
};

template<typename TFunction>
void Register(const std::string& name, TFunction function, bool everySize = true)
{
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), function);
    for (size_t size : kSizes)
    {
        b->Arg(static_cast<int64_t>(size));
        if (!everySize)
            break;
    }
}

template<typename TCore, typename TStd, typename TAbsl, typename TSource>
void RegisterKind(const std::string& kind, const std::vector<TSource>& present, const std::vector<TSource>& absent)
{
    // The cost of a hash does not depend on the table: one size is enough.
    Register(
        "Hash/" + kind + "/core::hash_map", [&present](benchmark::State& s) { HashBenchmark<TCore>(s, present); },
        false);
    Register(
        "Hash/" + kind + "/std::unordered_map", [&present](benchmark::State& s) { HashBenchmark<TStd>(s, present); },
        false);
    Register(
        "Hash/" + kind + "/absl::flat_hash_map", [&present](benchmark::State& s) { HashBenchmark<TAbsl>(s, present); },
        false);
    for (bool missing : {false, true})
    {
        std::string workload = std::string(missing ? "FindMissing/" : "Find/") + kind + "/";
        Register(workload + "core::hash_map", [&present, &absent, missing](benchmark::State& s)
                 { FindBenchmark<TCore>(s, present, absent, missing); });
        Register(workload + "std::unordered_map", [&present, &absent, missing](benchmark::State& s)
                 { FindBenchmark<TStd>(s, present, absent, missing); });
        Register(workload + "absl::flat_hash_map", [&present, &absent, missing](benchmark::State& s)
                 { FindBenchmark<TAbsl>(s, present, absent, missing); });
    }
    std::string workload = "Insert/" + kind + "/";
    Register(workload + "core::hash_map", [&present](benchmark::State& s) { InsertBenchmark<TCore>(s, present); });
    Register(workload + "std::unordered_map", [&present](benchmark::State& s) { InsertBenchmark<TStd>(s, present); });
    Register(workload + "absl::flat_hash_map", [&present](benchmark::State& s) { InsertBenchmark<TAbsl>(s, present); });
}

void RegisterAll()
{
    const KeySets& k = Keys();
    RegisterKind<CoreIntMap, StdIntMap, AbslIntMap>("int", k.ints, k.missingInts);
    RegisterKind<CoreTextMap, StdTextMap, AbslTextMap>("string", k.texts, k.missingTexts);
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
