#pragma once
// LZ4 front end: the LZ4 library's default compressor, one shot only.

#include "Runtime/Utilities/Compression/Compression.h"

class Lz4Compressor : public ICompressor
{
public:
    CompressionType GetCompressionType() const override { return kCompressionLz4; }
    // The library's bound, computed in 64 bits so that no size is cut to 32 bits.
    uint64_t GetMaxCompressedSize(uint64_t inputSize) const override;
    bool Compress(const void* source, size_t sourceSize, void* destination, size_t& destinationSize,
                  CompressionLevel level) const override;
    bool BeginStreaming(void** /*context*/, CompressionLevel /*level*/) override { return false; }
    void EndStreaming(void* /*context*/) override {}
    bool CompressStream(void* /*context*/, const void* /*source*/, size_t& /*sourceSize*/, void* /*destination*/,
                        size_t& /*destinationSize*/, bool /*finish*/) override
    {
        return false;
    }
};

namespace lz4_front_end
{
// The worst-case LZ4 output for inputSize bytes (the library's formula, without its 32-bit
// limit).
uint64_t CompressBound(uint64_t inputSize);
// The sizes the LZ4 library can take: both below INT_MAX; reports and returns false otherwise.
bool CheckSizes(size_t sourceSize, size_t destinationSize);
} // namespace lz4_front_end
