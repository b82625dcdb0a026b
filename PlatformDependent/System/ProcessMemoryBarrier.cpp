#include "PlatformDependent/System/ProcessMemoryBarrier.h"

#include <atomic>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// 0: not asked yet, 1: available, 2: not available. Asking twice is harmless, so the result
// needs no lock; relaxed order is enough since the system call itself is the registration.
std::atomic<int> g_State{0};

long Membarrier(int command)
{
    return syscall(__NR_membarrier, command, 0u, 0);
}
} // namespace

bool IsProcessMemoryBarrierAvailable()
{
    int state = g_State.load(std::memory_order_relaxed);
    if (state == 0)
    {
        // The expedited private command interrupts only the processors that run a thread of
        // this process; it must be registered once before use.
        const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
        const bool available = commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                               Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
        state = available ? 1 : 2;
        g_State.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

void ProcessMemoryBarrier()
{
    if (IsProcessMemoryBarrierAvailable())
        Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
}
