#include "PlatformDependent/System/MemoryMappingLimit.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

size_t GetMemoryMappingLimit()
{
    // Read with plain system calls: the callers are allocators, which must not allocate here.
    const int file = open("/proc/sys/vm/max_map_count", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return kDefaultMemoryMappingLimit;
    char text[32] = {};
    const ssize_t length = read(file, text, sizeof(text) - 1);
    close(file);
    if (length <= 0)
        return kDefaultMemoryMappingLimit;
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(text, &end, 10);
    if (end == text || limit == 0)
        return kDefaultMemoryMappingLimit;
    return static_cast<size_t>(limit);
}
