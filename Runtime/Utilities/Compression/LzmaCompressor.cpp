#include "Runtime/Utilities/Compression/LzmaCompressor.h"

#include <atomic>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Compression/CompressionStreamQueue.h"
#include "Runtime/Utilities/Compression/LzmaSupport.h"

namespace
{
const char kSourceUnit[] = "Runtime/Utilities/Compression/LzmaCompressor";
constexpr size_t kQueueCapacity = 16384;
constexpr uint64_t kQueueGrowThreshold = 0xFFFFFFFFu; // grow rather than block
constexpr size_t kWorkerChunk = 65536;

// One streaming compression: the caller's thread feeds the input queue and drains the output
// queue; the worker thread runs the encoder between them. They share nothing else but the
// atomic flags below.
struct LzmaCompressStream
{
    std::atomic<int32_t> result{0}; // the encoder run's result, 0 = success
    int32_t levelProperty = 0;
    bool encoderStarted = false;
    lzma_stream encoder = LZMA_STREAM_INIT;
    lzma_options_lzma options{};
    Thread thread;
    CompressionStreamQueue input{kQueueCapacity, kQueueGrowThreshold, kMemFile};
    CompressionStreamQueue output{kQueueCapacity, kQueueGrowThreshold, kMemFile};
    std::atomic<bool> encoderFinished{false};
    std::atomic<bool> threadDone{false};
};

uint32_t EncoderThread(void* userData)
{
    LzmaCompressStream& stream = *static_cast<LzmaCompressStream*>(userData);
    uint8_t* inBuffer = static_cast<uint8_t*>(MORVO_MALLOC(kMemFile, 2 * kWorkerChunk));
    uint8_t* outBuffer = inBuffer + kWorkerChunk;
    lzma_stream& encoder = stream.encoder;
    lzma_action action = LZMA_RUN;
    int32_t result = 0;
    for (;;)
    {
        if (encoder.avail_in == 0 && action == LZMA_RUN)
        {
            // Waits for input; 0 means the input is finished and drained.
            const size_t n = stream.input.Read(inBuffer, kWorkerChunk, true);
            if (n == 0)
                action = LZMA_FINISH;
            encoder.next_in = inBuffer;
            encoder.avail_in = n;
        }
        encoder.next_out = outBuffer;
        encoder.avail_out = kWorkerChunk;
        const lzma_ret ret = lzma_code(&encoder, action);
        const size_t produced = kWorkerChunk - encoder.avail_out;
        if (produced != 0)
            stream.output.Write(outBuffer, produced);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK)
        {
            result = static_cast<int32_t>(ret);
            break;
        }
    }
    MORVO_FREE(kMemFile, inBuffer);

    // Release order: the result and both flags are visible before the output queue wakes the
    // drain, which then finds the queue released and stops.
    stream.result.store(result, std::memory_order_relaxed);
    stream.encoderFinished.store(true, std::memory_order_release);
    stream.threadDone.store(true, std::memory_order_release);
    stream.output.SetReleased(true);
    return 0;
}

bool StartEncoder(LzmaCompressStream& stream, uint8_t header[kLzmaPropertiesSize])
{
    lzma_front_end::SetEncoderOptions(stream.options, stream.levelProperty, LzmaCompressor::kStreamDictionarySize);
    // The plain LZMA1 filter writes the end mark, which tells a decoder where a stream of
    // unknown size ends.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &stream.options}, {LZMA_VLI_UNKNOWN, nullptr}};
    stream.encoder.allocator = lzma_front_end::GetAllocator();
    if (lzma_raw_encoder(&stream.encoder, filters) != LZMA_OK)
        return false;
    stream.encoderStarted = true;
    lzma_front_end::WriteProperties(stream.options, header);
    stream.thread.Run(&EncoderThread, &stream);
    // A thread that failed to start neither runs nor has finished.
    return stream.thread.IsRunning() || stream.threadDone.load(std::memory_order_acquire);
}
} // namespace

uint64_t LzmaCompressor::GetMaxCompressedSize(uint64_t inputSize) const
{
    return inputSize + inputSize / 3 + 133;
}

bool LzmaCompressor::Compress(const void* source, size_t sourceSize, void* destination, size_t& destinationSize,
                              CompressionLevel level) const
{
    if (destinationSize < kLzmaPropertiesSize)
        return false;
    const int levelProperty = lzma_front_end::GetLevelProperty(level);
    lzma_options_lzma options;
    lzma_front_end::SetEncoderOptions(options, levelProperty,
                                      lzma_front_end::GetDictionarySize(levelProperty, sourceSize));
    // Without the end mark: the caller keeps the uncompressed size.
    options.ext_flags = 0;
    lzma_set_ext_size(options, static_cast<uint64_t>(sourceSize));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    uint8_t* out = static_cast<uint8_t*>(destination);
    lzma_front_end::WriteProperties(options, out);
    size_t written = 0;
    const lzma_ret ret =
        lzma_raw_buffer_encode(filters, lzma_front_end::GetAllocator(), static_cast<const uint8_t*>(source), sourceSize,
                               out + kLzmaPropertiesSize, &written, destinationSize - kLzmaPropertiesSize);
    if (ret != LZMA_OK)
        return false;
    destinationSize = written + kLzmaPropertiesSize;
    return true;
}

bool LzmaCompressor::BeginStreaming(void** context, CompressionLevel level)
{
    if (*context != nullptr)
        EndStreaming(*context);
    // Aligned as its rings need (their counters sit on cache lines of their own).
    LzmaCompressStream* stream = MORVO_NEW(LzmaCompressStream, kMemFile)();
    stream->levelProperty = lzma_front_end::GetLevelProperty(level);
    *context = stream;
    return true;
}

void LzmaCompressor::EndStreaming(void* context)
{
    if (context == nullptr)
        return;
    LzmaCompressStream* stream = static_cast<LzmaCompressStream*>(context);
    stream->input.SetReleased(true);
    if (stream->thread.IsRunning() || stream->encoderStarted)
        stream->thread.WaitForExit();
    if (stream->encoderStarted)
        lzma_end(&stream->encoder);
    stream->~LzmaCompressStream();
    DeallocateWithLabel(stream, kMemFile, kSourceUnit, 170);
}

bool LzmaCompressor::CompressStream(void* context, const void* source, size_t& sourceSize, void* destination,
                                    size_t& destinationSize, bool finish)
{
    if (context == nullptr)
        return false;
    LzmaCompressStream& stream = *static_cast<LzmaCompressStream*>(context);
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t written = 0;
    if (!stream.encoderStarted)
    {
        if (destinationSize < kLzmaPropertiesSize)
            return false;
        if (!StartEncoder(stream, out))
            return false;
        written = kLzmaPropertiesSize;
    }

    // The input queue grows rather than blocks, so the whole source is taken at once.
    if (sourceSize != 0 && !stream.input.IsReleased())
        stream.input.Write(source, sourceSize);
    else
        sourceSize = 0;
    if (finish)
        stream.input.SetReleased(true);

    // Without finish take what the encoder has produced so far; with finish wait for output
    // until the worker has released the output queue.
    while (written < destinationSize)
    {
        const size_t n = stream.output.Read(out + written, destinationSize - written, finish);
        if (n == 0)
            break;
        written += n;
    }
    destinationSize = written;
    if (stream.threadDone.load(std::memory_order_acquire) && stream.result.load(std::memory_order_relaxed) != 0)
        return false;
    return true;
}
