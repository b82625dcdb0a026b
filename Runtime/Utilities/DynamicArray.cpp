#include "Runtime/Utilities/DynamicArray.h"

#include <cstdlib>

namespace dynamic_array_detail
{
namespace
{
constexpr const char* kSourceName = "Runtime/Utilities/dynamic_array";
constexpr size_t kLargestCapacity = static_cast<size_t>(INT64_MAX);

// Gives the array a buffer of exactly n elements, or reports why it cannot and changes nothing:
// a capacity above the largest signed value, or one whose byte size does not fit a size_t.
bool set_capacity(dynamic_array_data& array, size_t n, size_t elementSize, size_t alignment)
{
    if (n > kLargestCapacity || n > SIZE_MAX / elementSize)
    {
        DebugStringToFileFormatted(kLogMessageAssert, kSourceName, 26, 0, "Dynamic array capacity overflow: 0x%llx",
                                   static_cast<unsigned long long>(n));
        return false;
    }
    size_t bytes = n * elementSize;
    if (!array.owns_data())
    {
        // External memory is copied once and never touched again.
        void* block =
            n != 0 ? AllocateWithLabel(bytes, alignment, array.m_Label, kAllocateOptionNone, kSourceName, __LINE__)
                   : nullptr;
        size_t keep = array.m_Size < n ? array.m_Size : n;
        if (keep != 0)
            std::memcpy(block, array.m_Data, keep * elementSize);
        array.m_Data = block;
        array.m_CapacityWord = n << 1;
        return true;
    }
    if (n == 0)
    {
        deallocate(array);
        return true;
    }
    array.m_Data =
        ReallocateWithLabel(array.m_Data, bytes, alignment, array.m_Label, kAllocateOptionNone, kSourceName, __LINE__);
    array.m_CapacityWord = n << 1;
    return true;
}
} // namespace

bool grow(dynamic_array_data& array, size_t elementSize, size_t alignment)
{
    size_t capacity = array.capacity();
    size_t n = capacity == 0 ? 1 : (capacity <= SIZE_MAX / 2 ? capacity * 2 : SIZE_MAX);
    return set_capacity(array, n, elementSize, alignment);
}

bool reserve(dynamic_array_data& array, size_t n, size_t elementSize, size_t alignment)
{
    return set_capacity(array, n, elementSize, alignment);
}

bool resize_buffer(dynamic_array_data& array, size_t n, bool exact, size_t elementSize, size_t alignment)
{
    if (!exact)
    {
        size_t capacity = array.capacity();
        size_t doubled = capacity <= SIZE_MAX / 2 ? capacity * 2 : SIZE_MAX;
        if (doubled > n && doubled <= kLargestCapacity && doubled <= SIZE_MAX / elementSize)
            n = doubled;
    }
    return set_capacity(array, n, elementSize, alignment);
}

void deallocate(dynamic_array_data& array)
{
    if (array.m_Data != nullptr && array.owns_data())
        DeallocateWithLabel(array.m_Data, array.m_Label, kSourceName, __LINE__);
    array.m_Data = nullptr;
    array.m_Size = 0;
    array.m_CapacityWord = 0;
}

void fatal_growth_failure()
{
    FatalErrorString("dynamic_array: no room for one more element");
    std::abort();
}
} // namespace dynamic_array_detail
