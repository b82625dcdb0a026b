#pragma once
// Profiler markers: the named, categorised kinds of timed section that profiler samples
// refer to, and the begin/end calls that bracket a sample.
//
// This is the least form the runtime core needs before the profiler itself exists: markers
// are declared as statics and collected in one start-up list, and a sample costs one inlined
// test. The profiler core extends the record (ids, callback chains) and the sample calls.

#include <atomic>
#include <cstdint>

namespace profiling
{
// One kind of timed section. Declared as a static object by the unit that uses it; the
// constructor links it into the process-wide list of static markers.
class Marker
{
public:
    static constexpr int32_t kUnregisteredId = -1; // the id until the profiler registers the marker

    Marker(uint16_t category, const char* name, uint16_t flags = 0);

    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    const char* GetName() const { return m_Name; }
    uint16_t GetCategory() const { return m_Category; }
    uint16_t GetFlags() const { return m_Flags; }
    int32_t GetId() const { return m_Id; }

    // The static-marker list runs from the last constructed marker to the first and is
    // never shortened.
    static Marker* GetStaticMarkerListHead();
    Marker* GetNextStaticMarker() const { return m_NextStatic; }

private:
    int32_t m_Id;
    uint16_t m_Flags;
    uint16_t m_Category;
    const char* m_Name;
    Marker* m_NextStatic;
};
} // namespace profiling

// Sample brackets of the calling thread. No profiler exists yet to record a sample or to
// observe one, so both cost nothing.
inline void profiler_begin(const profiling::Marker* /*marker*/)
{
}
inline void profiler_end(const profiling::Marker* /*marker*/)
{
}
