#include "Runtime/Core/Containers/HashFunctions.h"

// The library is used header-only, so that the runtime needs no extra link library.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace core
{
uint32_t HashStringBytes(const void* bytes, size_t length)
{
    return XXH32(bytes, length, kStringHashSeed);
}
} // namespace core
