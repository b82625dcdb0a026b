#pragma once
// Test support: a virtual-memory layer over the memory manager's that counts what it is asked
// and can be told to refuse reservations or commits, so that exhaustion is easy to reach.

#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

#include <atomic>
#include <cstddef>

namespace alloctest
{
class TestVirtualAllocator : public LowLevelVirtualAllocator
{
public:
    TestVirtualAllocator() : m_Real(GetMemoryManager().GetVirtualAllocator()) { m_PageSize = m_Real.GetPageSize(); }

    void* ReserveMemoryBlock(size_t size, uint32_t identifier) override
    {
        if (m_FailReserve.load())
            return nullptr;
        void* p = m_Real.ReserveMemoryBlock(size, identifier);
        if (p != nullptr)
            m_Reservations.fetch_add(1);
        return p;
    }
    void ReleaseMemoryBlock(void* ptr, size_t size) override
    {
        m_Reservations.fetch_sub(1);
        m_Real.ReleaseMemoryBlock(ptr, size);
    }
    size_t CommitMemory(void* ptr, size_t size) override
    {
        if (m_CommitBudget.fetch_sub(1) <= 0)
        {
            m_CommitBudget.fetch_add(1);
            return 0;
        }
        const size_t committed = m_Real.CommitMemory(ptr, size);
        m_Committed.fetch_add(static_cast<long long>(committed));
        return committed;
    }
    size_t DecommitMemory(void* ptr, size_t size) override
    {
        const size_t decommitted = m_Real.DecommitMemory(ptr, size);
        m_Committed.fetch_sub(static_cast<long long>(decommitted));
        return decommitted;
    }
    void* GetMemoryBlockFromPointer(const void* ptr) const override { return m_Real.GetMemoryBlockFromPointer(ptr); }
    uint32_t GetBlockInfoFromPointer(const void* ptr) const override { return m_Real.GetBlockInfoFromPointer(ptr); }

    void SetFailReserve(bool fail) { m_FailReserve.store(fail); }
    // Number of further commits that succeed.
    void SetCommitBudget(long long commits) { m_CommitBudget.store(commits); }
    int Reservations() const { return m_Reservations.load(); }
    long long Committed() const { return m_Committed.load(); }

private:
    LowLevelVirtualAllocator& m_Real;
    std::atomic<bool> m_FailReserve{false};
    std::atomic<long long> m_CommitBudget{1LL << 40};
    std::atomic<int> m_Reservations{0};
    std::atomic<long long> m_Committed{0};
};
} // namespace alloctest
