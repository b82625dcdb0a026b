#include "Runtime/Utilities/Compression/Lz4HcCompressor.h"

#include <lz4hc.h>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Compression/Lz4Compressor.h"

namespace
{
const int kLibraryLevels[] = {-1, 2, 5, 0, 9, 16};
}

int Lz4HcCompressor::GetLibraryLevel(CompressionLevel level)
{
    if (level < kCompressionLevelNone || level > kCompressionLevelMaximum)
        return 0;
    return kLibraryLevels[level];
}

uint64_t Lz4HcCompressor::GetMaxCompressedSize(uint64_t inputSize) const
{
    return lz4_front_end::CompressBound(inputSize);
}

bool Lz4HcCompressor::Compress(const void* source, size_t sourceSize, void* destination, size_t& destinationSize,
                               CompressionLevel level) const
{
    if (level == kCompressionLevelNone)
        ReportAssertionFailure("Runtime/Utilities/Compression/Lz4HcCompressor", 17, -1,
                               "Lz4 doesn't support kCompressionLevelNone");
    if (!lz4_front_end::CheckSizes(sourceSize, destinationSize))
        return false;
    const int result =
        LZ4_compress_HC(static_cast<const char*>(source), static_cast<char*>(destination), static_cast<int>(sourceSize),
                        static_cast<int>(destinationSize), GetLibraryLevel(level));
    destinationSize = result > 0 ? static_cast<size_t>(result) : 0;
    return result > 0;
}
