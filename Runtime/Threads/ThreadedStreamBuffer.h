#pragma once
// A single-writer, single-reader byte stream that carries commands and their data from one
// thread to another. The writer appends values at aligned positions and publishes them in
// batches with WriteSubmitData; the reader takes values in exactly the same sequence of sizes
// and alignments and gives the space back with ReadReleaseData. In ring-buffer mode both sides
// share one power-of-two ring and block each other only when it is full or empty, spinning
// first and then sleeping on a semaphore. The same class serves as a growable write-only
// buffer and as a read-only view of finished data.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "PlatformDependent/Kernlib/Kernlib_Semaphore.h"
#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Profiler/ProfilerMarker.h"

class alignas(64) ThreadedStreamBuffer
{
public:
    enum Mode : int32_t
    {
        kModeRingBuffer = 0,      // shared power-of-two ring; reader and writer run concurrently
        kModeReadOnly = 1,        // a reader over existing data; the mode of a new stream
        kModeGrowable = 2,        // writer only; grows by reallocation
        kModeBlockAllocating = 3, // ThreadedBlockAllocatingBuffer
    };

    enum SignalMode : int32_t
    {
        kSignalModeRelaxed = 0,    // wakes a partner only when its sleeping flag is seen set
        kSignalModeGuaranteed = 1, // always wakes a partner that has announced it sleeps
    };

    // Every value occupies a multiple of this many bytes, so positions stay multiples of it.
    static constexpr uint32_t kDefaultAlignment = 4;
    static constexpr uint32_t kDefaultSpinCount = 10000;
    static constexpr uint32_t kDefaultChunkSize = 4096;

    // Offsets {from, to} in a side's current buffer.
    struct BufferRange
    {
        uint32_t from;
        uint32_t to;
    };
    // The range an overflow handler returns for a request that can never be served.
    static constexpr uint32_t kFailedOffset = 0xFFFFFFFF;

    // One side's view of its current buffer.
    struct BufferState
    {
        char* buffer;
        uint32_t position;     // offset of the next value
        uint32_t limit;        // how far this side may go now; refreshed by the overflow handlers
        uint32_t capacity;     // size of the current buffer
        uint32_t streamOffset; // stream position of buffer[0]
    };

    using WaitCallback = void (*)(bool aboutToSleep);
    using SpinCallback = bool (*)(); // true restarts the reader's spin count
    using TickCallback = void (*)(ThreadedStreamBuffer* stream);
    // Fills at most chunkSize bytes at destination, stores how many in *produced; returns
    // whether more data follows.
    using StreamingDataProvider = bool (*)(void* destination, uint32_t chunkSize, uint32_t* produced, void* userData);
    using StreamingDataConsumer = void (*)(const void* data, uint32_t size, void* userData);

    explicit ThreadedStreamBuffer(const MemLabelId& label);
    ThreadedStreamBuffer(Mode mode, uint32_t size, const MemLabelId& label);
    ThreadedStreamBuffer(const void* data, uint32_t size);
    virtual ~ThreadedStreamBuffer();
    ThreadedStreamBuffer(const ThreadedStreamBuffer&) = delete;
    ThreadedStreamBuffer& operator=(const ThreadedStreamBuffer&) = delete;

    // Wakes a sleeping reader without submitting data.
    virtual void WakeReader();

    // kModeRingBuffer (size a power of two) or kModeGrowable (size may be 0).
    void Create(Mode mode, uint32_t size);
    void CreateReadOnly(const void* data, uint32_t size);
    // Growable mode only: empties the buffer for reuse.
    void ResetGrowable();
    // Values larger than this go through the streaming operations.
    void SetMaxNonStreamedSize(uint32_t size) { m_MaxNonStreamedSize = size; }
    uint32_t GetMaxNonStreamedSize() const { return m_MaxNonStreamedSize; }
    Mode GetMode() const { return m_Mode; }

    // Writer thread only. Reserves room for a value; null when the stream can never take it
    // (a read-only stream), after an assertion.
    void* GetWriteDataPointer(uint32_t size, uint32_t alignment = kDefaultAlignment);
    template<typename T>
    void WriteValueType(const T& value, uint32_t alignment = kDefaultAlignment)
    {
        static_assert(std::is_trivially_copyable_v<T>, "stream values are copied as bytes");
        if (void* destination = GetWriteDataPointer(sizeof(T), alignment))
            std::memcpy(destination, &value, sizeof(T));
    }
    // Publishes everything reserved so far.
    void WriteSubmitData(SignalMode signalMode = kSignalModeRelaxed);
    // A value of any size, written and published chunk by chunk so that the reader can take
    // a value larger than the ring while it is being written.
    void WriteStreamingData(const void* data, uint32_t size, SignalMode signalMode = kSignalModeRelaxed,
                            uint32_t alignment = kDefaultAlignment, uint32_t chunkSize = kDefaultChunkSize);
    // Data of unknown length, produced chunk by chunk until the provider says it is done.
    void WriteStreamingData(StreamingDataProvider provider, void* userData, SignalMode signalMode = kSignalModeRelaxed,
                            uint32_t alignment = kDefaultAlignment, uint32_t chunkSize = kDefaultChunkSize);
    // The writer's position in growable mode, the writer's capacity otherwise.
    uint32_t GetCurrentSize() const;
    // The start of the reader's buffer (a growable stream's data).
    void* GetBuffer() const { return m_Reader.buffer; }

    // Reader thread only. Takes a value, waiting for it in ring and block-allocating modes;
    // null when the stream can never deliver it (past the end of a read-only stream), after
    // an assertion.
    const void* GetReadDataPointer(uint32_t size, uint32_t alignment = kDefaultAlignment);
    // The value, or a value-initialised T when the stream cannot deliver it.
    template<typename T>
    T ReadValueType(uint32_t alignment = kDefaultAlignment)
    {
        static_assert(std::is_trivially_copyable_v<T>, "stream values are copied as bytes");
        T value{};
        if (const void* source = GetReadDataPointer(sizeof(T), alignment))
            std::memcpy(&value, source, sizeof(T));
        return value;
    }
    // Gives the space of everything taken back to the writer.
    void ReadReleaseData(SignalMode signalMode = kSignalModeRelaxed);
    // Takes a value written by the data form of WriteStreamingData into data (null skips it).
    // A stored size other than size is reported; the value is then taken whole (so the stream
    // stays in step) and at most size bytes are copied. False when the stream ran out.
    bool ReadStreamingData(void* data, uint32_t size, SignalMode signalMode = kSignalModeRelaxed,
                           uint32_t alignment = kDefaultAlignment, uint32_t chunkSize = kDefaultChunkSize);
    // Hands every chunk of a provider-written value to consumer; returns the bytes handed over.
    uint32_t ReadStreamingData(StreamingDataConsumer consumer, void* userData,
                               SignalMode signalMode = kSignalModeRelaxed, uint32_t alignment = kDefaultAlignment,
                               uint32_t chunkSize = kDefaultChunkSize);
    bool HasDataToRead() const;

    // Wakes a sleeping writer without releasing data.
    void WakeWriter();

    void SetReaderWaitCallback(WaitCallback callback) { m_ReaderWaitCallback = callback; }
    void SetReaderSpinCallback(SpinCallback callback) { m_ReaderSpinCallback = callback; }
    void SetWriterWaitCallback(WaitCallback callback) { m_WriterWaitCallback = callback; }
    void SetReaderTickCallback(TickCallback callback) { m_ReaderTickCallback = callback; }
    // Every call of the reader's overflow handler is then a sample of this marker.
    void SetReadWaitMarker(const profiling::Marker* marker) { m_ReadWaitMarker = marker; }

protected:
    // Called when a read would pass the reader's limit; may move the range (a wrap), and
    // returns {kFailedOffset, kFailedOffset} when the value can never come.
    virtual BufferRange HandleReadOverflow(BufferRange range);
    // Called when a write would pass the writer's limit.
    virtual BufferRange HandleWriteOverflow(BufferRange range);

    static constexpr BufferRange kFailedRange = {kFailedOffset, kFailedOffset};

    // Creates whichever of the two semaphores does not exist yet, the writer's first.
    void CreateSemaphores();
    // Sleeps on a semaphore inside a "Semaphore.WaitForSignal" sample.
    static void WaitOnSemaphore(Kernlib_Semaphore* semaphore);
    // Clears both shared offsets, both sleeping flags and both sides' states.
    void ClearStreamState();

    // header
    Mode m_Mode = kModeReadOnly;
    uint32_t m_MaxNonStreamedSize = 0x7FFFFFFF;
    char* m_OwnedBuffer = nullptr;
    MemLabelId m_Label;
    Kernlib_Semaphore* m_WriterSemaphore = nullptr;
    Kernlib_Semaphore* m_ReaderSemaphore = nullptr;
    const profiling::Marker* m_ReadWaitMarker = nullptr;
    uint32_t m_SpinCount = kDefaultSpinCount;

    // Shared words, each written by one side only. The offsets are published with release
    // stores and read with acquire loads: the bytes before an offset are written (or read out)
    // before the other side sees it. The flags change only through sequentially consistent
    // exchanges, which order a side's offset store before its look at the partner's flag.
    alignas(64) std::atomic<uint32_t> m_ReleasedOffset{0}; // written by the reader
    std::atomic<int32_t> m_WriterSleeping{0};
    alignas(64) std::atomic<uint32_t> m_SubmittedOffset{0}; // written by the writer
    std::atomic<int32_t> m_ReaderSleeping{0};

    alignas(64) BufferState m_Reader = {};
    WaitCallback m_ReaderWaitCallback = nullptr;
    SpinCallback m_ReaderSpinCallback = nullptr;

    alignas(64) BufferState m_Writer = {};
    WaitCallback m_WriterWaitCallback = nullptr;

    alignas(64) TickCallback m_ReaderTickCallback = nullptr;

private:
    // The overflow handler with the read-wait marker around it.
    BufferRange CallReadOverflow(BufferRange range);
    void SignalReaderIfSleeping(SignalMode signalMode);
    void SignalWriterIfSleeping(SignalMode signalMode);
};
