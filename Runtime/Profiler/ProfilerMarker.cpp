#include "Runtime/Profiler/ProfilerMarker.h"

namespace profiling
{
namespace
{
// Constant-initialised, so markers of units whose static initialisers run first still find
// a valid head. Pushes normally happen during static initialisation on one thread; markers
// of libraries loaded later may be constructed on any thread, hence the atomic head.
std::atomic<Marker*> gStaticMarkerListHead{nullptr};
} // namespace

Marker::Marker(uint16_t category, const char* name, uint16_t flags)
    : m_Id(kUnregisteredId), m_Flags(flags), m_Category(category), m_Name(name), m_NextStatic(nullptr)
{
    Marker* head = gStaticMarkerListHead.load(std::memory_order_relaxed);
    // Release publishes the marker's fields to any thread that walks the list from the head
    // with an acquire load.
    do
    {
        m_NextStatic = head;
    } while (
        !gStaticMarkerListHead.compare_exchange_weak(head, this, std::memory_order_release, std::memory_order_relaxed));
}

Marker* Marker::GetStaticMarkerListHead()
{
    // Acquire pairs with the release of the constructor's push.
    return gStaticMarkerListHead.load(std::memory_order_acquire);
}
} // namespace profiling
