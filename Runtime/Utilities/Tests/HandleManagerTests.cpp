#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Utilities/HandleManager.h"

namespace
{
TEST(HandleManagerTests, ReuseWithoutDelayGivesTheLastFreedHandle)
{
    HandleManager manager;
    const int32_t a = manager.Allocate();
    const int32_t b = manager.Allocate();
    EXPECT_NE(a, b);
    EXPECT_EQ(manager.GetUsedHandleCount(), 2);
    manager.Free(a);
    EXPECT_EQ(manager.GetUsedHandleCount(), 1);
    EXPECT_EQ(manager.Allocate(), a);
    EXPECT_EQ(manager.GetUsedHandleCount(), 2);
}

TEST(HandleManagerTests, DelayedReuseReturnsHandlesInFreeOrder)
{
    HandleManager manager;
    manager.SetReuseDelay(2);
    std::vector<int32_t> handles;
    for (int i = 0; i < 6; ++i)
        handles.push_back(manager.Allocate());
    manager.Free(handles[4]);
    manager.Free(handles[1]);
    // Only two wait: not more than the delay, so a new handle comes.
    EXPECT_EQ(manager.Allocate(), 6);
    manager.Free(handles[3]);
    EXPECT_EQ(manager.Allocate(), handles[4]);
    manager.Free(handles[0]);
    EXPECT_EQ(manager.Allocate(), handles[1]);
    EXPECT_EQ(manager.Allocate(), 7);
    EXPECT_EQ(manager.GetUsedHandleCount(), 6);
}

TEST(HandleManagerTests, RangeAndValidity)
{
    HandleManager manager;
    const int32_t a = manager.Allocate();
    manager.Allocate();
    for (int32_t bad : {HandleManager::kInvalidHandle, -2, manager.ValidHandlesEnd()})
    {
        EXPECT_FALSE(manager.IsInValidHandleRange(bad)) << bad;
        EXPECT_FALSE(manager.IsValidHandle(bad)) << bad;
    }
    EXPECT_TRUE(manager.IsValidHandle(a));
    manager.Free(a);
    EXPECT_TRUE(manager.IsInValidHandleRange(a));
    EXPECT_FALSE(manager.IsValidHandle(a));
}

TEST(HandleManagerTests, InvalidHandleIsMinusOneAtNamespaceAndClassScope)
{
    static_assert(kInvalidHandle == -1);
    static_assert(HandleManager::kInvalidHandle == kInvalidHandle);
    HandleManager manager;
    EXPECT_NE(manager.Allocate(), kInvalidHandle);
    EXPECT_FALSE(manager.IsValidHandle(kInvalidHandle));
}

// A handle freed twice would later be handed to two owners and unbalance the bit-set counters.
TEST(HandleManagerTests, FreeingABadOrFreedHandleIsRefused)
{
    HandleManager manager;
    {
        HandleCountedBitSet flags(manager, true);
        const int32_t a = manager.Allocate();
        const int32_t b = manager.Allocate();
        manager.Free(a);
        LogCapture log;
        manager.Free(a);
        manager.Free(-1);
        manager.Free(manager.ValidHandlesEnd());
        EXPECT_EQ(log.Take().size(), 3u);
        EXPECT_EQ(flags.Count(), 1);
        EXPECT_EQ(manager.GetUsedHandleCount(), 1);
        EXPECT_EQ(manager.Allocate(), a);
        EXPECT_EQ(manager.Allocate(), 2);
        EXPECT_NE(b, 2);
        EXPECT_EQ(flags.Count(), 3);
    }
}

TEST(HandleManagerTests, BitSetsFollowAllocationAndRelease)
{
    HandleManager manager;
    HandleCountedBitSet counted(manager, true);
    HandleBitSet plain(manager, false);
    std::vector<int32_t> handles;
    for (int i = 0; i < 40; ++i) // several growth steps across a word boundary
        handles.push_back(manager.Allocate());
    EXPECT_EQ(counted.Count(), 40);
    for (int32_t h : handles)
    {
        EXPECT_TRUE(counted.Get(h));
        EXPECT_FALSE(plain.Get(h));
    }
    counted.Set(handles[3], true); // unchanged value: no count change
    EXPECT_EQ(counted.Count(), 40);
    counted.Set(handles[3], false);
    EXPECT_EQ(counted.Count(), 39);
    plain.Set(handles[5], true);
    manager.Free(handles[5]);
    EXPECT_FALSE(counted.Get(handles[5]));
    EXPECT_FALSE(plain.Get(handles[5]));
    EXPECT_EQ(counted.Count(), 38);
    for (int32_t h : handles)
    {
        if (h != handles[5])
            manager.Free(h);
    }
    EXPECT_EQ(counted.Count(), 0);
}

TEST(HandleManagerTests, PodArraysTakeTheAllocateAndFreeValues)
{
    HandleManager manager;
    {
        HandlePodArray<uint64_t> values(manager, 0x1111, 0xDEAD);
        std::vector<int32_t> handles;
        for (int i = 0; i < 5; ++i)
            handles.push_back(manager.Allocate());
        for (int32_t h : handles)
            EXPECT_EQ(values.Get(h), 0x1111u);
        values[handles[2]] = 42;
        EXPECT_EQ(values.Get(handles[2]), 42u);
        manager.Free(handles[2]);
        EXPECT_EQ(values.Get(handles[2]), 0xDEADu);
        for (int32_t h : handles)
        {
            if (h != handles[2])
                manager.Free(h);
        }
    }
}

TEST(HandleManagerTests, ClearAllHandlesForgetsEveryHandle)
{
    HandleManager manager;
    const int32_t a = manager.Allocate();
    manager.Allocate();
    manager.Free(a);
    manager.ClearAllHandles();
    EXPECT_EQ(manager.ValidHandlesEnd(), 0);
    EXPECT_EQ(manager.GetUsedHandleCount(), 0);
    EXPECT_EQ(manager.Allocate(), 0);
    EXPECT_EQ(manager.Allocate(), 1);
}

TEST(HandleManagerTests, AttachmentsLeftAtDestructionAreReported)
{
    LogCapture log;
    {
        HandleManager manager;
        uint32_t* bits = nullptr;
        manager.RegisterBitSet(&bits, nullptr, false);
        manager.RegisterBitSet(&bits, nullptr, false);
        EXPECT_TRUE(log.Contains("m_BitSets[i].bits != bits"));
        manager.UnregisterBitSet(&bits);
        uint32_t* unknown = nullptr;
        manager.UnregisterBitSet(&unknown);
        EXPECT_TRUE(log.Contains("'false'"));
    }
    EXPECT_TRUE(log.Contains("m_BitSets.empty()"));
}
} // namespace
