#include <gtest/gtest.h>

#include "Runtime/Core/OptionalProfilerMarker.h"

namespace
{
TEST(OptionalProfilerMarkerTests, NullMarkersAreIgnoredAndNoProfilerMeansNoMarker)
{
    ProfilerBeginOptional(nullptr);
    ProfilerEndOptional(nullptr);
    EXPECT_EQ(GetOptionalProfilerMarker("Some.Marker"), nullptr);

    static profiling::Marker s_Marker(20, "OptionalProfilerMarkerTests.Sample");
    ProfilerBeginOptional(&s_Marker);
    ProfilerEndOptional(&s_Marker);
}
} // namespace
