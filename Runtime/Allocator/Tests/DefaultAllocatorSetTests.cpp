#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/Argv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The allocator set the test program was started with: the default one, or the one of
// "-systemallocator" or "-debugallocator" (the CTest runs with those options use these too).
namespace
{
enum class AllocatorSet
{
    kDefault,
    kSystem,
    kDebug,
};

AllocatorSet CurrentSet()
{
    if (HasARGV("debugallocator"))
        return AllocatorSet::kDebug;
    if (HasARGV("systemallocator"))
        return AllocatorSet::kSystem;
    return AllocatorSet::kDefault;
}

std::vector<std::string> AllocatorNames()
{
    MemoryManager& manager = GetMemoryManager();
    std::vector<std::string> names;
    for (int i = 0; i < manager.GetAllocatorCount(); ++i)
        names.emplace_back(manager.GetAllocatorAt(i)->GetName());
    return names;
}

std::string ServedBy(const MemLabelId& label)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    return allocator ? allocator->GetName() : "";
}

std::string HeldBy(const void* p)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocatorContainingPtr(p);
    return allocator ? allocator->GetName() : "";
}

struct LabelCase
{
    MemLabelId label;
    const char* allocator;
};
} // namespace

TEST(DefaultAllocatorSet, AllocatorsInCreationOrder)
{
    if (CurrentSet() != AllocatorSet::kDefault)
        GTEST_SKIP() << "started with another allocator set";
    const std::vector<std::string> expected = {"ALLOC_TEMP_THREAD",
                                               "ALLOC_TEMP_JOB_1_FRAME",
                                               "ALLOC_TEMP_JOB_2_FRAMES",
                                               "ALLOC_TEMP_JOB_4_FRAMES",
                                               "ALLOC_TEMP_JOB_ASYNC",
                                               "ALLOC_DEFAULT",
                                               "ALLOC_GFX",
                                               "ALLOC_CACHEOBJECTS",
                                               "ALLOC_TYPETREE",
                                               "ALLOC_PROFILER",
                                               "ALLOC_PROFILER_EDITOR"};
    EXPECT_EQ(expected, AllocatorNames());
    ASSERT_NE(nullptr, GetMemoryManager().GetBucketAllocator());
    EXPECT_STREQ("ALLOC_BUCKET", GetMemoryManager().GetBucketAllocator()->GetName());
    EXPECT_STREQ("ALLOC_FALLBACK", GetMemoryManager().GetFallbackAllocator()->GetName());
}

TEST(DefaultAllocatorSet, LabelsAreServedByTheirAllocators)
{
    if (CurrentSet() != AllocatorSet::kDefault)
        GTEST_SKIP() << "started with another allocator set";
    const LabelCase cases[] = {
        {kMemTempAlloc, "ALLOC_TEMP_THREAD"},
        {kMemTempJobAlloc, "ALLOC_TEMP_JOB_4_FRAMES"},
        {kMemTempJob1Frame, "ALLOC_TEMP_JOB_1_FRAME"},
        {kMemTempJob2Frame, "ALLOC_TEMP_JOB_2_FRAMES"},
        {kMemTempJob4Frame, "ALLOC_TEMP_JOB_4_FRAMES"},
        {kMemTempBackgroundJobAlloc, "ALLOC_TEMP_JOB_ASYNC"},
        {kMemTempJobAsync, "ALLOC_TEMP_JOB_ASYNC"},
        {kMemDefault, "ALLOC_DEFAULT"},
        {kMemTempOverflow, "ALLOC_DEFAULT"},
        {kMemString, "ALLOC_DEFAULT"},
        {kMemThread, "ALLOC_DEFAULT_THREAD"},
        {kMemVertexData, "ALLOC_GFX"},
        {kMemTexture, "ALLOC_GFX"},
        {kMemGfxThread, "ALLOC_GFX_THREAD"},
        {kMemTextureCache, "ALLOC_CACHEOBJECTS"},
        {kMemSerialization, "ALLOC_CACHEOBJECTS"},
        {kMemFile, "ALLOC_CACHEOBJECTS"},
        {kMemTypeTree, "ALLOC_TYPETREE"},
        {kMemProfiler, "ALLOC_PROFILER"},
        {kMemMemoryProfiler, "ALLOC_PROFILER"},
        {kMemMemoryProfilerString, "ALLOC_PROFILER"},
        {kMemProfilerEditor, "ALLOC_PROFILER_EDITOR"},
        {kMemBootstrap, "ALLOC_FALLBACK"},
        {kMemBaseObject, "ALLOC_DEFAULT"},
    };
    for (const LabelCase& c : cases)
        EXPECT_EQ(c.allocator, ServedBy(c.label)) << GetMemLabelName(c.label.identifier);
}

TEST(DefaultAllocatorSet, ThreadLabelsAndFallbacks)
{
    if (CurrentSet() != AllocatorSet::kDefault)
        GTEST_SKIP() << "started with another allocator set";
    MemoryManager& manager = GetMemoryManager();
    const struct
    {
        MemLabelId label;
        int32_t threadLabel;
    } threadCases[] = {
        {kMemDefault, kMemThreadId},         {kMemString, kMemThreadId},     {kMemTexture, kMemGfxThreadId},
        {kMemGeometry, kMemGfxThreadId},     {kMemTypeTree, kMemTypeTreeId}, {kMemProfiler, kMemProfilerId},
        {kMemTempAlloc, kMemTempJobAllocId}, {kMemFile, kMemFileId},
    };
    for (const auto& c : threadCases)
        EXPECT_EQ(c.threadLabel, manager.GetCorrespondingThreadLabel(c.label).identifier)
            << GetMemLabelName(c.label.identifier);

    const struct
    {
        MemLabelId label;
        int32_t mainThread;
        int32_t otherThread;
    } fallbackCases[] = {
        {kMemTempAlloc, kMemTempJob1FrameId, kMemTempJobAsyncId},
        {kMemTempJobAlloc, kMemTempOverflowId, kMemTempOverflowId},
        {kMemTempJob1Frame, kMemTempOverflowId, kMemTempOverflowId},
        {kMemTempJobAsync, kMemTempOverflowId, kMemTempOverflowId},
        {kMemDefault, kMemInvalidLabelId, kMemInvalidLabelId},
        {kMemTempOverflow, kMemInvalidLabelId, kMemInvalidLabelId},
    };
    for (const auto& c : fallbackCases)
    {
        EXPECT_EQ(c.mainThread, manager.GetFallbackLabel(c.label).identifier) << GetMemLabelName(c.label.identifier);
        std::thread([&] { EXPECT_EQ(c.otherThread, manager.GetFallbackLabel(c.label).identifier); }).join();
    }
}

TEST(DefaultAllocatorSet, BlocksComeFromTheBucketOrTheirHeaps)
{
    if (CurrentSet() != AllocatorSet::kDefault)
        GTEST_SKIP() << "started with another allocator set";
    void* small = MORVO_MALLOC(kMemDefault, 24);
    void* large = MORVO_MALLOC(kMemDefault, 4096);
    void* texture = MORVO_MALLOC(kMemTexture, 4096);
    EXPECT_EQ("ALLOC_BUCKET", HeldBy(small));
    EXPECT_EQ("ALLOC_DEFAULT", HeldBy(large));
    EXPECT_EQ("ALLOC_GFX", HeldBy(texture));
    MORVO_FREE(kMemDefault, small);
    MORVO_FREE(kMemDefault, large);
    MORVO_FREE(kMemTexture, texture);
}

// The main thread has a temporary stack from start-up; a thread the memory manager never set
// up has none, so its temporary requests fall back to the asynchronous job label.
TEST(DefaultAllocatorSet, TemporaryRequestsUseTheStackOrFallBack)
{
    if (CurrentSet() != AllocatorSet::kDefault)
        GTEST_SKIP() << "started with another allocator set";
    MemoryManager& manager = GetMemoryManager();
    EXPECT_EQ(MemoryManager::kMainThreadTempAllocatorSize, manager.GetTempAllocatorSize());
    void* onStack = MORVO_MALLOC(kMemTempAlloc, 1000);
    EXPECT_EQ("ALLOC_TEMP_THREAD", HeldBy(onStack));
    MORVO_FREE(kMemTempAlloc, onStack);

    std::thread(
        [&]
        {
            EXPECT_EQ(0u, manager.GetTempAllocatorSize());
            void* fallen = MORVO_MALLOC(kMemTempAlloc, 1000);
            EXPECT_EQ("ALLOC_TEMP_JOB_ASYNC", HeldBy(fallen));
            MORVO_FREE(kMemTempAlloc, fallen);
        })
        .join();
}

// The main thread's stack, once full, hands requests to the first job allocator.
TEST(DefaultAllocatorSet, AFullMainThreadStackFallsBackToTheOneFrameJobAllocator)
{
    if (CurrentSet() != AllocatorSet::kDefault)
        GTEST_SKIP() << "started with another allocator set";
    constexpr size_t kChunk = 512 * 1024;
    std::vector<void*> held;
    void* fallen = nullptr;
    // The stack may grow past its first size; a bounded walk still reaches its end.
    for (int i = 0; i < 256 && fallen == nullptr; ++i)
    {
        void* p = MORVO_MALLOC(kMemTempAlloc, kChunk);
        if (HeldBy(p) == "ALLOC_TEMP_THREAD")
            held.push_back(p);
        else
            fallen = p;
    }
    ASSERT_NE(nullptr, fallen);
    EXPECT_GE(held.size() * kChunk, MemoryManager::kMainThreadTempAllocatorSize - kChunk);
    EXPECT_EQ("ALLOC_TEMP_JOB_1_FRAME", HeldBy(fallen));
    MORVO_FREE(kMemTempAlloc, fallen);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        MORVO_FREE(kMemTempAlloc, *it);
}

TEST(DefaultAllocatorSet, MemoryOverviewHasOneLinePerAllocatorStartingWithTheTemporaryStacks)
{
    if (CurrentSet() != AllocatorSet::kDefault)
        GTEST_SKIP() << "started with another allocator set";
    MemoryManager& manager = GetMemoryManager();
    char tooSmall[16];
    std::memset(tooSmall, 'x', sizeof(tooSmall));
    manager.WriteMemoryOverview(tooSmall, sizeof(tooSmall));
    EXPECT_EQ(std::string(sizeof(tooSmall), 'x'), std::string(tooSmall, sizeof(tooSmall)));

    std::vector<char> text(64 * 1024);
    manager.WriteMemoryOverview(text.data(), text.size());
    const std::string overview(text.data());
    EXPECT_EQ(0u, overview.rfind("Memory overview\n\n[ ALLOC_TEMP_THREAD ] used: ", 0)) << overview;
    int lines = 0;
    for (size_t at = overview.find("\n[ "); at != std::string::npos; at = overview.find("\n[ ", at + 1))
        ++lines;
    EXPECT_EQ(manager.GetAllocatorCount(), lines) << overview;
}

TEST(SystemAllocatorSet, MainLabelsUseTheProcessHeap)
{
    if (CurrentSet() != AllocatorSet::kSystem)
        GTEST_SKIP() << "runs only with -systemallocator";
    const std::vector<std::string> expected = {
        "ALLOC_TEMP_THREAD",    "ALLOC_TEMP_JOB_1_FRAME", "ALLOC_TEMP_JOB_2_FRAMES", "ALLOC_TEMP_JOB_4_FRAMES",
        "ALLOC_TEMP_JOB_ASYNC", "ALLOC_DEFAULT",          "ALLOC_GAMEOBJECT",        "ALLOC_GFX",
        "ALLOC_PROFILER"};
    EXPECT_EQ(expected, AllocatorNames());
    EXPECT_EQ(nullptr, GetMemoryManager().GetBucketAllocator());
    const LabelCase cases[] = {
        {kMemDefault, "ALLOC_DEFAULT"},    {kMemThread, "ALLOC_DEFAULT"},
        {kMemTypeTree, "ALLOC_DEFAULT"},   {kMemBaseObject, "ALLOC_GAMEOBJECT"},
        {kMemTexture, "ALLOC_GFX"},        {kMemGeometry, "ALLOC_GFX"},
        {kMemProfiler, "ALLOC_PROFILER"},  {kMemMemoryProfiler, "ALLOC_PROFILER"},
        {kMemBootstrap, "ALLOC_FALLBACK"}, {kMemTempAlloc, "ALLOC_TEMP_THREAD"},
    };
    for (const LabelCase& c : cases)
        EXPECT_EQ(c.allocator, ServedBy(c.label)) << GetMemLabelName(c.label.identifier);
    // Small blocks too: there is no bucket allocator in front.
    void* small = MORVO_MALLOC(kMemDefault, 24);
    EXPECT_EQ("ALLOC_DEFAULT", HeldBy(small));
    MORVO_FREE(kMemDefault, small);
}

TEST(DebugAllocatorSet, EveryBuiltInLabelUsesTheDebugAllocator)
{
    if (CurrentSet() != AllocatorSet::kDebug)
        GTEST_SKIP() << "runs only with -debugallocator";
    MemoryManager& manager = GetMemoryManager();
    ASSERT_GE(manager.GetAllocatorCount(), 2);
    EXPECT_STREQ("ALLOC_DEBUG", manager.GetAllocatorAt(0)->GetName());
    EXPECT_STREQ("ALLOC_TEMP_THREAD", manager.GetAllocatorAt(1)->GetName());
    for (int32_t id = 0; id < kMemLabelCount; ++id)
        EXPECT_EQ("ALLOC_DEBUG", ServedBy(MemLabelId(id))) << GetMemLabelName(id);
    // No thread gets a temporary stack: temporary requests fall back onto the debug allocator.
    EXPECT_EQ(0u, manager.GetTempAllocatorSize());
    void* temporary = MORVO_MALLOC(kMemTempAlloc, 100);
    void* regular = MORVO_MALLOC(kMemDefault, 100);
    EXPECT_EQ("ALLOC_DEBUG", HeldBy(temporary));
    EXPECT_EQ("ALLOC_DEBUG", HeldBy(regular));
    MORVO_FREE(kMemTempAlloc, temporary);
    MORVO_FREE(kMemDefault, regular);
}
