#pragma once
// LZMA front end: one-shot compression into a 5-byte properties header and a raw LZMA stream
// without end mark, and streaming compression (with end mark) whose encoder runs on a worker
// thread fed through blocking byte queues.

#include "Runtime/Utilities/Compression/Compression.h"

class LzmaCompressor : public ICompressor
{
public:
    static constexpr uint32_t kStreamDictionarySize = 0x80000;

    CompressionType GetCompressionType() const override { return kCompressionLzma; }
    // size + size / 3 + 133.
    uint64_t GetMaxCompressedSize(uint64_t inputSize) const override;
    bool Compress(const void* source, size_t sourceSize, void* destination, size_t& destinationSize,
                  CompressionLevel level) const override;

    // A finished stream is drained when a CompressStream call with finish set gives back a
    // destination size of 0.
    bool BeginStreaming(void** context, CompressionLevel level) override;
    void EndStreaming(void* context) override;
    bool CompressStream(void* context, const void* source, size_t& sourceSize, void* destination,
                        size_t& destinationSize, bool finish) override;
};
