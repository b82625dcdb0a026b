#include "Runtime/Allocator/TimeSinceStartup.h"

#include "Runtime/Threads/HighResolutionTime.h"
#include "Runtime/Utilities/RuntimeStatic.h"

#include <atomic>

namespace
{
// The clock's reading at the first query. Like every runtime static the record is created by
// the start-up list, which may run long before anyone asks for the time: the reading is taken
// by the first query itself, so that its answer is close to 0.
struct StartTime
{
    static constexpr double kNotRead = -1.0; // no query yet (clock readings are never negative)
    std::atomic<double> seconds{kNotRead};
};
RuntimeStatic<StartTime> s_StartTime(kMemDefault);
} // namespace

double GetTimeSinceStartup()
{
    std::atomic<double>& startSeconds = s_StartTime->seconds;
    // Acquire/release: the reading is a plain value, and whichever query stores it first wins;
    // a loser uses the winner's reading. Every query reads the clock after it has the start, so
    // no answer is negative and answers on one thread never go back.
    double start = startSeconds.load(std::memory_order_acquire);
    if (start == StartTime::kNotRead) [[unlikely]]
    {
        const double reading = HighResolutionSeconds();
        if (startSeconds.compare_exchange_strong(start, reading, std::memory_order_acq_rel))
            start = reading;
    }
    return HighResolutionSeconds() - start;
}
