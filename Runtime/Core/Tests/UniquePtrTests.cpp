#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Core/ScopedTempBuffer.h"
#include "Runtime/Core/UniquePtr.h"

namespace
{
struct Counted
{
    explicit Counted(int* destroyed) : m_Destroyed(destroyed) {}
    ~Counted() { ++*m_Destroyed; }
    int* m_Destroyed;
};

TEST(UniquePtrTests, FreesUnderItsLabelWhenReset)
{
    MemoryManager& manager = GetMemoryManager();
    const size_t before = manager.GetAllocationCount(kMemUtility);
    int destroyed = 0;
    {
        core::unique_ptr<Counted> owner = core::make_unique<Counted>(kMemUtility, &destroyed);
        EXPECT_EQ(owner.GetLabelIdentifier(), kMemUtilityId);
        EXPECT_EQ(manager.GetAllocationCount(kMemUtility), before + 1);
        core::unique_ptr<Counted> moved(std::move(owner));
        EXPECT_EQ(owner.get(), nullptr);
        EXPECT_EQ(moved->m_Destroyed, &destroyed);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(manager.GetAllocationCount(kMemUtility), before);
}

TEST(ScopedTempBufferTests, FreesHeapBuffersAndIgnoresStackBuffers)
{
    // The sanitizer build reports the heap buffer if it is not freed, and a free of the null
    // stack marker would be reported as a bad free.
    MemoryManager& manager = GetMemoryManager();
    const size_t before = manager.GetAllocationCount(kMemUtility);
    {
        ScopedTempBuffer heap(MORVO_MALLOC(kMemUtility, 4000), kMemUtility);
        ScopedTempBuffer stack(nullptr, kMemUtility);
        EXPECT_NE(heap.Get(), nullptr);
        EXPECT_EQ(manager.GetAllocationCount(kMemUtility), before + 1);
    }
    EXPECT_EQ(manager.GetAllocationCount(kMemUtility), before);
}
} // namespace
