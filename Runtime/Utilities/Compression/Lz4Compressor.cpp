#include "Runtime/Utilities/Compression/Lz4Compressor.h"

#include <climits>
#include <lz4.h>

#include "Runtime/Logging/LogAssert.h"

namespace lz4_front_end
{
uint64_t CompressBound(uint64_t inputSize)
{
    // LZ4_COMPRESSBOUND without the cut-off at LZ4_MAX_INPUT_SIZE: callers size buffers with it
    // before Compress refuses inputs the library cannot take.
    return inputSize + inputSize / 255 + 16;
}

bool CheckSizes(size_t sourceSize, size_t destinationSize)
{
    if (sourceSize >= static_cast<size_t>(INT_MAX) || destinationSize >= static_cast<size_t>(INT_MAX))
    {
        ReportAssertionFailure("Runtime/Utilities/Compression/Lz4Decompressor", 38, -1,
                               "Lz4 doesn't support input or output data size > INT_MAX");
        return false;
    }
    return true;
}
} // namespace lz4_front_end

uint64_t Lz4Compressor::GetMaxCompressedSize(uint64_t inputSize) const
{
    return lz4_front_end::CompressBound(inputSize);
}

bool Lz4Compressor::Compress(const void* source, size_t sourceSize, void* destination, size_t& destinationSize,
                             CompressionLevel level) const
{
    if (level == kCompressionLevelNone)
        ReportAssertionFailure("Runtime/Utilities/Compression/Lz4Compressor", 14, -1,
                               "Lz4 doesn't support kCompressionLevelNone");
    if (!lz4_front_end::CheckSizes(sourceSize, destinationSize))
        return false;
    const int result = LZ4_compress_default(static_cast<const char*>(source), static_cast<char*>(destination),
                                            static_cast<int>(sourceSize), static_cast<int>(destinationSize));
    destinationSize = result > 0 ? static_cast<size_t>(result) : 0;
    return result > 0;
}
