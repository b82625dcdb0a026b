#pragma once
// Objects of the cache server live under the network memory label; owning pointers free them
// the same way.

#include <memory>

#include "Runtime/Allocator/MemoryMacros.h"

struct CacheServerDelete
{
    template<typename T>
    void operator()(T* object) const
    {
        MORVO_DELETE(object, kMemNetwork);
    }
};

// Deleting through the pointer's type must reach the whole object: single inheritance only.
template<typename T>
using CacheServerPtr = std::unique_ptr<T, CacheServerDelete>;

#define CACHE_SERVER_NEW(type) MORVO_NEW(type, kMemNetwork)
