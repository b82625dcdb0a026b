#pragma once
// A counting semaphore whose pending signals never pile up past a cap, used as a wake-up
// signal between threads: with a cap of 1, any number of releases while nobody waits leave
// exactly one pending signal.

#include <atomic>
#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_Semaphore.h"

class CappedSemaphore
{
public:
    // The cap must be below INT_MAX: the count is a signed 32-bit value.
    explicit CappedSemaphore(uint64_t maxValue);
    // No thread may be waiting (the base library stops the program otherwise).
    ~CappedSemaphore();
    CappedSemaphore(const CappedSemaphore&) = delete;
    CappedSemaphore& operator=(const CappedSemaphore&) = delete;

    // Adds up to count signals without passing the cap and wakes as many waiters as the added
    // signals cover. Returns the number of signals added (0 when already at the cap).
    int32_t Release(int32_t count = 1);
    // Takes one signal, sleeping until a Release covers this thread when none is pending. A
    // sleeping wait is recorded as a sample of "Semaphore.WaitForSignal" when profile is set.
    void WaitForSignal(bool profile = true);

    // Positive: pending signals; negative: minus the number of threads waiting or about to.
    int32_t GetValue() const { return m_Value.load(std::memory_order_relaxed); }
    uint64_t GetMaxValue() const { return m_MaxValue; }

private:
    // The cap as the signed 32-bit value the count is compared with.
    int32_t SignedMax() const { return static_cast<int32_t>(static_cast<uint32_t>(m_MaxValue)); }

    std::atomic<int32_t> m_Value{0};
    uint64_t m_MaxValue;
    Kernlib_Semaphore m_Semaphore;
};
