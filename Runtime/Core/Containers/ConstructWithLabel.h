#pragma once
// Construction of container elements under the container's memory label: an element type that
// takes a label as its last constructor argument (core::string, dynamic_array, the hash
// tables) gets the container's, so that its own allocations are charged like the container's.

#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Runtime/Allocator/MemoryLabels.h"

namespace core
{
template<typename T, typename... Args>
inline constexpr bool is_label_constructible_v =
    !std::is_same_v<std::remove_cv_t<T>, MemLabelId> && std::is_constructible_v<T, Args&&..., const MemLabelId&>;

// Placement construction at p; without arguments the element is value-initialised.
template<typename T, typename... Args>
inline T* construct_with_label(void* p, const MemLabelId& label, Args&&... args)
{
    if constexpr (is_label_constructible_v<T, Args...>)
        return ::new (p) T(std::forward<Args>(args)..., label);
    else
        return ::new (p) T(std::forward<Args>(args)...);
}

// Constructor arguments of a T built inside another object (a pair built piecewise): the
// arguments, followed by the label when T takes one.
template<typename T, typename... Args>
inline auto label_args(const MemLabelId& label, Args&&... args)
{
    if constexpr (is_label_constructible_v<T, Args...>)
        return std::forward_as_tuple(std::forward<Args>(args)..., label);
    else
    {
        (void)label;
        return std::forward_as_tuple(std::forward<Args>(args)...);
    }
}
} // namespace core
