#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Core/SharedObject.h"
#include "Runtime/Threads/Thread.h"

namespace
{
struct Tracked : ThreadSharedObject<Tracked>
{
    explicit Tracked(const MemLabelId& label, int* destroyed)
        : ThreadSharedObject<Tracked>(label), m_Destroyed(destroyed)
    {
    }
    ~Tracked() override { ++*m_Destroyed; }
    int* m_Destroyed;
};

// A second base before the shared one puts the shared base away from the allocation's start.
struct Other
{
    virtual ~Other() = default;
    int64_t padding[3] = {};
};
struct TrackedWithOffset : Other, ThreadSharedObject<TrackedWithOffset>
{
    explicit TrackedWithOffset(const MemLabelId& label, int* destroyed)
        : ThreadSharedObject<TrackedWithOffset>(label), m_Destroyed(destroyed)
    {
    }
    ~TrackedWithOffset() override { ++*m_Destroyed; }
    int* m_Destroyed;
};

TEST(SharedObjectTests, LastReleaseDestroysAndFreesUnderTheCreationLabel)
{
    MemoryManager& manager = GetMemoryManager();
    const size_t before = manager.GetAllocationCount(kMemUtility);
    int destroyed = 0;
    Tracked* object = MORVO_NEW(Tracked, kMemUtility)(kMemUtility, &destroyed);
    EXPECT_EQ(object->GetMemoryLabel(), kMemUtility);
    EXPECT_EQ(manager.GetAllocationCount(kMemUtility), before + 1);
    object->Retain();
    EXPECT_EQ(object->GetRefCount(), 2);

    object->Release();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->GetRefCount(), 1);

    object->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(manager.GetAllocationCount(kMemUtility), before);
}

TEST(SharedObjectTests, FreesTheWholeObjectWhenTheBaseIsNotFirst)
{
    int destroyed = 0;
    TrackedWithOffset* object = MORVO_NEW(TrackedWithOffset, kMemUtility)(kMemUtility, &destroyed);
    ASSERT_NE(static_cast<void*>(static_cast<ThreadSharedObject<TrackedWithOffset>*>(object)),
              static_cast<void*>(object));
    object->Release(); // the sanitizer build catches a free of the wrong address
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedObjectTests, ConcurrentReleasesDestroyExactlyOnce)
{
    for (int round = 0; round < 20; ++round)
    {
        int destroyed = 0;
        Tracked* object = MORVO_NEW(Tracked, kMemUtility)(kMemUtility, &destroyed);
        constexpr int kThreads = 4;
        constexpr int kPerThread = 500;
        for (int i = 0; i < kThreads * kPerThread - 1; ++i)
            object->Retain();
        Thread threads[kThreads];
        for (Thread& thread : threads)
        {
            thread.Run(
                [](void* data) -> uint32_t
                {
                    for (int i = 0; i < kPerThread; ++i)
                        static_cast<Tracked*>(data)->Release();
                    return 0;
                },
                object);
        }
        for (Thread& thread : threads)
            thread.WaitForExit();
        EXPECT_EQ(destroyed, 1);
    }
}
} // namespace
