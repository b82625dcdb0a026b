#pragma once
// One interface for compressing and decompressing memory blocks whatever the format (LZ4,
// LZ4 HC, LZMA with its 5-byte properties header), with a streaming mode for LZMA. Front ends
// are made per format by CreateCompressor and CreateDecompressor; the caller owns them and
// deletes them with MORVO_DELETE under the label it created them with.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

enum CompressionType : int32_t
{
    kCompressionNone = 0,
    kCompressionLzma = 1,
    kCompressionLz4 = 2,
    kCompressionLz4HC = 3,
};

enum CompressionLevel : int32_t
{
    kCompressionLevelNone = 0,
    kCompressionLevelFastest = 1,
    kCompressionLevelFast = 2,
    kCompressionLevelNormal = 3,
    kCompressionLevelHigh = 4,
    kCompressionLevelMaximum = 5,
};

// How a streaming decompression treats the end of the given output: any point, or the end of
// the stream.
enum DecompressionFinishMode : int32_t
{
    kDecompressionFinishAny = 0,
    kDecompressionFinishEnd = 1,
};

// The LZMA properties header in front of every LZMA stream: one byte (pb * 5 + lp) * 9 + lc,
// then the dictionary size as a little-endian 32-bit number.
inline constexpr size_t kLzmaPropertiesSize = 5;

class ICompressor
{
public:
    virtual ~ICompressor() = default;
    virtual CompressionType GetCompressionType() const = 0;
    // The worst-case output size of Compress for inputSize bytes.
    virtual uint64_t GetMaxCompressedSize(uint64_t inputSize) const = 0;
    // One shot: compresses sourceSize bytes into destination, whose capacity destinationSize
    // holds on entry; on success destinationSize holds the bytes written.
    virtual bool Compress(const void* source, size_t sourceSize, void* destination, size_t& destinationSize,
                          CompressionLevel level) const = 0;
    // Streaming: Begin, any number of CompressStream calls (the last ones with finish set until
    // the output is drained), End. sourceSize comes back as the bytes taken, destinationSize as
    // the bytes written. Formats without streaming return false.
    virtual bool BeginStreaming(void** context, CompressionLevel level) = 0;
    virtual void EndStreaming(void* context) = 0;
    virtual bool CompressStream(void* context, const void* source, size_t& sourceSize, void* destination,
                                size_t& destinationSize, bool finish) = 0;
};

class IDecompressor
{
public:
    virtual ~IDecompressor() = default;
    virtual CompressionType GetCompressionType() const = 0;
    // One shot: sourceSize and destinationSize hold the input size and the output capacity on
    // entry; on success destinationSize holds the bytes produced, which callers that know the
    // uncompressed size compare with it.
    virtual bool Decompress(const void* source, size_t& sourceSize, void* destination,
                            size_t& destinationSize) const = 0;
    virtual bool BeginStreaming(void** context) = 0;
    virtual void EndStreaming(void* context) = 0;
    // sourceSize comes back as the bytes consumed, destinationSize as the bytes produced.
    virtual bool DecompressStream(void* context, const void* source, size_t& sourceSize, void* destination,
                                  size_t& destinationSize, DecompressionFinishMode finishMode) = 0;
};

// Null for kCompressionNone (silently) and for unknown types (with an error).
ICompressor* CreateCompressor(CompressionType type, const MemLabelId& label);
IDecompressor* CreateDecompressor(CompressionType type, const MemLabelId& label);
