// The single-producer single-consumer ring against a mutex-protected queue of the same
// capacity, with a producer thread and a consumer thread. Each iteration moves the same
// number of elements through both, so every row carries its own ratio: "speedup" is the
// mutex queue's time divided by the ring's. The argument is the batch size: 1 moves single
// elements (push_back/pop_front), larger values move ranges (push_range/pop_range, and the
// same count per lock for the queue).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Runtime/Containers/basic_ringbuffer.h"
#include "Runtime/Threads/CurrentThread.h"

namespace
{
constexpr size_t kCapacity = 1024;
constexpr uint64_t kElementsPerRound = 1 << 18;

class MutexQueue
{
public:
    size_t push_range(const uint64_t* begin, const uint64_t* end)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        size_t n = 0;
        for (; begin != end && m_Queue.size() < kCapacity; ++begin, ++n)
            m_Queue.push_back(*begin);
        return n;
    }
    size_t pop_range(uint64_t* begin, uint64_t* end)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        size_t n = 0;
        for (; begin != end && !m_Queue.empty(); ++begin, ++n)
        {
            *begin = m_Queue.front();
            m_Queue.pop_front();
        }
        return n;
    }
    bool push_back(uint64_t value)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Queue.size() >= kCapacity)
            return false;
        m_Queue.push_back(value);
        return true;
    }
    bool try_pop(uint64_t& value)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Queue.empty())
            return false;
        value = m_Queue.front();
        m_Queue.pop_front();
        return true;
    }

private:
    std::mutex m_Mutex;
    std::deque<uint64_t> m_Queue;
};

using Ring = static_ringbuffer<uint64_t, kCapacity>;

bool TryPop(Ring& ring, uint64_t& value)
{
    size_t count = 1;
    uint64_t* slot = ring.read_ptr(count);
    if (count == 0)
        return false;
    value = *slot;
    ring.read_commit(slot, 1);
    return true;
}
bool TryPop(MutexQueue& queue, uint64_t& value)
{
    return queue.try_pop(value);
}

template<typename Queue>
void Produce(Queue& queue, size_t batch)
{
    std::vector<uint64_t> values(batch);
    for (uint64_t next = 0; next < kElementsPerRound;)
    {
        if (batch == 1)
        {
            if (queue.push_back(next))
                ++next;
            else
                CurrentThread::CpuPause();
            continue;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(batch, kElementsPerRound - next));
        for (size_t i = 0; i < n; ++i)
            values[i] = next + i;
        size_t done = 0;
        while (done < n)
        {
            const size_t pushed = queue.push_range(values.data() + done, values.data() + n);
            if (pushed == 0)
                CurrentThread::CpuPause();
            done += pushed;
        }
        next += n;
    }
}

// Consumes one round on the calling thread; returns the nanoseconds from the start signal to
// the last element, and a checksum so that nothing is optimised away.
template<typename Queue>
double TimeRound(Queue& queue, size_t batch, uint64_t& checksum)
{
    const auto start = std::chrono::steady_clock::now();
    std::thread producer([&] { Produce(queue, batch); });
    std::vector<uint64_t> values(batch);
    uint64_t received = 0;
    while (received < kElementsPerRound)
    {
        if (batch == 1)
        {
            uint64_t value;
            if (TryPop(queue, value))
            {
                checksum += value;
                ++received;
            }
            else
            {
                CurrentThread::CpuPause();
            }
            continue;
        }
        const size_t n = queue.pop_range(values.data(), values.data() + batch);
        if (n == 0)
            CurrentThread::CpuPause();
        for (size_t i = 0; i < n; ++i)
            checksum += values[i];
        received += n;
    }
    producer.join();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void RingVsMutexQueue(benchmark::State& state)
{
    const size_t batch = static_cast<size_t>(state.range(0));
    auto ringStorage = std::make_unique<Ring>();
    Ring& ring = *ringStorage;
    MutexQueue queue;
    double ringNs = 0.0;
    double queueNs = 0.0;
    uint64_t checksum = 0;
    for (auto _ : state)
    {
        ringNs += TimeRound(ring, batch, checksum);
        queueNs += TimeRound(queue, batch, checksum);
    }
    benchmark::DoNotOptimize(checksum);
    const double elements = static_cast<double>(state.iterations()) * kElementsPerRound;
    state.counters["ring_ns"] = ringNs / elements;
    state.counters["mutex_ns"] = queueNs / elements;
    state.counters["speedup"] = ringNs > 0.0 ? queueNs / ringNs : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(elements));
}
} // namespace

BENCHMARK(RingVsMutexQueue)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// Weak, so that another benchmark file of this area may bring its own main.
__attribute__((weak)) int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
