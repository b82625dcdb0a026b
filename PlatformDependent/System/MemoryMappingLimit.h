#pragma once
// How many separate memory mappings the system lets the process have.

#include <cstddef>

inline constexpr size_t kDefaultMemoryMappingLimit = 65530;

// The system's limit on the number of memory mappings (address ranges with their own access)
// of one process; kDefaultMemoryMappingLimit when it cannot be read. Allocators that give every
// block its own protected pages count against it.
size_t GetMemoryMappingLimit();
