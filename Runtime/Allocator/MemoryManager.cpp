#include "Runtime/Allocator/MemoryManager.h"

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/DebugAllocator.h"
#include "Runtime/Allocator/DualThreadAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MorvoDefaultAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Profiler/ProfilerMarker.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/ThreadHooks.h"
#include "Runtime/Utilities/Argv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace
{
// The manager and its default allocators live here, not on any heap: allocation works from
// the first request of the process, and nothing carved from the area is ever freed.
constexpr size_t BootSize(size_t size, size_t count = 1)
{
    return ((size + 63) & ~size_t(63)) * count;
}
// Room for the largest set: the default one (the fallback heap, the temporary allocator, four
// job allocators, the bucket allocator, four pairs of heaps and two heaps of their own) or the
// system-allocator one (four process-heap allocators instead of the pairs and the bucket
// allocator), whichever is larger, or the debug one.
constexpr size_t kDefaultSetSize = BootSize(sizeof(BucketAllocator)) + BootSize(sizeof(DynamicHeapAllocator), 10) +
                                   BootSize(sizeof(DualThreadAllocator<DynamicHeapAllocator>), 4);
constexpr size_t kSystemSetSize = BootSize(sizeof(MorvoDefaultAllocator<LowLevelAllocator>), 4);
constexpr size_t kBootAreaSize = BootSize(sizeof(MemoryManager)) + BootSize(sizeof(DynamicHeapAllocator)) +
                                 BootSize(sizeof(TLSAllocator)) + BootSize(sizeof(DebugAllocator)) +
                                 BootSize(sizeof(ThreadsafeLinearAllocator), 4) +
                                 (kDefaultSetSize > kSystemSetSize ? kDefaultSetSize : kSystemSetSize);
alignas(64) unsigned char g_BootArea[kBootAreaSize];
std::atomic<size_t> g_BootAreaUsed{0};

void* CarveFromBootArea(size_t size, size_t alignment)
{
    size_t used = g_BootAreaUsed.load(std::memory_order_relaxed);
    size_t start;
    do
    {
        start = (used + alignment - 1) & ~(alignment - 1);
        if (start + size > kBootAreaSize)
        {
            // Nothing can be logged safely: the log may allocate.
            std::fputs("Memory manager boot area exhausted\n", stderr);
            std::abort();
        }
    } while (!g_BootAreaUsed.compare_exchange_weak(used, start + size, std::memory_order_relaxed));
    return g_BootArea + start;
}

template<typename T, typename... Args>
T* BootNew(Args&&... args)
{
    return new (CarveFromBootArea(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
}

// Published only once the fallback allocator exists, so any thread that finds it can allocate.
constinit std::atomic<MemoryManager*> g_MemoryManager{nullptr};
// The manager while its fallback allocator is constructed: that constructor registers itself
// with the manager on the creating thread, which holds the creation mutex.
MemoryManager* g_ManagerUnderConstruction = nullptr;

Mutex& GetCreationMutex()
{
    // Never destroyed: allocations may happen during static destruction.
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* mutex = new (storage) Mutex();
    return *mutex;
}

constexpr size_t kMiB = 1024 * 1024;

size_t NormalizeAlignment(size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    return ((alignment - 1) | 15) + 1;
}

// An alignment that wraps to 0 or does not fit the allocators' int is treated like an
// overflowing size.
bool IsRequestTooLarge(size_t size, size_t alignment)
{
    return alignment == 0 || alignment > 0x40000000 || ~size < alignment + 65536;
}

// Size 0 becomes one byte and the alignment is normalised; false, after the overflow report,
// for a request that no allocator could serve.
[[gnu::always_inline]] inline bool NormalizeRequest(size_t& size, size_t& align, uint32_t options)
{
    if (size == 0)
        size = 1;
    align = NormalizeAlignment(align);
    if (IsRequestTooLarge(size, align)) [[unlikely]]
    {
        ReportMemoryAllocationOverflow(options);
        return false;
    }
    return true;
}

// Regular-label requests are counted in flight for the allocation lock while inside.
class GateScope
{
public:
    explicit GateScope(BaseAllocator* allocator) : m_Thread(AllocationThreadState::Get())
    {
        MemoryManager::MemoryLock::EnterGate(m_Thread, allocator);
    }
    ~GateScope() { MemoryManager::MemoryLock::LeaveGate(m_Thread); }
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;

private:
    AllocationThreadState& m_Thread;
};

// A profiler sample around the work of one request. The memory profiler's own labels are left
// out: their requests are the profiler's bookkeeping.
class NativeMemorySample
{
public:
    NativeMemorySample(const profiling::Marker& marker, const MemLabelId& label)
        : m_Marker(label.identifier != kMemProfilerId && label.identifier != kMemMemoryProfilerId ? &marker : nullptr)
    {
        if (m_Marker != nullptr)
            profiler_begin(m_Marker);
    }
    explicit NativeMemorySample(const profiling::Marker& marker) : m_Marker(&marker) { profiler_begin(m_Marker); }
    ~NativeMemorySample()
    {
        if (m_Marker != nullptr)
            profiler_end(m_Marker);
    }
    NativeMemorySample(const NativeMemorySample&) = delete;
    NativeMemorySample& operator=(const NativeMemorySample&) = delete;

private:
    const profiling::Marker* m_Marker;
};

constexpr uint16_t kProfilerCategoryNativeMem = 23;
constexpr uint16_t kProfilerCategoryInternal = 24;
constexpr uint16_t kMarkerFlagSlowPath = 16;
profiling::Marker gNativeAllocMarker(kProfilerCategoryNativeMem, "Native.Alloc");
profiling::Marker gNativeReallocMarker(kProfilerCategoryNativeMem, "Native.Realloc");
profiling::Marker gNativeDeallocMarker(kProfilerCategoryNativeMem, "Native.Dealloc");
profiling::Marker gNativeDeallocSlowMarker(kProfilerCategoryNativeMem, "Native.DeallocSlow", kMarkerFlagSlowPath);
profiling::Marker gFallbackAllocationMarker(kProfilerCategoryInternal, "MemoryManager.FallbackAllocation");
profiling::Marker gFallbackDeallocationMarker(kProfilerCategoryInternal, "MemoryManager.FallbackDeallocation");

BaseAllocator* CreateFallbackAllocator(MemoryManager::VirtualAllocator& virtualAllocator)
{
    return BootNew<DynamicHeapAllocator>(1 * kMiB, true, nullptr, &virtualAllocator, "ALLOC_FALLBACK", false);
}
} // namespace

constinit std::atomic<TLSAllocator*> memory_internal::g_TemporaryAllocatorRoute{nullptr};

void ReportMemoryAllocationOverflow(uint32_t options)
{
    if (options & kAllocateOptionReturnNullIfOutOfMemory)
        WarningString("Overflow in memory allocator.");
    else
        FatalErrorString("Overflow in memory allocator.");
}

MemoryManager* CreateMemoryManager()
{
    Mutex::AutoLock lock(GetCreationMutex());
    if (MemoryManager* manager = g_MemoryManager.load(std::memory_order_acquire))
        return manager;
    if (g_ManagerUnderConstruction != nullptr)
        return g_ManagerUnderConstruction;
    MemoryManager* manager = BootNew<MemoryManager>();
    manager->m_PerThreadStatistics = true;
    g_ManagerUnderConstruction = manager;
    manager->InstallFallbackAllocator(CreateFallbackAllocator(manager->m_VirtualAllocator));
    // Release: a thread that loads the pointer sees the constructed manager and fallback.
    g_MemoryManager.store(manager, std::memory_order_release);
    g_ManagerUnderConstruction = nullptr;
    return manager;
}

MemoryManager& GetMemoryManager()
{
    MemoryManager* manager = g_MemoryManager.load(std::memory_order_acquire);
    if (manager == nullptr) [[unlikely]]
        manager = CreateMemoryManager();
    return *manager;
}

MemoryManager* GetMemoryManagerPtr()
{
    MemoryManager* manager = g_MemoryManager.load(std::memory_order_acquire);
    return manager ? manager : g_ManagerUnderConstruction;
}

MemoryManager::MemoryManager()
    : m_NumAllocators(0), m_LogAllocations(false), m_PerThreadStatistics(false), m_StartUpDone(false),
      m_IsInitialized(false), m_IsDebugAllocatorActive(false), m_TempAllocator(nullptr), m_TemporaryRoute(nullptr),
      m_BucketAllocator(nullptr), m_FallbackAllocator(nullptr), m_FirstFreeCustomAllocator(0), m_NumCustomAllocators(0),
      m_LogThreshold(0), m_LogTempAllocations(false)
{
    for (int i = 0; i < kMaxAllocators; ++i)
    {
        m_Allocators[i] = nullptr;
        m_MainThreadAllocators[i] = nullptr;
        m_ThreadAllocators[i] = nullptr;
    }
    for (BucketRouteEntry& entry : m_BucketRoutes)
        entry = {nullptr, kBucketRouteNone};
    for (int i = 0; i < kMaxCustomAllocators; ++i)
    {
        m_CustomAllocators[i] = static_cast<uintptr_t>(i + 1);
        m_CustomFallbackLabels[i] = kNoLabel;
    }
    for (int i = 0; i < kMemLabelCount; ++i)
    {
        LabelInfo& info = m_LabelInfo[i];
        info.allocator.store(nullptr, std::memory_order_relaxed);
        info.correspondingThreadLabel = kNoLabel;
        info.mainThreadFallbackLabel = kNoLabel;
        info.otherThreadFallbackLabel = kNoLabel;
        info.bucketRoute = kBucketRouteNone;
        m_LabelStatistics[i].allocatedBytes.store(0, std::memory_order_relaxed);
        m_LabelStatistics[i].allocationCount.store(0, std::memory_order_relaxed);
    }
    RegisterConsoleLogCallbacks();
}

void MemoryManager::InstallFallbackAllocator(BaseAllocator* fallback)
{
    m_FallbackAllocator = fallback;
    PointAllLabelsAt(fallback);
}

void MemoryManager::PointAllLabelsAt(BaseAllocator* allocator)
{
    for (int i = 0; i < kMemLabelCount; ++i)
        SetAllocatorForLabel(i, allocator);
}

void MemoryManager::AddBucketRoute(BaseAllocator* allocator, BucketRoute route)
{
    for (BucketRouteEntry& entry : m_BucketRoutes)
    {
        if (entry.allocator == nullptr || entry.allocator == allocator)
        {
            entry = {allocator, route};
            return;
        }
    }
}

MemoryManager::BucketRoute MemoryManager::GetBucketRoute(const BaseAllocator* allocator) const
{
    if (m_BucketAllocator == nullptr)
        return kBucketRouteNone;
    for (const BucketRouteEntry& entry : m_BucketRoutes)
    {
        if (entry.allocator == allocator)
            return entry.route;
    }
    return kBucketRouteNone;
}

int MemoryManager::AddAllocator(BaseAllocator* allocator, BaseAllocator* mainThreadHeap, BaseAllocator* otherThreadHeap)
{
    if (m_NumAllocators >= kMaxAllocators)
    {
        ErrorStringMsg("The memory manager keeps at most %d allocators; \"%s\" is not added.", kMaxAllocators,
                       allocator ? allocator->GetName() : "");
        return -1;
    }
    const int index = m_NumAllocators++;
    m_Allocators[index] = allocator;
    m_MainThreadAllocators[index] = mainThreadHeap;
    m_ThreadAllocators[index] = otherThreadHeap;
    return index;
}

void MemoryManager::SetAllocatorForLabel(int32_t identifier, BaseAllocator* allocator)
{
    if (identifier < 0 || identifier >= kMemLabelCount || allocator == nullptr)
        return;
    m_LabelInfo[identifier].allocator.store(allocator, std::memory_order_relaxed);
    m_LabelInfo[identifier].bucketRoute = GetBucketRoute(allocator);
}

void MemoryManager::SetFallbackLabels(int32_t identifier, int32_t mainThreadFallback, int32_t otherThreadFallback)
{
    if (identifier < 0 || identifier >= kMemLabelCount)
        return;
    m_LabelInfo[identifier].mainThreadFallbackLabel = mainThreadFallback;
    m_LabelInfo[identifier].otherThreadFallbackLabel = otherThreadFallback;
}

void MemoryManager::InitializeMemory()
{
    if (HasARGV("debugallocator"))
    {
        DebugAllocator* debug = BootNew<DebugAllocator>("ALLOC_DEBUG");
        // Mode from the first character of the option's value: '0' no guard, '1' read-only
        // guard, anything else (no value included) an inaccessible guard page.
        int32_t mode = DebugAllocator::kModeNoAccessGuard;
        {
            const core::string value = GetFirstValueForARGV("debugallocator");
            if (!value.empty() && value[0] == '0')
                mode = DebugAllocator::kModeNoGuard;
            else if (!value.empty() && value[0] == '1')
                mode = DebugAllocator::kModeReadOnlyGuard;
        }
        debug->SetMode(mode);
        AddAllocator(debug);
        PointAllLabelsAt(debug);
        m_IsDebugAllocatorActive = true;
    }

    m_TempAllocator = BootNew<TLSAllocator>(&m_VirtualAllocator, "ALLOC_TEMP_THREAD");
    AddAllocator(m_TempAllocator);

    if (!m_IsDebugAllocatorActive)
        InitializeDefaultAllocators();

    SetAllocatorForLabel(kMemTempAllocId, m_TempAllocator);
    m_LabelInfo[kMemTempAllocId].correspondingThreadLabel = kMemTempJobAllocId;
    SetFallbackLabels(kMemTempAllocId, kMemTempJob1FrameId, kMemTempJobAsyncId);

    m_StartUpDone = true;
    m_IsInitialized = true;
    UpdateTemporaryAllocatorRoute();
    MemoryProfiler::Get().MemoryManagerReady();
}

void MemoryManager::UpdateTemporaryAllocatorRoute()
{
    // The entry points always reach the process-wide manager; managers made for tests keep out.
    // The debug allocator serves temporary requests itself (no thread gets a stack), and logged
    // temporary allocations must reach the log callbacks.
    const bool direct = m_IsInitialized && !m_IsDebugAllocatorActive && m_TempAllocator != nullptr &&
                        !(m_LogAllocations && m_LogTempAllocations);
    TLSAllocator* route = direct ? m_TempAllocator : nullptr;
    // Release: a thread that loads the pointer sees the allocator constructed.
    m_TemporaryRoute.store(route, std::memory_order_release);
    // The entry points always reach the process-wide manager; managers made for tests keep out.
    if (g_MemoryManager.load(std::memory_order_relaxed) == this)
        memory_internal::g_TemporaryAllocatorRoute.store(route, std::memory_order_release);
}

void MemoryManager::InitializeDefaultAllocators()
{
    const bool systemAllocator = HasARGV("systemallocator");

    // The job temporary allocators: 1 MiB blocks, at most 64 of them.
    struct TempJobAllocator
    {
        const char* name;
        int32_t frameLifetime;
        bool warnAboutOldAllocations;
    };
    static const TempJobAllocator kTempJobAllocators[] = {
        {"ALLOC_TEMP_JOB_1_FRAME", 1, true},
        {"ALLOC_TEMP_JOB_2_FRAMES", 2, true},
        {"ALLOC_TEMP_JOB_4_FRAMES", 4, true},
        {"ALLOC_TEMP_JOB_ASYNC", 15, false},
    };
    BaseAllocator* tempJob[4];
    for (int i = 0; i < 4; ++i)
    {
        const TempJobAllocator& job = kTempJobAllocators[i];
        tempJob[i] = BootNew<ThreadsafeLinearAllocator>(job.name, static_cast<int32_t>(kMiB), 64, job.frameLifetime,
                                                        job.warnAboutOldAllocations, &m_VirtualAllocator);
        AddAllocator(tempJob[i]);
    }

    BaseAllocator* defaultAllocator = nullptr;
    BaseAllocator* defaultThreadHeap = nullptr;
    if (!systemAllocator)
    {
        m_BucketAllocator =
            BootNew<BucketAllocator>("ALLOC_BUCKET", 16, 8, 32 * static_cast<int>(kMiB), 4, &m_VirtualAllocator);
        DualHeap heap = AddDualThreadAllocator("ALLOC_DEFAULT", "ALLOC_DEFAULT_MAIN", 16 * kMiB, "ALLOC_DEFAULT_THREAD",
                                               1 * kMiB, false, false);
        defaultAllocator = heap.pair;
        defaultThreadHeap = heap.otherThread;
    }
    else
    {
        defaultAllocator = BootNew<MorvoDefaultAllocator<LowLevelAllocator>>("ALLOC_DEFAULT");
        AddAllocator(defaultAllocator);
    }

    PointAllLabelsAt(defaultAllocator);
    SetAllocatorForLabel(kMemTempJob1FrameId, tempJob[0]);
    SetAllocatorForLabel(kMemTempJob2FrameId, tempJob[1]);
    SetAllocatorForLabel(kMemTempJob4FrameId, tempJob[2]);
    SetAllocatorForLabel(kMemTempJobAsyncId, tempJob[3]);
    SetAllocatorForLabel(kMemTempJobAllocId, tempJob[2]);
    SetAllocatorForLabel(kMemTempBackgroundJobAllocId, tempJob[3]);
    for (int32_t id : {kMemTempJobAllocId, kMemTempJob1FrameId, kMemTempJob2FrameId, kMemTempJob4FrameId,
                       kMemTempBackgroundJobAllocId, kMemTempJobAsyncId})
        SetFallbackLabels(id, kMemTempOverflowId, kMemTempOverflowId);

    static const int32_t kGfxLabels[] = {kMemDynamicGeometryId, kMemVertexDataId,      kMemImmediateGeometryId,
                                         kMemGeometryId,        kMemBatchedGeometryId, kMemTextureId};
    static const int32_t kProfilerLabels[] = {kMemProfilerId, kMemMemoryProfilerId, kMemMemoryProfilerStringId};
    if (!systemAllocator)
    {
        SetAllocatorForLabel(kMemThreadId, defaultThreadHeap);

        DualHeap gfx =
            AddDualThreadAllocator("ALLOC_GFX", "ALLOC_GFX_MAIN", 16 * kMiB, "ALLOC_GFX_THREAD", 1 * kMiB, true, false);
        for (int32_t id : kGfxLabels)
        {
            SetAllocatorForLabel(id, gfx.pair);
            m_LabelInfo[id].correspondingThreadLabel = kMemGfxThreadId;
        }
        SetAllocatorForLabel(kMemGfxThreadId, gfx.otherThread);

        DualHeap cacheObjects = AddDualThreadAllocator("ALLOC_CACHEOBJECTS", "ALLOC_CACHEOBJECTS_MAIN", 8 * kMiB,
                                                       "ALLOC_CACHEOBJECTS_THREAD", 2 * kMiB, false, false);
        for (int32_t id : {kMemTextureCacheId, kMemSerializationId, kMemFileId})
            SetAllocatorForLabel(id, cacheObjects.pair);

        DualHeap typeTree = AddDualThreadAllocator("ALLOC_TYPETREE", "ALLOC_TYPETREE_MAIN", 16 * kMiB,
                                                   "ALLOC_TYPETREE_THREAD", 1 * kMiB, false, true);
        SetAllocatorForLabel(kMemTypeTreeId, typeTree.pair);

        BaseAllocator* profiler = BootNew<DynamicHeapAllocator>(16 * kMiB, true, m_BucketAllocator, &m_VirtualAllocator,
                                                                "ALLOC_PROFILER", false);
        AddAllocator(profiler);
        AddBucketRoute(profiler, kBucketRouteUnvalidated);
        for (int32_t id : kProfilerLabels)
            SetAllocatorForLabel(id, profiler);

        BaseAllocator* profilerEditor = BootNew<DynamicHeapAllocator>(
            1 * kMiB, true, m_BucketAllocator, &m_VirtualAllocator, "ALLOC_PROFILER_EDITOR", true);
        AddAllocator(profilerEditor);
        AddBucketRoute(profilerEditor, kBucketRouteUnvalidated);
        SetAllocatorForLabel(kMemProfilerEditorId, profilerEditor);

        // Off the main thread, the labels still on the default pair use the thread heap's label.
        for (int32_t id = 0; id < kMemLabelCount; ++id)
        {
            if (m_LabelInfo[id].allocator.load(std::memory_order_relaxed) == defaultAllocator)
                m_LabelInfo[id].correspondingThreadLabel = kMemThreadId;
        }
    }
    else
    {
        BaseAllocator* gameObject = BootNew<MorvoDefaultAllocator<LowLevelAllocator>>("ALLOC_GAMEOBJECT");
        AddAllocator(gameObject);
        SetAllocatorForLabel(kMemBaseObjectId, gameObject);
        BaseAllocator* gfx = BootNew<MorvoDefaultAllocator<LowLevelAllocator>>("ALLOC_GFX");
        AddAllocator(gfx);
        for (int32_t id : kGfxLabels)
            SetAllocatorForLabel(id, gfx);
        BaseAllocator* profiler = BootNew<MorvoDefaultAllocator<LowLevelAllocator>>("ALLOC_PROFILER");
        AddAllocator(profiler);
        for (int32_t id : kProfilerLabels)
            SetAllocatorForLabel(id, profiler);
    }

    for (int32_t id = kMemRegularLabelsId; id < kMemLabelCount; ++id)
    {
        if (GetFallbackIdentifier(id) != kNoLabel)
            FatalErrorString("Only Temp Allocators can have fallback labels");
    }
    SetAllocatorForLabel(kMemBootstrapId, m_FallbackAllocator);
}

MemoryManager::DualHeap MemoryManager::AddDualThreadAllocator(const char* name, const char* mainName,
                                                              size_t mainPoolSize, const char* threadName,
                                                              size_t threadPoolSize, bool threadHeapUsesBuckets,
                                                              bool checkReleased)
{
    // The heaps get their layer below from the pair, which records itself as the owner of
    // every block they reserve.
    DynamicHeapAllocator* mainHeap =
        BootNew<DynamicHeapAllocator>(mainPoolSize, false, nullptr, nullptr, mainName, checkReleased);
    DynamicHeapAllocator* threadHeap = BootNew<DynamicHeapAllocator>(
        threadPoolSize, true, threadHeapUsesBuckets ? m_BucketAllocator : nullptr, nullptr, threadName, checkReleased);
    auto* pair = BootNew<DualThreadAllocator<DynamicHeapAllocator>>(name, m_BucketAllocator, mainHeap, threadHeap,
                                                                    &m_VirtualAllocator);
    AddAllocator(pair, mainHeap, threadHeap);
    AddBucketRoute(pair, kBucketRouteValidated);
    if (threadHeapUsesBuckets)
        AddBucketRoute(threadHeap, kBucketRouteUnvalidated);
    return {pair, mainHeap, threadHeap};
}

// ---------------------------------------------------------------------------------------------
// Routing

BaseAllocator* MemoryManager::GetCustomAllocator(int32_t identifier)
{
    if (identifier < kMemFirstCustomLabel || identifier >= kMemFirstCustomLabel + kMaxCustomAllocators)
        return nullptr;
    Mutex::AutoLock lock(m_CustomLock);
    const uintptr_t value = m_CustomAllocators[identifier - kMemFirstCustomLabel];
    return value <= static_cast<uintptr_t>(kMaxCustomAllocators) ? nullptr : reinterpret_cast<BaseAllocator*>(value);
}

BaseAllocator* MemoryManager::GetTemporaryAllocatorFor(const MemLabelId& label)
{
    if (label.identifier == kMemTempAllocId && m_TempAllocator != nullptr)
        return m_TempAllocator;
    return GetAllocator(label);
}

BaseAllocator* MemoryManager::GetAllocatorContainingPtr(const void* ptr)
{
    if (ptr == nullptr)
        return nullptr;
    const uint32_t identifier = BlockInfo::GetAllocatorIdentifier(m_VirtualAllocator.GetBlockInfoFromPointer(ptr));
    if (identifier != 0)
    {
        if (BaseAllocator* allocator = m_VirtualAllocator.GetAllocatorFromIdentifier(identifier))
            return allocator;
    }
    for (int i = 0; i < m_NumAllocators; ++i)
    {
        BaseAllocator* allocator = m_Allocators[i];
        if (allocator != nullptr && allocator->ServesCurrentThread() && allocator->Contains(ptr))
            return allocator;
    }
    if (m_FallbackAllocator != nullptr && m_FallbackAllocator->Contains(ptr))
        return m_FallbackAllocator;
    {
        Mutex::AutoLock lock(m_CustomLock);
        for (int i = 0; i < kMaxCustomAllocators; ++i)
        {
            const uintptr_t value = m_CustomAllocators[i];
            if (value > static_cast<uintptr_t>(kMaxCustomAllocators) &&
                reinterpret_cast<BaseAllocator*>(value)->Contains(ptr))
                return reinterpret_cast<BaseAllocator*>(value);
        }
    }
    if (m_TempAllocator != nullptr && m_TempAllocator->Contains(ptr))
        return m_TempAllocator;
    return nullptr;
}

size_t MemoryManager::GetRequestedPointerSize(const void* ptr, const MemLabelId& label)
{
    if (ptr == nullptr)
        return 0;
    const uint32_t identifier = BlockInfo::GetAllocatorIdentifier(m_VirtualAllocator.GetBlockInfoFromPointer(ptr));
    if (BaseAllocator* allocator = m_VirtualAllocator.GetAllocatorFromIdentifier(identifier))
        return allocator->GetPtrSize(ptr);
    if (IsTempLabel(label))
    {
        BaseAllocator* candidates[] = {m_TempAllocator, GetAllocator(kMemTempJobAlloc), GetAllocator(kMemTempOverflow)};
        for (BaseAllocator* allocator : candidates)
        {
            if (allocator != nullptr && allocator->Contains(ptr))
                return allocator->GetPtrSize(ptr);
        }
    }
    BaseAllocator* allocator = GetAllocatorContainingPtr(ptr);
    return allocator ? allocator->GetPtrSize(ptr) : 0;
}

const char* MemoryManager::GetLabelName(const MemLabelId& label)
{
    return GetMemLabelName(label.identifier);
}

int32_t MemoryManager::GetFallbackIdentifier(int32_t identifier)
{
    if (identifier >= 0 && identifier < kMemLabelCount)
    {
        const LabelInfo& info = m_LabelInfo[identifier];
        return CurrentThreadIsMainThread() ? info.mainThreadFallbackLabel : info.otherThreadFallbackLabel;
    }
    if (identifier >= kMemFirstCustomLabel && identifier < kMemFirstCustomLabel + kMaxCustomAllocators)
    {
        Mutex::AutoLock lock(m_CustomLock);
        return m_CustomFallbackLabels[identifier - kMemFirstCustomLabel];
    }
    return kNoLabel;
}

MemLabelId MemoryManager::GetFallbackLabel(const MemLabelId& label)
{
    return MemLabelId(AllocationRootWithSalt::kNoRoot, GetFallbackIdentifier(label.identifier));
}

void MemoryManager::SetFallbackLabel(const MemLabelId& label, const MemLabelId& mainThreadFallback,
                                     const MemLabelId& otherThreadFallback)
{
    const int32_t identifier = label.identifier;
    if (identifier >= 0 && identifier < kMemLabelCount)
    {
        SetFallbackLabels(identifier, mainThreadFallback.identifier, otherThreadFallback.identifier);
        return;
    }
    if (identifier < kMemFirstCustomLabel || identifier >= kMemFirstCustomLabel + kMaxCustomAllocators)
        return;
    if (mainThreadFallback.identifier != otherThreadFallback.identifier)
        AssertString("Custom allocators doesn't support thread specific fallback labels. Using toLabel");
    Mutex::AutoLock lock(m_CustomLock);
    m_CustomFallbackLabels[identifier - kMemFirstCustomLabel] = mainThreadFallback.identifier;
}

MemLabelId MemoryManager::GetCorrespondingThreadLabel(const MemLabelId& label) const
{
    const int32_t identifier = label.identifier;
    if (identifier < 0 || identifier >= kMemLabelCount)
        return label;
    const int32_t threadLabel = m_LabelInfo[identifier].correspondingThreadLabel;
    if (threadLabel == kNoLabel)
        return label;
    return MemLabelId(label.root, threadLabel);
}

// The bookkeeping of every request is inline: it is a handful of stores once logging and the
// memory profiler are off, less than the calls would cost.
[[gnu::always_inline]] inline void MemoryManager::AddToLabelStatistics(int32_t identifier, int64_t bytes, int64_t count)
{
    if (m_PerThreadStatistics) [[likely]]
    {
        AllocationThreadState::Get().AddToLabel(identifier, bytes, count);
        return;
    }
    LabelStatistics& statistics = m_LabelStatistics[identifier];
    statistics.allocatedBytes.fetch_add(bytes, std::memory_order_relaxed);
    statistics.allocationCount.fetch_add(count, std::memory_order_relaxed);
}

[[gnu::always_inline]] inline void MemoryManager::RegisterAllocation(void* ptr, BaseAllocator* allocator, size_t,
                                                                     size_t align, const MemLabelId& label,
                                                                     const char* operation, const char* file, int line)
{
    if (ptr == nullptr || IsTempLabel(label))
        return;
    const size_t size = allocator->GetRequestedPtrSize(ptr);
    if (label.identifier < kMemLabelCount)
        AddToLabelStatistics(label.identifier, static_cast<int64_t>(size), 1);
    MemoryProfiler& profiler = MemoryProfiler::Get();
    if (profiler.HasRoots()) [[unlikely]]
        profiler.RegisterAllocation(ptr, allocator, label, file, line, size);
    else if (AllocationRootWithSalt* slot = allocator->GetOwnerSlot(ptr))
    {
        // Without roots every block belongs to no owner. The slot is still written, so that
        // it reads so once roots exist (the heap leaves the slot as it finds it).
        *slot = AllocationRootWithSalt::kNoRoot;
    }
    if (m_LogAllocations || allocator->GetLogAllocations()) [[unlikely]]
        LogAllocation(ptr, allocator, size, static_cast<int64_t>(align), label, operation, file, line);
}

[[gnu::always_inline]] inline void MemoryManager::UnregisterAllocation(void* ptr, BaseAllocator* allocator, size_t size,
                                                                       const MemLabelId& label, const char* operation,
                                                                       const char* file, int line)
{
    if (ptr == nullptr || IsTempLabel(label))
        return;
    // Without roots no block can be a root's own block: there is nothing to release.
    MemoryProfiler& profiler = MemoryProfiler::Get();
    if (profiler.HasRoots()) [[unlikely]]
        profiler.UnregisterAllocation(ptr, allocator, size, label);
    if (label.identifier < kMemLabelCount)
        AddToLabelStatistics(label.identifier, -static_cast<int64_t>(size), -1);
    if (m_LogAllocations || allocator->GetLogAllocations()) [[unlikely]]
        LogDeallocation(ptr, allocator, size, label, operation, file, line);
}

// TempAlloc takes a road of its own before any of the work of the other labels. Both roads are
// tail calls that need no saved registers, so the other labels pay one test for it.
void* MemoryManager::Allocate(size_t size, size_t align, const MemLabelId& label, uint32_t options, const char* file,
                              int line)
{
    if (label.identifier == kMemTempAllocId) [[unlikely]]
        return AllocateTemporary(size, align, label, options, file, line);
    return AllocateByLabel(size, align, label, options, file, line);
}

[[gnu::always_inline]] inline BaseAllocator*
MemoryManager::GetRegularAllocator(int32_t identifier, const MemLabelId& label, BucketRoute& route)
{
    if (static_cast<uint32_t>(identifier) < static_cast<uint32_t>(kMemLabelCount) && !m_IsDebugAllocatorActive)
        [[likely]]
    {
        const LabelInfo& info = m_LabelInfo[identifier];
        route = info.bucketRoute;
        return info.allocator.load(std::memory_order_relaxed);
    }
    route = kBucketRouteNone;
    return GetAllocator(label);
}

// The common request, a regular label on an initialised manager, stays in this function; the
// rest is in functions of their own, so that this one stays small enough to need few saved
// registers.
void* MemoryManager::AllocateByLabel(size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                     const char* file, int line)
{
    if (!NormalizeRequest(size, align, options)) [[unlikely]]
        return nullptr;
    // Copied: the label is a reference, and the calls below could change what it refers to.
    const int32_t identifier = label.identifier;
    if (!m_IsInitialized || identifier < kMemTempLabelCount) [[unlikely]]
        return AllocateOutsideRegularPath(size, align, label, options, file, line);

    BucketRoute route;
    BaseAllocator* allocator = GetRegularAllocator(identifier, label, route);
    AllocationThreadState& thread = AllocationThreadState::Get();
    MemoryLock::EnterGate(thread, allocator);
    NativeMemorySample sample(gNativeAllocMarker, label);
    CheckDisallowedRegularAllocation(label);
    void* ptr = nullptr;
    size_t requested = 0;
    AllocationRootWithSalt* ownerSlot = nullptr;
    // The bucket allocator first, as the label's allocator would ask it (see BucketRoute).
    if (route != kBucketRouteNone && m_BucketAllocator->CanAllocate(size, static_cast<int>(align)))
    {
        ptr = m_BucketAllocator->AllocateSmall(size, static_cast<int>(align));
        if (ptr != nullptr)
        {
            AllocationHeader* header = AllocationHeader::GetHeader(ptr);
            requested = header->GetRequestedSize();
            ownerSlot = header->GetOwnerSlot();
        }
    }
    if (ptr == nullptr && allocator != nullptr)
    {
        ptr = allocator->Allocate(size, static_cast<int>(align));
        if (ptr != nullptr)
        {
            requested = allocator->GetRequestedPtrSize(ptr);
            ownerSlot = allocator->GetOwnerSlot(ptr);
        }
    }
    if (ptr != nullptr) [[likely]]
    {
        // RegisterAllocation for a regular label, with the thread's record at hand.
        if (identifier < kMemLabelCount)
        {
            if (m_PerThreadStatistics) [[likely]]
                thread.AddToLabel(identifier, static_cast<int64_t>(requested), 1);
            else
                AddToLabelStatistics(identifier, static_cast<int64_t>(requested), 1);
        }
        MemoryProfiler& profiler = MemoryProfiler::Get();
        if (profiler.HasRoots()) [[unlikely]]
            profiler.RegisterAllocation(ptr, allocator, label, file, line, requested);
        else if (ownerSlot != nullptr)
            *ownerSlot = AllocationRootWithSalt::kNoRoot; // see RegisterAllocation
        if (m_LogAllocations || allocator->GetLogAllocations()) [[unlikely]]
            LogAllocation(ptr, allocator, requested, static_cast<int64_t>(align), label, "Allocate", file, line);
    }
    else
    {
        ptr = AllocateAfterFailure(size, align, label, options, file, line);
    }
    MemoryLock::LeaveGate(thread);
    return ptr;
}

// The calling thread's temporary stack serves TempAlloc as the rest of the road would (see
// UpdateTemporaryAllocatorRoute); whatever it does not take goes that road from its start.
void* MemoryManager::AllocateTemporary(size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                       const char* file, int line)
{
    TLSAllocator* temporary = m_TemporaryRoute.load(std::memory_order_acquire);
    if (void* ptr = memory_internal::AllocateFromTemporaryStack(temporary, size, align)) [[likely]]
        return ptr;
    if (!NormalizeRequest(size, align, options)) [[unlikely]]
        return nullptr;
    return AllocateOutsideRegularPath(size, align, label, options, file, line);
}

// Before start-up, and for temporary labels.
void* MemoryManager::AllocateOutsideRegularPath(size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                                const char* file, int line)
{
    if (!m_IsInitialized)
    {
        BaseAllocator* fallback = m_FallbackAllocator;
        if (fallback == nullptr)
            return nullptr;
        void* ptr = fallback->Allocate(size, static_cast<int>(align));
        RegisterAllocation(ptr, fallback, size, align, label, "Allocate", file, line);
        return ptr;
    }

    void* ptr;
    if (label.identifier == kMemTempAllocId && m_TempAllocator != nullptr) [[likely]]
    {
        // Through the TLSAllocator itself (the class is final): its fast path in place, no
        // virtual call.
        ptr = m_TempAllocator->Allocate(size, static_cast<int>(align));
    }
    else
    {
        BaseAllocator* allocator = GetAllocator(label);
        ptr = allocator ? allocator->Allocate(size, static_cast<int>(align)) : nullptr;
    }
    if (ptr != nullptr) [[likely]]
    {
        if (m_LogAllocations && m_LogTempAllocations) [[unlikely]]
            LogTemporaryAllocation(ptr, size, align, label, "Allocate", file, line);
        return ptr;
    }
    const MemLabelId fallback = GetFallbackLabel(label);
    if (m_TempAllocator != nullptr && m_TempAllocator->ServesCurrentThread())
    {
        NativeMemorySample sample(gFallbackAllocationMarker);
        return Allocate(size, align, fallback, options, file, line);
    }
    return Allocate(size, align, fallback, options, file, line);
}

// A regular label's allocator had no block: its fallback label, null, or the out-of-memory
// report. Runs inside the caller's gate.
void* MemoryManager::AllocateAfterFailure(size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                          const char* file, int line)
{
    const MemLabelId fallback = GetFallbackLabel(label);
    if (fallback.identifier != kNoLabel)
    {
        NativeMemorySample sample(gFallbackAllocationMarker);
        return Allocate(size, align, fallback, options, file, line);
    }
    if (options & kAllocateOptionReturnNullIfOutOfMemory)
        return nullptr;
    ReportOutOfMemory(size, align, label, file, line);
    return nullptr;
}

// As Allocate: TempAlloc first, both roads tail calls.
void MemoryManager::Deallocate(void* ptr, const MemLabelId& label, const char* file, int line)
{
    if (label.identifier == kMemTempAllocId) [[unlikely]]
        return DeallocateTemporary(ptr, label, file, line);
    return DeallocateByLabel(ptr, label, file, line);
}

// The calling thread's stack takes what it holds; anything else (a block that fell back to
// another label, or of another thread) goes the whole road to its allocator.
void MemoryManager::DeallocateTemporary(void* ptr, const MemLabelId& label, const char* file, int line)
{
    if (ptr == nullptr)
        return;
    TLSAllocator* temporary = m_TemporaryRoute.load(std::memory_order_acquire);
    if (temporary != nullptr && temporary->TryDeallocate(ptr)) [[likely]]
        return;
    DeallocateOutsideRegularPath(ptr, label, file, line);
}

void MemoryManager::DeallocateByLabel(void* ptr, const MemLabelId& label, const char* file, int line)
{
    if (ptr == nullptr)
        return;
    const int32_t identifier = label.identifier;
    if (!m_IsInitialized || identifier < kMemTempLabelCount) [[unlikely]]
    {
        DeallocateOutsideRegularPath(ptr, label, file, line);
        return;
    }

    BucketRoute route;
    BaseAllocator* allocator = GetRegularAllocator(identifier, label, route);
    AllocationThreadState& thread = AllocationThreadState::Get();
    MemoryLock::EnterGate(thread, allocator);
    NativeMemorySample sample(gNativeDeallocMarker, label);
    CheckDisallowedRegularAllocation(label);
    // A bucket block of an allocator with the bucket allocator in front: the allocator holds
    // it, and would validate it, report its header's size and free it in the bucket allocator.
    const bool inBucket = route != kBucketRouteNone && m_BucketAllocator->Contains(ptr);
    if (inBucket || (allocator != nullptr && allocator->Contains(ptr))) [[likely]]
    {
        size_t requested;
        AllocationHeader* header = AllocationHeader::GetHeader(ptr);
        if (inBucket)
        {
            if (route == kBucketRouteValidated && !AllocationHeader::ValidateIntegrity(header->GetRawPtr()))
                [[unlikely]]
                AssertString("Invalid memory pointer was detected!");
            requested = header->GetRequestedSize();
        }
        else
        {
            if (!allocator->ValidatePointer(ptr)) [[unlikely]]
                AssertString("Invalid memory pointer was detected!");
            requested = allocator->GetRequestedPtrSize(ptr);
        }
        // UnregisterAllocation for a regular label, with the thread's record at hand.
        MemoryProfiler& profiler = MemoryProfiler::Get();
        if (profiler.HasRoots()) [[unlikely]]
            profiler.UnregisterAllocation(ptr, allocator, requested, label);
        if (identifier < kMemLabelCount)
        {
            if (m_PerThreadStatistics) [[likely]]
                thread.AddToLabel(identifier, -static_cast<int64_t>(requested), -1);
            else
                AddToLabelStatistics(identifier, -static_cast<int64_t>(requested), -1);
        }
        if (m_LogAllocations || allocator->GetLogAllocations()) [[unlikely]]
            LogDeallocation(ptr, allocator, requested, label, "Deallocate", file, line);
        if (inBucket)
            m_BucketAllocator->DeallocateSmall(header);
        else
            allocator->Deallocate(ptr);
    }
    else
    {
        DeallocateNotContained(ptr, label, file, line);
    }
    MemoryLock::LeaveGate(thread);
}

// Before start-up, and for temporary labels.
void MemoryManager::DeallocateOutsideRegularPath(void* ptr, const MemLabelId& label, const char* file, int line)
{
    if (!m_IsInitialized)
    {
        if (BaseAllocator* allocator = GetAllocatorContainingPtr(ptr))
            UnregisterAllocation(ptr, allocator, allocator->GetRequestedPtrSize(ptr), label, "Deallocate", file, line);
        GenericDeallocate(ptr, file, line);
        return;
    }

    if (label.identifier == kMemTempAllocId && m_TempAllocator != nullptr) [[likely]]
    {
        if (m_TempAllocator->TryDeallocate(ptr)) [[likely]]
            return;
    }
    else if (BaseAllocator* allocator = GetAllocator(label); allocator != nullptr && allocator->TryDeallocate(ptr))
    {
        return;
    }
    const MemLabelId fallback = GetFallbackLabel(label);
    if (m_TempAllocator != nullptr && m_TempAllocator->ServesCurrentThread())
    {
        NativeMemorySample sample(gFallbackDeallocationMarker);
        Deallocate(ptr, fallback, nullptr, 0);
        return;
    }
    Deallocate(ptr, fallback, nullptr, 0);
}

// The label's allocator does not hold the block: its fallback label, or the search. Runs inside
// the caller's gate.
void MemoryManager::DeallocateNotContained(void* ptr, const MemLabelId& label, const char* file, int line)
{
    const MemLabelId fallback = GetFallbackLabel(label);
    if (fallback.identifier == kNoLabel)
    {
        GenericDeallocate(ptr, nullptr, 0);
        return;
    }
    NativeMemorySample sample(gFallbackDeallocationMarker);
    Deallocate(ptr, fallback, file, line);
}

void MemoryManager::GenericDeallocate(void* ptr, const char* file, int line)
{
    if (ptr == nullptr)
        return;
    NativeMemorySample sample(gNativeDeallocSlowMarker);
    BaseAllocator* allocator = GetAllocatorContainingPtr(ptr);
    GateScope gate(allocator ? allocator : GetAllocator(kMemDefault));
    if (allocator != nullptr)
    {
        if (!allocator->ValidatePointer(ptr))
            AssertString("Invalid memory pointer was detected!");
        if (allocator != m_FallbackAllocator)
            LogGenericDeallocation(ptr, allocator, file, line);
        allocator->Deallocate(ptr);
        return;
    }
    // No allocator holds it: the process heap is the only one left.
    if (m_IsInitialized)
        LowLevelAllocator::Free(ptr);
}

void* MemoryManager::Reallocate(void* ptr, size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                const char* file, int line)
{
    if (ptr == nullptr)
        return Allocate(size, align, label, options, file, line);
    if (size == 0)
    {
        Deallocate(ptr, label, file, line);
        return nullptr;
    }
    align = NormalizeAlignment(align);
    if (IsRequestTooLarge(size, align)) [[unlikely]]
    {
        ReportMemoryAllocationOverflow(options);
        return nullptr;
    }

    if (!m_IsInitialized)
        return ReallocateFallback(ptr, size, align, label, options, file, line);

    if (IsTempLabel(label))
    {
        const bool logging = m_LogAllocations && m_LogTempAllocations && size >= m_LogThreshold;
        if (logging)
        {
            BaseAllocator* owner = GetAllocatorContainingPtr(ptr);
            LogTemporaryAllocation(ptr, owner ? owner->GetPtrSize(ptr) : 0, align, label, "Reallocate (Dealloc)", file,
                                   line);
        }
        BaseAllocator* allocator = GetTemporaryAllocatorFor(label);
        // A block that fell back to another label's allocator must not be handed to this one.
        void* newPtr = (allocator != nullptr && allocator->Contains(ptr))
                           ? allocator->Reallocate(ptr, size, static_cast<int>(align))
                           : nullptr;
        if (newPtr != nullptr)
        {
            if (logging)
                LogTemporaryAllocation(newPtr, size, align, label, "Reallocate (Alloc)", file, line);
            return newPtr;
        }
        if (logging)
            LogTemporaryAllocation(ptr, size, align, label, "Reallocate (Rollback Dealloc Registration)", file, line);
        return ReallocateFallback(ptr, size, align, label, options, file, line);
    }

    BaseAllocator* allocator = GetAllocator(label);
    GateScope gate(allocator);
    NativeMemorySample sample(gNativeReallocMarker, label);
    CheckDisallowedRegularAllocation(label);
    if (allocator == nullptr || !allocator->Contains(ptr))
        return ReallocateFallback(ptr, size, align, label, options, file, line);

    if (!allocator->ValidatePointer(ptr))
        AssertString("Invalid memory pointer was detected!");
    // The block keeps its owner across the move; holding a reference keeps the root alive
    // while the old block is unregistered.
    AllocationRootWithSalt* slot = allocator->GetOwnerSlot(ptr);
    const AllocationRootWithSalt root = slot ? *slot : AllocationRootWithSalt::kNoRoot;
    MemoryProfiler& profiler = MemoryProfiler::Get();
    profiler.RetainRoot(root);
    const MemLabelId ownedLabel(root.IsValid() ? root : label.root, label.identifier);

    const size_t oldSize = allocator->GetRequestedPtrSize(ptr);
    UnregisterAllocation(ptr, allocator, oldSize, ownedLabel, "Reallocate (Dealloc)", file, line);
    void* newPtr = allocator->Reallocate(ptr, size, static_cast<int>(align));
    if (newPtr != nullptr)
    {
        RegisterAllocation(newPtr, allocator, size, align, ownedLabel, "Reallocate (Alloc)", file, line);
        profiler.ReleaseRoot(root);
        return newPtr;
    }
    RegisterAllocation(ptr, allocator, oldSize, align, ownedLabel, "Reallocate (Rollback Dealloc Registration)", file,
                       line);
    profiler.ReleaseRoot(root);
    return ReallocateFallback(ptr, size, align, label, options, file, line);
}

void* MemoryManager::ReallocateFallback(void* ptr, size_t size, size_t align, const MemLabelId& label, uint32_t options,
                                        const char* file, int line)
{
    void* newPtr = Allocate(size, align, label, options, file, line);
    if (newPtr == nullptr)
        return nullptr; // the old block stays valid
    BaseAllocator* owner = GetAllocator(label);
    if (owner == nullptr || !owner->Contains(ptr))
        owner = GetAllocatorContainingPtr(ptr);
    const size_t oldSize = owner ? owner->GetPtrSize(ptr) : 0;
    std::memcpy(newPtr, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr, label, file, line);
    return newPtr;
}

void MemoryManager::ReportOutOfMemory(size_t size, size_t align, const MemLabelId& label, const char* file, int line)
{
    constexpr size_t kHeapBufferSize = 32768;
    char stackBuffer[512];
    char* heapBuffer = static_cast<char*>(
        Allocate(kHeapBufferSize, 16, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
    char* text = heapBuffer ? heapBuffer : stackBuffer;
    const size_t capacity = heapBuffer ? kHeapBufferSize : sizeof(stackBuffer);
    const int length = std::snprintf(text, capacity,
                                     "Could not allocate memory: System out of memory!\nTrying to allocate: %zuB with "
                                     "%zu alignment. MemoryLabel: %s\nAllocation happened at: Line:%d in %s\n",
                                     size, align, GetLabelName(label), line, file ? file : "");
    DebugStringToFileData data;
    data.file = __FILE__;
    data.line = __LINE__;
    data.mode = kLogMessageError | kLogMessageFatal | kLogMessageOutOfMemory;
    if (length < 0 || static_cast<size_t>(length) >= capacity)
    {
        static const char kShortText[] = "Could not allocate memory: System out of memory!\n";
        printf_console("%s", kShortText);
        data.message = kShortText;
    }
    else
    {
        if (heapBuffer != nullptr)
            WriteMemoryOverview(text + length, capacity - static_cast<size_t>(length));
        printf_console("%s", text);
        data.message = text;
    }
    DebugStringToFile(data);
    if (heapBuffer != nullptr)
        Deallocate(heapBuffer, kMemTempAlloc, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void MemoryManager::StartUp()
{
    if (!m_StartUpDone && CurrentThreadIsMainThread())
        InitializeMemory();
    if (!m_IsDebugAllocatorActive && m_TempAllocator != nullptr)
        m_TempAllocator->ThreadInitialize(kMainThreadTempAllocatorSize);
    ThreadMemoryHooks hooks;
    hooks.threadInitialize = [](size_t size) { GetMemoryManager().ThreadInitialize(size); };
    hooks.threadCleanup = [] { GetMemoryManager().ThreadCleanup(); };
    SetThreadMemoryHooks(hooks);
}

void MemoryManager::ThreadInitialize(size_t temporaryAllocatorSize)
{
    if (CurrentThreadIsMainThread() && !m_StartUpDone)
        InitializeMemory();
    if (!m_IsDebugAllocatorActive && m_TempAllocator != nullptr)
        m_TempAllocator->ThreadInitialize(temporaryAllocatorSize);
}

void MemoryManager::SetTempAllocatorSize(size_t size)
{
    if (m_TempAllocator == nullptr)
    {
        AssertString("SetTempAllocatorSize(...) must be called after Memory Manager is initialized.");
        return;
    }
    m_TempAllocator->SetThreadBlockSize(size);
}

size_t MemoryManager::GetTempAllocatorSize()
{
    if (m_TempAllocator == nullptr)
    {
        AssertString("GetTempAllocatorSize(...) must be called after Memory Manager is initialized.");
        return 0;
    }
    return m_TempAllocator->GetThreadBlockSize();
}

bool MemoryManager::SetTempAllocatorRequestedSize(size_t size)
{
    if (m_TempAllocator == nullptr)
    {
        AssertString("SetTempAllocatorRequestedSize(...) must be called after Memory Manager is initialized.");
        return false;
    }
    m_TempAllocator->SetThreadBlockSize(size > kMainThreadTempAllocatorSize ? size : kMainThreadTempAllocatorSize);
    return true;
}

void MemoryManager::TempAllocatorFrameMaintenance()
{
    if (m_TempAllocator != nullptr)
        m_TempAllocator->FrameMaintenance(false);
}

void MemoryManager::SetTempAllocatorLeakWarningEnabled(bool enabled)
{
    if (m_TempAllocator != nullptr)
        m_TempAllocator->SetLeakWarningEnabled(enabled);
}

void MemoryManager::ThreadCleanup()
{
    for (int i = 0; i < m_NumAllocators; ++i)
    {
        if (m_Allocators[i] != nullptr)
            m_Allocators[i]->ThreadCleanup();
    }
    if (!CurrentThreadIsMainThread())
    {
        MemoryProfiler::ThreadCleanup();
        if (m_BucketAllocator != nullptr)
            m_BucketAllocator->ThreadCleanup();
        return;
    }
    // The main thread ends the program: back to the boot state, where the fallback allocator
    // serves everything. The allocators stay alive for the blocks they still hold.
    m_TempAllocator = nullptr;
    m_IsInitialized = false;
    m_IsDebugAllocatorActive = false;
    UpdateTemporaryAllocatorRoute();
    PointAllLabelsAt(m_FallbackAllocator);
    for (int i = 0; i < m_NumAllocators; ++i)
    {
        m_Allocators[i] = nullptr;
        m_MainThreadAllocators[i] = nullptr;
        m_ThreadAllocators[i] = nullptr;
    }
    m_NumAllocators = 0;
}

void MemoryManager::FrameMaintenance(bool cleanup)
{
    for (int i = 0; i < m_NumAllocators; ++i)
    {
        if (m_Allocators[i] != nullptr)
            m_Allocators[i]->FrameMaintenance(cleanup);
    }
}

size_t GetTempAllocatorSize()
{
    return GetMemoryManager().GetTempAllocatorSize();
}

void SetTempAllocatorSize(size_t size)
{
    GetMemoryManager().SetTempAllocatorSize(size);
}

bool SetTempAllocatorRequestedSize(size_t size)
{
    return GetMemoryManager().SetTempAllocatorRequestedSize(size);
}

void ShutdownMemory()
{
    MemoryManager* manager = GetMemoryManagerPtr();
    MemoryProfiler::Get().Cleanup();
    if (manager != nullptr && CurrentThreadIsMainThread())
        manager->ThreadCleanup();
}
