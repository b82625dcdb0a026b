#pragma once
// LZ4 decompression front end (serves LZ4 and LZ4 HC data alike): the LZ4 library's
// bounds-checked decompressor, one shot only.

#include "Runtime/Utilities/Compression/Compression.h"

class Lz4Decompressor : public IDecompressor
{
public:
    CompressionType GetCompressionType() const override { return kCompressionLz4; }
    // The source size is left as it came in.
    bool Decompress(const void* source, size_t& sourceSize, void* destination, size_t& destinationSize) const override;
    bool BeginStreaming(void** /*context*/) override { return false; }
    void EndStreaming(void* /*context*/) override {}
    bool DecompressStream(void* /*context*/, const void* /*source*/, size_t& /*sourceSize*/, void* /*destination*/,
                          size_t& /*destinationSize*/, DecompressionFinishMode /*finishMode*/) override
    {
        return false;
    }
};
