#include "Runtime/Utilities/Compression/Lz4Decompressor.h"

#include <lz4.h>

#include "Runtime/Utilities/Compression/Lz4Compressor.h"

bool Lz4Decompressor::Decompress(const void* source, size_t& sourceSize, void* destination,
                                 size_t& destinationSize) const
{
    if (!lz4_front_end::CheckSizes(sourceSize, destinationSize))
        return false;
    const int result = LZ4_decompress_safe(static_cast<const char*>(source), static_cast<char*>(destination),
                                           static_cast<int>(sourceSize), static_cast<int>(destinationSize));
    // A negative result is the library's error code, not a size.
    destinationSize = result > 0 ? static_cast<size_t>(result) : 0;
    return result > 0;
}
