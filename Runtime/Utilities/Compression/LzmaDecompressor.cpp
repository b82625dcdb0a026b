#include "Runtime/Utilities/Compression/LzmaDecompressor.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/Compression/LzmaSupport.h"

namespace
{
const char kSourceUnit[] = "Runtime/Utilities/Compression/LzmaDecompressor";

struct LzmaDecompressStream
{
    lzma_stream decoder = LZMA_STREAM_INIT;
    bool initialized = false;
    bool ended = false; // the end mark was read; nothing more comes out
};

bool StartDecoder(lzma_stream& decoder, const uint8_t* header, uint64_t dictionaryLimit)
{
    lzma_options_lzma options;
    if (!lzma_front_end::ReadProperties(header, options))
        return false;
    if (options.dict_size > dictionaryLimit)
        options.dict_size = static_cast<uint32_t>(dictionaryLimit);
    // The plain LZMA1 decoder: the size is unknown, an end mark ends the stream, and the end
    // of the input anywhere else just means that more input is needed.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    decoder.allocator = lzma_front_end::GetAllocator();
    return lzma_raw_decoder(&decoder, filters) == LZMA_OK;
}

// Decodes until the output is full, the input is used up or the end mark is read. Returns
// LZMA_OK, LZMA_STREAM_END or the library's error.
lzma_ret DecodeAvailable(lzma_stream& decoder)
{
    for (;;)
    {
        const uint64_t inBefore = decoder.total_in;
        const uint64_t outBefore = decoder.total_out;
        const lzma_ret ret = lzma_code(&decoder, LZMA_RUN);
        if (ret == LZMA_STREAM_END)
            return ret;
        // No progress is reported as a buffer error; here it only means the input or the
        // output has run out.
        if (ret == LZMA_BUF_ERROR)
            return LZMA_OK;
        if (ret != LZMA_OK)
            return ret;
        if (decoder.avail_out == 0 || decoder.avail_in == 0)
            return LZMA_OK;
        if (decoder.total_in == inBefore && decoder.total_out == outBefore)
            return LZMA_OK;
    }
}
} // namespace

bool LzmaDecompressor::Decompress(const void* source, size_t& sourceSize, void* destination,
                                  size_t& destinationSize) const
{
    if (sourceSize < kLzmaPropertiesSize)
        return false;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    lzma_stream decoder = LZMA_STREAM_INIT;
    // Matches never reach back past the start of the output, so a dictionary the size of the
    // output suffices; a header that names a larger one cannot make this allocate more.
    if (!StartDecoder(decoder, in, destinationSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : destinationSize))
    {
        lzma_end(&decoder);
        return false;
    }
    decoder.next_in = in + kLzmaPropertiesSize;
    decoder.avail_in = sourceSize - kLzmaPropertiesSize;
    decoder.next_out = static_cast<uint8_t*>(destination);
    decoder.avail_out = destinationSize;
    const lzma_ret ret = destinationSize != 0 ? DecodeAvailable(decoder) : LZMA_OK;
    const uint64_t consumed = decoder.total_in;
    const uint64_t produced = decoder.total_out;
    lzma_end(&decoder);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END)
        return false;
    sourceSize = static_cast<size_t>(consumed) + kLzmaPropertiesSize;
    destinationSize = static_cast<size_t>(produced);
    return true;
}

bool LzmaDecompressor::BeginStreaming(void** context)
{
    LzmaDecompressStream* stream = static_cast<LzmaDecompressStream*>(*context);
    if (stream == nullptr)
    {
        stream = MORVO_NEW_ALIGNED(LzmaDecompressStream, kMemFile, 8)();
        *context = stream;
    }
    else if (stream->initialized)
    {
        lzma_end(&stream->decoder);
        stream->decoder = LZMA_STREAM_INIT;
    }
    stream->initialized = false;
    stream->ended = false;
    return true;
}

void LzmaDecompressor::EndStreaming(void* context)
{
    if (context == nullptr)
        return;
    LzmaDecompressStream* stream = static_cast<LzmaDecompressStream*>(context);
    if (stream->initialized)
        lzma_end(&stream->decoder);
    stream->~LzmaDecompressStream();
    DeallocateWithLabel(stream, kMemFile, kSourceUnit, 73);
}

bool LzmaDecompressor::DecompressStream(void* context, const void* source, size_t& sourceSize, void* destination,
                                        size_t& destinationSize, DecompressionFinishMode /*finishMode*/)
{
    if (context == nullptr)
        return false;
    LzmaDecompressStream& stream = *static_cast<LzmaDecompressStream*>(context);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    size_t consumed = 0;
    if (!stream.initialized)
    {
        if (sourceSize < kLzmaPropertiesSize)
            return false;
        // The total size is unknown here: the header's dictionary is allocated as it stands,
        // and a size the system cannot give fails cleanly through the allocator.
        if (!StartDecoder(stream.decoder, in, UINT32_MAX))
        {
            lzma_end(&stream.decoder);
            stream.decoder = LZMA_STREAM_INIT;
            return false;
        }
        stream.initialized = true;
        consumed = kLzmaPropertiesSize;
    }
    if (stream.ended)
    {
        sourceSize = consumed;
        destinationSize = 0;
        return true;
    }
    stream.decoder.next_in = in + consumed;
    stream.decoder.avail_in = sourceSize - consumed;
    stream.decoder.next_out = static_cast<uint8_t*>(destination);
    stream.decoder.avail_out = destinationSize;
    const uint64_t inBefore = stream.decoder.total_in;
    const uint64_t outBefore = stream.decoder.total_out;
    const lzma_ret ret = destinationSize != 0 ? DecodeAvailable(stream.decoder) : LZMA_OK;
    if (ret != LZMA_OK && ret != LZMA_STREAM_END)
        return false;
    if (ret == LZMA_STREAM_END)
        stream.ended = true;
    sourceSize = consumed + static_cast<size_t>(stream.decoder.total_in - inBefore);
    destinationSize = static_cast<size_t>(stream.decoder.total_out - outBefore);
    return true;
}
