#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <lz4.h>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Utilities/Compression/Compression.h"
#include "Runtime/Utilities/Compression/Lz4Compressor.h"
#include "Runtime/Utilities/Compression/Lz4Decompressor.h"
#include "Runtime/Utilities/Compression/Lz4HcCompressor.h"
#include "Runtime/Utilities/Compression/LzmaCompressor.h"
#include "Runtime/Utilities/Compression/LzmaDecompressor.h"

namespace
{
// Compressible but not trivial: words from a small vocabulary with a pseudo-random choice.
std::vector<uint8_t> MakeData(size_t size, uint32_t seed = 1)
{
    static const char* const kWords[] = {"mesh ",  "texture ", "shader ", "material ",
                                         "scene ", "prefab ",  "0x1F ",   "\n"};
    std::vector<uint8_t> data;
    data.reserve(size);
    while (data.size() < size)
    {
        seed = seed * 1664525u + 1013904223u;
        const char* word = kWords[(seed >> 24) % 8];
        for (const char* p = word; *p != 0 && data.size() < size; ++p)
            data.push_back(static_cast<uint8_t>(*p));
        if ((seed & 0xFF) < 8 && data.size() < size)
            data.push_back(static_cast<uint8_t>(seed >> 8));
    }
    return data;
}

struct CompressorDeleter
{
    void operator()(ICompressor* c) const { MORVO_DELETE(c, kMemFile); }
    void operator()(IDecompressor* d) const { MORVO_DELETE(d, kMemFile); }
};
using CompressorPtr = std::unique_ptr<ICompressor, CompressorDeleter>;
using DecompressorPtr = std::unique_ptr<IDecompressor, CompressorDeleter>;

TEST(CompressionTests, OneShotRoundTripsAtMaximumLevel)
{
    const std::vector<uint8_t> data = MakeData(100000);
    for (CompressionType type : {kCompressionLz4, kCompressionLz4HC, kCompressionLzma})
    {
        CompressorPtr compressor(CreateCompressor(type, kMemFile));
        DecompressorPtr decompressor(CreateDecompressor(type, kMemFile));
        ASSERT_TRUE(compressor && decompressor);
        EXPECT_EQ(compressor->GetCompressionType(), type);

        std::vector<uint8_t> packed(compressor->GetMaxCompressedSize(data.size()));
        size_t packedSize = packed.size();
        ASSERT_TRUE(compressor->Compress(data.data(), data.size(), packed.data(), packedSize, kCompressionLevelMaximum))
            << type;
        EXPECT_LT(packedSize, data.size() / 2) << type;

        std::vector<uint8_t> unpacked(data.size());
        size_t sourceSize = packedSize;
        size_t unpackedSize = unpacked.size();
        ASSERT_TRUE(decompressor->Decompress(packed.data(), sourceSize, unpacked.data(), unpackedSize)) << type;
        EXPECT_EQ(unpackedSize, data.size()) << type;
        EXPECT_EQ(sourceSize, packedSize) << type;
        EXPECT_EQ(unpacked, data) << type;
    }
}

// The properties header: lc 3, lp 0, pb 2 give 0x5D; the dictionary is the level's, reduced to
// the smallest 2^n or 3 * 2^n that holds the source.
TEST(CompressionTests, LzmaOneShotHeaderBytes)
{
    struct Case
    {
        size_t size;
        CompressionLevel level;
        uint8_t header[5];
    };
    const Case cases[] = {
        {100000, kCompressionLevelMaximum, {0x5D, 0x00, 0x00, 0x02, 0x00}}, // 2^17
        {1000, kCompressionLevelMaximum, {0x5D, 0x00, 0x10, 0x00, 0x00}},   // at least 4096
        {5000, kCompressionLevelNormal, {0x5D, 0x00, 0x18, 0x00, 0x00}},    // 3 * 2^11
        {300000, kCompressionLevelFastest, {0x5D, 0x00, 0x00, 0x04, 0x00}}, // level 2 default: 2^18
        {0, kCompressionLevelNone, {0x5D, 0x00, 0x10, 0x00, 0x00}},
    };
    LzmaCompressor compressor;
    LzmaDecompressor decompressor;
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> data = MakeData(c.size, 7);
        std::vector<uint8_t> packed(compressor.GetMaxCompressedSize(c.size));
        size_t packedSize = packed.size();
        ASSERT_TRUE(compressor.Compress(data.data(), data.size(), packed.data(), packedSize, c.level)) << c.size;
        EXPECT_EQ(std::memcmp(packed.data(), c.header, 5), 0) << c.size;

        std::vector<uint8_t> unpacked(c.size);
        size_t sourceSize = packedSize;
        size_t unpackedSize = unpacked.size();
        ASSERT_TRUE(decompressor.Decompress(packed.data(), sourceSize, unpacked.data(), unpackedSize));
        EXPECT_EQ(unpacked, data);
    }
}

TEST(CompressionTests, LzmaOneShotRefusesTooSmallDestinations)
{
    const std::vector<uint8_t> data = MakeData(10000);
    LzmaCompressor compressor;
    uint8_t small[64];
    size_t size = 4;
    EXPECT_FALSE(compressor.Compress(data.data(), data.size(), small, size, kCompressionLevelNormal));
    size = sizeof(small);
    EXPECT_FALSE(compressor.Compress(data.data(), data.size(), small, size, kCompressionLevelNormal));
}

// One-shot decoding accepts a stream that ends anywhere: it reports what it produced, and the
// caller who knows the size compares.
TEST(CompressionTests, LzmaOneShotReportsTheBytesItProduced)
{
    const std::vector<uint8_t> data = MakeData(50000);
    LzmaCompressor compressor;
    LzmaDecompressor decompressor;
    std::vector<uint8_t> packed(compressor.GetMaxCompressedSize(data.size()));
    size_t packedSize = packed.size();
    ASSERT_TRUE(compressor.Compress(data.data(), data.size(), packed.data(), packedSize, kCompressionLevelNormal));

    // Room for more than there is: all bytes, all input.
    std::vector<uint8_t> roomy(data.size() + 1000);
    size_t sourceSize = packedSize;
    size_t producedSize = roomy.size();
    ASSERT_TRUE(decompressor.Decompress(packed.data(), sourceSize, roomy.data(), producedSize));
    EXPECT_EQ(producedSize, data.size());
    EXPECT_EQ(sourceSize, packedSize);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), roomy.begin()));

    // A truncated stream: fewer bytes than expected, and they are right.
    sourceSize = packedSize / 2;
    producedSize = roomy.size();
    ASSERT_TRUE(decompressor.Decompress(packed.data(), sourceSize, roomy.data(), producedSize));
    EXPECT_LT(producedSize, data.size());
    EXPECT_GT(producedSize, 0u);
    EXPECT_TRUE(std::equal(roomy.begin(), roomy.begin() + static_cast<ptrdiff_t>(producedSize), data.begin()));

    // Less room than the data: stops when full.
    std::vector<uint8_t> part(1000);
    sourceSize = packedSize;
    producedSize = part.size();
    ASSERT_TRUE(decompressor.Decompress(packed.data(), sourceSize, part.data(), producedSize));
    EXPECT_EQ(producedSize, part.size());
    EXPECT_LT(sourceSize, packedSize);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));
}

TEST(CompressionTests, MalformedInputFailsCleanly)
{
    std::vector<uint8_t> out(4096);
    LzmaDecompressor lzma;
    Lz4Decompressor lz4;
    const uint8_t badProperties[] = {0xE1, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    size_t sourceSize = sizeof(badProperties);
    size_t outSize = out.size();
    EXPECT_FALSE(lzma.Decompress(badProperties, sourceSize, out.data(), outSize));

    sourceSize = 3;
    EXPECT_FALSE(lzma.Decompress(badProperties, sourceSize, out.data(), outSize));

    // A header asking for a 4 GiB dictionary does not make one-shot decoding allocate it.
    const std::vector<uint8_t> data = MakeData(3000);
    LzmaCompressor compressor;
    std::vector<uint8_t> packed(compressor.GetMaxCompressedSize(data.size()));
    size_t packedSize = packed.size();
    ASSERT_TRUE(compressor.Compress(data.data(), data.size(), packed.data(), packedSize, kCompressionLevelNormal));
    std::memset(packed.data() + 1, 0xFF, 4);
    sourceSize = packedSize;
    outSize = data.size();
    ASSERT_TRUE(lzma.Decompress(packed.data(), sourceSize, out.data(), outSize));
    EXPECT_EQ(outSize, data.size());
    EXPECT_EQ(std::memcmp(out.data(), data.data(), data.size()), 0);

    std::vector<uint8_t> garbage = MakeData(2000, 99);
    for (size_t i = 5; i < garbage.size(); i += 3)
        garbage[i] ^= 0xA5;
    sourceSize = garbage.size();
    outSize = out.size();
    lzma.Decompress(garbage.data(), sourceSize, out.data(), outSize); // any result, no crash
    EXPECT_LE(outSize, out.size());

    sourceSize = garbage.size();
    outSize = out.size();
    EXPECT_FALSE(lz4.Decompress(garbage.data(), sourceSize, out.data(), outSize));
    EXPECT_EQ(outSize, 0u);
}

TEST(CompressionTests, Lz4RefusesSizesFromIntMaxOn)
{
    Lz4Compressor lz4;
    Lz4HcCompressor lz4hc;
    Lz4Decompressor decompressor;
    uint8_t byte = 0;
    uint8_t out[64];
    LogCapture log;
    size_t outSize = sizeof(out);
    // The size check comes before any byte is touched.
    EXPECT_FALSE(lz4.Compress(&byte, static_cast<size_t>(INT_MAX), out, outSize, kCompressionLevelFast));
    outSize = sizeof(out);
    EXPECT_FALSE(lz4hc.Compress(&byte, static_cast<size_t>(INT_MAX), out, outSize, kCompressionLevelFast));
    outSize = static_cast<size_t>(INT_MAX);
    EXPECT_FALSE(lz4.Compress(&byte, 1, out, outSize, kCompressionLevelFast));
    size_t sourceSize = static_cast<size_t>(INT_MAX);
    outSize = sizeof(out);
    EXPECT_FALSE(decompressor.Decompress(&byte, sourceSize, out, outSize));
    EXPECT_EQ(log.Take().size(), 4u);

    outSize = sizeof(out);
    EXPECT_TRUE(lz4.Compress(&byte, 1, out, outSize, kCompressionLevelFast));
    outSize = sizeof(out);
    lz4.Compress(&byte, 1, out, outSize, kCompressionLevelNone);
    EXPECT_TRUE(log.Contains("Lz4 doesn't support kCompressionLevelNone"));
}

// The bound is computed in 64 bits: sizes past 2 GiB are not cut or turned negative.
TEST(CompressionTests, Lz4SizeBoundDoesNotTruncate)
{
    Lz4Compressor lz4;
    Lz4HcCompressor lz4hc;
    for (uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(100000), uint64_t(LZ4_MAX_INPUT_SIZE)})
    {
        EXPECT_EQ(lz4.GetMaxCompressedSize(size), static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(size))));
        EXPECT_EQ(lz4hc.GetMaxCompressedSize(size), lz4.GetMaxCompressedSize(size));
    }
    const uint64_t large = 3ull << 30;
    EXPECT_EQ(lz4.GetMaxCompressedSize(large), large + large / 255 + 16);
    EXPECT_EQ(lz4.GetMaxCompressedSize(1ull << 32), (1ull << 32) + (1ull << 32) / 255 + 16);

    LzmaCompressor lzma;
    EXPECT_EQ(lzma.GetMaxCompressedSize(300), 300u + 100u + 133u);
    EXPECT_EQ(lzma.GetMaxCompressedSize(large), large + large / 3 + 133);
}

TEST(CompressionTests, FactoriesByType)
{
    LogCapture log;
    EXPECT_EQ(CreateCompressor(kCompressionNone, kMemFile), nullptr);
    EXPECT_EQ(CreateDecompressor(kCompressionNone, kMemFile), nullptr);
    EXPECT_TRUE(log.Take().empty());

    EXPECT_EQ(CreateCompressor(static_cast<CompressionType>(7), kMemFile), nullptr);
    EXPECT_TRUE(log.Contains("Compressing this format (7) is not supported on this platform."));
    EXPECT_EQ(CreateDecompressor(static_cast<CompressionType>(7), kMemFile), nullptr);
    EXPECT_TRUE(log.Contains("Decompressing this format (7) is not supported on this platform."));

    DecompressorPtr hc(CreateDecompressor(kCompressionLz4HC, kMemFile));
    EXPECT_NE(dynamic_cast<Lz4Decompressor*>(hc.get()), nullptr);
    CompressorPtr lzma(CreateCompressor(kCompressionLzma, kMemFile));
    EXPECT_NE(dynamic_cast<LzmaCompressor*>(lzma.get()), nullptr);

    // LZ4 has no streaming.
    void* context = nullptr;
    CompressorPtr lz4(CreateCompressor(kCompressionLz4, kMemFile));
    EXPECT_FALSE(lz4->BeginStreaming(&context, kCompressionLevelFast));
    EXPECT_FALSE(hc->BeginStreaming(&context));
}

// Streams a compression in pieces and drains it; returns the whole compressed stream.
std::vector<uint8_t> CompressStreaming(const std::vector<uint8_t>& data, size_t pieceSize, size_t outChunk)
{
    LzmaCompressor compressor;
    void* context = nullptr;
    EXPECT_TRUE(compressor.BeginStreaming(&context, kCompressionLevelNormal));
    std::vector<uint8_t> result;
    std::vector<uint8_t> chunk(outChunk);
    size_t offset = 0;
    do
    {
        const size_t piece = std::min(pieceSize, data.size() - offset);
        const bool last = offset + piece == data.size();
        size_t sourceSize = piece;
        size_t outSize = chunk.size();
        EXPECT_TRUE(compressor.CompressStream(context, data.data() + offset, sourceSize, chunk.data(), outSize, last));
        EXPECT_EQ(sourceSize, piece);
        result.insert(result.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(outSize));
        offset += piece;
    } while (offset < data.size());
    // Drained when a finishing call gives nothing more.
    for (;;)
    {
        size_t sourceSize = 0;
        size_t outSize = chunk.size();
        EXPECT_TRUE(compressor.CompressStream(context, nullptr, sourceSize, chunk.data(), outSize, true));
        if (outSize == 0)
            break;
        result.insert(result.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(outSize));
    }
    compressor.EndStreaming(context);
    return result;
}

TEST(CompressionTests, StreamingCompressionRestoresThroughStreamingAndOneShotDecompression)
{
    const std::vector<uint8_t> data = MakeData(300000, 3);
    const std::vector<uint8_t> packed = CompressStreaming(data, 7000, 4096);
    ASSERT_GT(packed.size(), 5u);
    const uint8_t header[5] = {0x5D, 0x00, 0x00, 0x08, 0x00}; // dictionary 0x80000
    EXPECT_EQ(std::memcmp(packed.data(), header, 5), 0);
    EXPECT_LT(packed.size(), data.size() / 2);

    // Streaming decompression in small pieces of input and output.
    LzmaDecompressor decompressor;
    void* context = nullptr;
    ASSERT_TRUE(decompressor.BeginStreaming(&context));
    std::vector<uint8_t> restored;
    std::vector<uint8_t> out(3000);
    size_t inOffset = 0;
    for (int guard = 0; guard < 100000; ++guard)
    {
        size_t sourceSize = std::min<size_t>(1111, packed.size() - inOffset);
        size_t outSize = out.size();
        ASSERT_TRUE(decompressor.DecompressStream(context, packed.data() + inOffset, sourceSize, out.data(), outSize,
                                                  kDecompressionFinishAny));
        inOffset += sourceSize;
        restored.insert(restored.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(outSize));
        if (sourceSize == 0 && outSize == 0)
            break;
    }
    decompressor.EndStreaming(context);
    EXPECT_EQ(inOffset, packed.size());
    EXPECT_EQ(restored, data);

    // The end mark lets one-shot decoding stop at the end of the data.
    std::vector<uint8_t> oneShot(data.size() + 100);
    size_t sourceSize = packed.size();
    size_t outSize = oneShot.size();
    ASSERT_TRUE(decompressor.Decompress(packed.data(), sourceSize, oneShot.data(), outSize));
    EXPECT_EQ(outSize, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), oneShot.begin()));
}

TEST(CompressionTests, StreamingWithOnePieceAndEmptyInput)
{
    const std::vector<uint8_t> data = MakeData(1000, 5);
    const std::vector<uint8_t> packed = CompressStreaming(data, data.size(), 1 << 16);
    LzmaDecompressor decompressor;
    std::vector<uint8_t> out(data.size());
    size_t sourceSize = packed.size();
    size_t outSize = out.size();
    ASSERT_TRUE(decompressor.Decompress(packed.data(), sourceSize, out.data(), outSize));
    EXPECT_EQ(out, data);

    LzmaCompressor compressor;
    void* context = nullptr;
    ASSERT_TRUE(compressor.BeginStreaming(&context, kCompressionLevelFast));
    uint8_t chunk[256];
    size_t empty = 0;
    size_t chunkSize = sizeof(chunk);
    ASSERT_TRUE(compressor.CompressStream(context, nullptr, empty, chunk, chunkSize, true));
    EXPECT_GT(chunkSize, 5u); // header and end mark
    size_t more = sizeof(chunk) - chunkSize;
    size_t none = 0;
    ASSERT_TRUE(compressor.CompressStream(context, nullptr, none, chunk + chunkSize, more, true));
    EXPECT_EQ(more, 0u);
    compressor.EndStreaming(context);
}

TEST(CompressionTests, StreamingRefusesAFirstDestinationBelowTheHeader)
{
    LzmaCompressor compressor;
    void* context = nullptr;
    ASSERT_TRUE(compressor.BeginStreaming(&context, kCompressionLevelNormal));
    const uint8_t data[10] = {};
    uint8_t out[4];
    size_t sourceSize = sizeof(data);
    size_t outSize = sizeof(out);
    EXPECT_FALSE(compressor.CompressStream(context, data, sourceSize, out, outSize, false));
    EXPECT_FALSE(compressor.CompressStream(nullptr, data, sourceSize, out, outSize, false));
    // Beginning again on a held context ends the old one first.
    ASSERT_TRUE(compressor.BeginStreaming(&context, kCompressionLevelNormal));
    compressor.EndStreaming(context);
    compressor.EndStreaming(nullptr);
}

// Ending a stream that was never finished must not wait forever for the worker.
TEST(CompressionTests, EndingAnUnfinishedStreamStopsTheWorker)
{
    const std::vector<uint8_t> data = MakeData(100000, 11);
    LzmaCompressor compressor;
    void* context = nullptr;
    ASSERT_TRUE(compressor.BeginStreaming(&context, kCompressionLevelNormal));
    std::vector<uint8_t> out(1024);
    size_t sourceSize = data.size();
    size_t outSize = out.size();
    ASSERT_TRUE(compressor.CompressStream(context, data.data(), sourceSize, out.data(), outSize, false));
    compressor.EndStreaming(context);
}
} // namespace
