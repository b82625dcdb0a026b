#pragma once
// LZMA decompression front end: a 5-byte properties header followed by a raw LZMA stream, with
// or without end mark. One-shot decoding stops wherever the input or the output ends and
// reports the bytes it produced; streaming decoding runs on the caller's thread.

#include "Runtime/Utilities/Compression/Compression.h"

class LzmaDecompressor : public IDecompressor
{
public:
    CompressionType GetCompressionType() const override { return kCompressionLzma; }
    // sourceSize comes back as the bytes consumed (header included), destinationSize as the
    // bytes produced: a stream that ends early gives fewer bytes than the caller expected,
    // which the caller sees by comparing.
    bool Decompress(const void* source, size_t& sourceSize, void* destination, size_t& destinationSize) const override;
    bool BeginStreaming(void** context) override;
    void EndStreaming(void* context) override;
    bool DecompressStream(void* context, const void* source, size_t& sourceSize, void* destination,
                          size_t& destinationSize, DecompressionFinishMode finishMode) override;
};
