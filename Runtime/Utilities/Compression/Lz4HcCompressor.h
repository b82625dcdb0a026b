#pragma once
// LZ4 HC front end: the LZ4 library's high-compression compressor, one shot only.

#include "Runtime/Utilities/Compression/Compression.h"

class Lz4HcCompressor : public ICompressor
{
public:
    CompressionType GetCompressionType() const override { return kCompressionLz4HC; }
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

    // The level passed to the LZ4 library for each compression level (0 and below: the
    // library's default).
    static int GetLibraryLevel(CompressionLevel level);
};
