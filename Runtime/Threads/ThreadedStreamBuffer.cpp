#include "Runtime/Threads/ThreadedStreamBuffer.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/SemaphoreWaitMarker.h"

#include <new>

namespace
{
constexpr size_t kBufferAlignment = 64;
constexpr uint32_t kMinimumGrowableCapacity = 4096;

bool IsPowerOfTwo(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

uint64_t AlignUp(uint64_t value, uint32_t alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// The reserved range of a value at position: aligned start, end rounded up to the default
// alignment. Computed in 64 bits; an end past 32 bits comes back as kFailedOffset.
ThreadedStreamBuffer::BufferRange RangeAt(uint32_t position, uint32_t size, uint32_t alignment)
{
    const uint64_t from =
        AlignUp(position, alignment < ThreadedStreamBuffer::kDefaultAlignment ? ThreadedStreamBuffer::kDefaultAlignment
                                                                              : alignment);
    const uint64_t to = from + AlignUp(size, ThreadedStreamBuffer::kDefaultAlignment);
    if (to >= ThreadedStreamBuffer::kFailedOffset)
        return {ThreadedStreamBuffer::kFailedOffset, ThreadedStreamBuffer::kFailedOffset};
    return {static_cast<uint32_t>(from), static_cast<uint32_t>(to)};
}

// How far into its buffer a side may go: the partner's offset in the stream, relative to this
// side's buffer, clamped to [0, capacity]. Unsigned arithmetic wraps with the stream offsets.
uint32_t ClampedLimit(uint32_t streamEnd, uint32_t streamOffset, uint32_t capacity)
{
    const int32_t limit = static_cast<int32_t>(streamEnd - streamOffset);
    if (limit < 0)
        return 0;
    return static_cast<uint32_t>(limit) > capacity ? capacity : static_cast<uint32_t>(limit);
}

Kernlib_Semaphore* NewSemaphore()
{
    // Aligned as the record asks (its count and handle lie on separate cache lines).
    void* memory = MORVO_MALLOC_ALIGNED(kMemThread, sizeof(Kernlib_Semaphore), alignof(Kernlib_Semaphore));
    Kernlib_Semaphore* semaphore = new (memory) Kernlib_Semaphore;
    Kernlib_Semaphore_Create(semaphore);
    return semaphore;
}

void DeleteSemaphore(Kernlib_Semaphore* semaphore)
{
    if (semaphore == nullptr)
        return;
    Kernlib_Semaphore_Free(semaphore);
    semaphore->~Kernlib_Semaphore();
    MORVO_FREE(kMemThread, semaphore);
}
} // namespace

ThreadedStreamBuffer::ThreadedStreamBuffer(const MemLabelId& label) : m_Label(ApplyCurrentMemoryOwner(label))
{
}

ThreadedStreamBuffer::ThreadedStreamBuffer(Mode mode, uint32_t size, const MemLabelId& label)
    : ThreadedStreamBuffer(label)
{
    Create(mode, size);
}

ThreadedStreamBuffer::ThreadedStreamBuffer(const void* data, uint32_t size) : ThreadedStreamBuffer(kMemDefault)
{
    CreateReadOnly(data, size);
}

ThreadedStreamBuffer::~ThreadedStreamBuffer()
{
    if (m_OwnedBuffer != nullptr)
        MORVO_FREE(m_Label, m_OwnedBuffer);
    DeleteSemaphore(m_WriterSemaphore);
    DeleteSemaphore(m_ReaderSemaphore);
}

void ThreadedStreamBuffer::CreateSemaphores()
{
    if (m_WriterSemaphore == nullptr)
        m_WriterSemaphore = NewSemaphore();
    if (m_ReaderSemaphore == nullptr)
        m_ReaderSemaphore = NewSemaphore();
}

void ThreadedStreamBuffer::ClearStreamState()
{
    m_ReleasedOffset.store(0);
    m_SubmittedOffset.store(0);
    m_WriterSleeping.store(0);
    m_ReaderSleeping.store(0);
    m_Reader = {};
    m_Writer = {};
}

void ThreadedStreamBuffer::Create(Mode mode, uint32_t size)
{
    Assert(mode == kModeRingBuffer || mode == kModeGrowable);
    Assert(mode != kModeRingBuffer || IsPowerOfTwo(size));
    Assert(m_Reader.buffer == nullptr);
    Assert(m_Writer.buffer == nullptr);

    m_Mode = mode;
    m_SpinCount = kDefaultSpinCount;
    ClearStreamState();
    if (size != 0)
    {
        m_OwnedBuffer = static_cast<char*>(MORVO_REALLOC_ALIGNED(m_Label, m_OwnedBuffer, size, kBufferAlignment));
        m_Reader.buffer = m_OwnedBuffer;
        m_Writer.buffer = m_OwnedBuffer;
    }
    m_Reader.capacity = size;
    m_Writer.capacity = size;
    m_Writer.limit = size;
    if (mode == kModeRingBuffer)
        CreateSemaphores();
    m_MaxNonStreamedSize = (mode == kModeRingBuffer || mode == kModeBlockAllocating) ? size / 2 : 0x7FFFFFFF;
}

void ThreadedStreamBuffer::CreateReadOnly(const void* data, uint32_t size)
{
    m_Mode = kModeReadOnly;
    m_SpinCount = kDefaultSpinCount;
    ClearStreamState();
    m_Reader.buffer = static_cast<char*>(const_cast<void*>(data));
    m_Reader.limit = size;
    m_Reader.capacity = size;
    m_SubmittedOffset.store(size);
    m_MaxNonStreamedSize = 0x7FFFFFFF;
}

void ThreadedStreamBuffer::ResetGrowable()
{
    Assert(m_Mode == kModeGrowable);
    m_Writer.position = 0;
    m_SubmittedOffset.store(0);
}

uint32_t ThreadedStreamBuffer::GetCurrentSize() const
{
    return m_Mode == kModeGrowable ? m_Writer.position : m_Writer.capacity;
}

bool ThreadedStreamBuffer::HasDataToRead() const
{
    const uint32_t submitted = m_SubmittedOffset.load(std::memory_order_acquire);
    return static_cast<int32_t>(submitted - m_Reader.streamOffset - m_Reader.position) > 0;
}

// Writer side

void* ThreadedStreamBuffer::GetWriteDataPointer(uint32_t size, uint32_t alignment)
{
    BufferRange range = RangeAt(m_Writer.position, size, alignment);
    if (range.to > m_Writer.limit)
        range = HandleWriteOverflow(range);
    if (range.from == kFailedOffset)
        return nullptr;
    m_Writer.position = range.to;
    return m_Writer.buffer + range.from;
}

void ThreadedStreamBuffer::SignalReaderIfSleeping(SignalMode signalMode)
{
    // Relaxed: a plain look first, so that the common case costs no locked instruction.
    if (signalMode == kSignalModeRelaxed && m_ReaderSleeping.load(std::memory_order_relaxed) == 0)
        return;
    if (m_ReaderSleeping.exchange(0) != 0)
        Kernlib_Semaphore_Release(m_ReaderSemaphore, 1);
}

void ThreadedStreamBuffer::SignalWriterIfSleeping(SignalMode signalMode)
{
    if (signalMode == kSignalModeRelaxed && m_WriterSleeping.load(std::memory_order_relaxed) == 0)
        return;
    if (m_WriterSleeping.exchange(0) != 0)
        Kernlib_Semaphore_Release(m_WriterSemaphore, 1);
}

void ThreadedStreamBuffer::WriteSubmitData(SignalMode signalMode)
{
    m_SubmittedOffset.store(m_Writer.streamOffset + m_Writer.position, std::memory_order_release);
    SignalReaderIfSleeping(signalMode);
}

void ThreadedStreamBuffer::WakeReader()
{
    if (m_ReaderSleeping.exchange(0) != 0)
        Kernlib_Semaphore_Release(m_ReaderSemaphore, 1);
}

void ThreadedStreamBuffer::WakeWriter()
{
    if (m_WriterSleeping.exchange(0) != 0)
        Kernlib_Semaphore_Release(m_WriterSemaphore, 1);
}

void ThreadedStreamBuffer::WaitOnSemaphore(Kernlib_Semaphore* semaphore)
{
    profiler_begin(&gSemaphoreWaitForSignalMarker);
    Kernlib_Semaphore_Acquire(semaphore);
    profiler_end(&gSemaphoreWaitForSignalMarker);
}

ThreadedStreamBuffer::BufferRange ThreadedStreamBuffer::HandleWriteOverflow(BufferRange range)
{
    if (range.from == kFailedOffset)
    {
        AssertString("Value too large for a ThreadedStreamBuffer");
        return kFailedRange;
    }
    if (m_Mode == kModeGrowable)
    {
        uint64_t capacity = static_cast<uint64_t>(m_Writer.capacity) * 2;
        if (capacity < kMinimumGrowableCapacity)
            capacity = kMinimumGrowableCapacity;
        if (capacity < range.to)
            capacity = range.to;
        if (capacity >= kFailedOffset)
            capacity = kFailedOffset - 1;
        m_OwnedBuffer = static_cast<char*>(MORVO_REALLOC_ALIGNED(m_Label, m_OwnedBuffer, capacity, kBufferAlignment));
        m_Reader.buffer = m_Writer.buffer = m_OwnedBuffer;
        m_Reader.capacity = m_Writer.capacity = static_cast<uint32_t>(capacity);
        m_Writer.limit = m_Writer.capacity;
        return range;
    }
    if (m_Mode != kModeRingBuffer)
    {
        // No ring behind this stream (read-only): nothing can ever be written.
        AssertString(MORVO_ASSERTION_TEXT("m_Mode == kModeRingBuffer"));
        return kFailedRange;
    }

    const uint32_t capacity = m_Writer.capacity;
    if (range.to > capacity)
    {
        // The value does not fit before the end of the ring: the rest of the ring is skipped
        // (the reader makes the same decision from the same numbers).
        range = {0, range.to - range.from};
        m_Writer.position = 0;
        m_Writer.streamOffset += capacity;
    }
    if (range.to > capacity)
    {
        // Larger than the whole ring: waiting would never end. Such values are streamed.
        AssertString("Value larger than the ring of a ThreadedStreamBuffer; stream it instead");
        return kFailedRange;
    }

    uint32_t spins = 0;
    for (;;)
    {
        const uint32_t released = m_ReleasedOffset.load(std::memory_order_acquire);
        m_Writer.limit = ClampedLimit(released + capacity, m_Writer.streamOffset, capacity);
        if (range.to <= m_Writer.limit)
            return range;
        if (spins < m_SpinCount)
        {
            ++spins; // the writer spins on the released offset alone, without pausing
            continue;
        }
        m_WriterSleeping.exchange(1);
        // Data released since the last test: take the flag back and test again, unless the
        // reader already took it, in which case its wake-up is on the way.
        if (m_ReleasedOffset.load(std::memory_order_acquire) != released && m_WriterSleeping.exchange(0) != 0)
            continue;
        // The reader may be asleep waiting for data this writer has not signalled yet.
        if (m_ReaderSleeping.exchange(0) != 0)
            Kernlib_Semaphore_Release(m_ReaderSemaphore, 1);
        if (m_WriterWaitCallback != nullptr)
            m_WriterWaitCallback(true);
        WaitOnSemaphore(m_WriterSemaphore);
        if (m_WriterWaitCallback != nullptr)
            m_WriterWaitCallback(false);
    }
}

void ThreadedStreamBuffer::WriteStreamingData(const void* data, uint32_t size, SignalMode signalMode,
                                              uint32_t alignment, uint32_t chunkSize)
{
    WriteValueType<uint32_t>(size);
    alignment = alignment == 0 ? kDefaultAlignment : alignment;
    Assert((chunkSize % alignment) == 0);
    if (chunkSize == 0)
        chunkSize = kDefaultChunkSize;
    const uint32_t chunkAlignment = alignment > kDefaultAlignment ? alignment : kDefaultAlignment;
    for (uint32_t offset = 0; offset < size; offset += chunkSize)
    {
        const uint32_t n = size - offset < chunkSize ? size - offset : chunkSize;
        void* destination = GetWriteDataPointer(static_cast<uint32_t>(AlignUp(n, chunkAlignment)), chunkAlignment);
        if (destination == nullptr)
            break;
        std::memcpy(destination, static_cast<const char*>(data) + offset, n);
        WriteSubmitData(kSignalModeRelaxed);
    }
    WriteSubmitData(signalMode);
}

void ThreadedStreamBuffer::WriteStreamingData(StreamingDataProvider provider, void* userData, SignalMode signalMode,
                                              uint32_t alignment, uint32_t chunkSize)
{
    alignment = alignment == 0 ? kDefaultAlignment : alignment;
    Assert((chunkSize % alignment) == 0);
    Assert(provider != nullptr);
    if (provider == nullptr)
        return;
    const uint32_t chunkAlignment = alignment > kDefaultAlignment ? alignment : kDefaultAlignment;
    bool more = true;
    while (more)
    {
        char* slot = static_cast<char*>(GetWriteDataPointer(
            static_cast<uint32_t>(AlignUp(uint64_t(4) + chunkSize, chunkAlignment)), chunkAlignment));
        if (slot == nullptr)
            break;
        uint32_t produced = 0;
        more = provider(slot + 4, chunkSize, &produced, userData);
        if (produced > chunkSize)
            produced = chunkSize; // never claim more than the slot holds
        std::memcpy(slot, &produced, sizeof(produced));
        WriteValueType<uint32_t>(more ? 1u : 0u); // the first byte tells whether more follows
        WriteSubmitData(kSignalModeRelaxed);
    }
    WriteSubmitData(signalMode);
}

// Reader side

ThreadedStreamBuffer::BufferRange ThreadedStreamBuffer::CallReadOverflow(BufferRange range)
{
    if (m_ReadWaitMarker == nullptr)
        return HandleReadOverflow(range);
    profiler_begin(m_ReadWaitMarker);
    range = HandleReadOverflow(range);
    profiler_end(m_ReadWaitMarker);
    return range;
}

const void* ThreadedStreamBuffer::GetReadDataPointer(uint32_t size, uint32_t alignment)
{
    BufferRange range = RangeAt(m_Reader.position, size, alignment);
    if (range.to > m_Reader.limit)
        range = CallReadOverflow(range);
    if (range.from == kFailedOffset)
        return nullptr;
    m_Reader.position = range.to;
    return m_Reader.buffer + range.from;
}

void ThreadedStreamBuffer::ReadReleaseData(SignalMode signalMode)
{
    m_ReleasedOffset.store(m_Reader.streamOffset + m_Reader.position, std::memory_order_release);
    SignalWriterIfSleeping(signalMode);
}

ThreadedStreamBuffer::BufferRange ThreadedStreamBuffer::HandleReadOverflow(BufferRange range)
{
    if (m_Mode != kModeRingBuffer && m_Mode != kModeBlockAllocating)
    {
        // No writer will ever add data to a read-only (or growable) stream: waiting would
        // never end, so the read fails.
        AssertString(MORVO_ASSERTION_TEXT("(m_Mode == kModeRingBuffer) || (m_Mode == kModeBlockAllocating)"));
        return kFailedRange;
    }
    if (range.from == kFailedOffset)
        return kFailedRange;

    const uint32_t capacity = m_Reader.capacity;
    if (range.to > capacity)
    {
        range = {0, range.to - range.from};
        m_Reader.position = 0;
        m_Reader.streamOffset += capacity;
    }
    if (range.to > capacity)
    {
        AssertString("Value larger than the ring of a ThreadedStreamBuffer; stream it instead");
        return kFailedRange;
    }

    uint32_t spins = 0;
    for (;;)
    {
        const uint32_t submitted = m_SubmittedOffset.load(std::memory_order_acquire);
        m_Reader.limit = ClampedLimit(submitted, m_Reader.streamOffset, capacity);
        if (range.to <= m_Reader.limit)
            return range;
        if (spins < m_SpinCount)
        {
            if (m_ReaderTickCallback != nullptr)
                m_ReaderTickCallback(this);
            if (m_ReaderSpinCallback != nullptr)
            {
                if (m_ReaderSpinCallback())
                {
                    spins = 0;
                    continue;
                }
                CurrentThread::CpuPause();
            }
            ++spins;
            continue;
        }
        m_ReaderSleeping.exchange(1);
        if (m_SubmittedOffset.load(std::memory_order_acquire) != submitted && m_ReaderSleeping.exchange(0) != 0)
            continue;
        // Each side wakes the other before it sleeps, so a relaxed signal missed by both
        // cannot leave both asleep.
        if (m_WriterSleeping.exchange(0) != 0)
            Kernlib_Semaphore_Release(m_WriterSemaphore, 1);
        if (m_ReaderWaitCallback != nullptr)
            m_ReaderWaitCallback(true);
        if (m_ReaderTickCallback != nullptr)
            m_ReaderTickCallback(this);
        WaitOnSemaphore(m_ReaderSemaphore);
        if (m_ReaderTickCallback != nullptr)
            m_ReaderTickCallback(this);
        if (m_ReaderWaitCallback != nullptr)
            m_ReaderWaitCallback(false);
    }
}

bool ThreadedStreamBuffer::ReadStreamingData(void* data, uint32_t size, SignalMode signalMode, uint32_t alignment,
                                             uint32_t chunkSize)
{
    alignment = alignment == 0 ? kDefaultAlignment : alignment;
    Assert((chunkSize % alignment) == 0);
    if (chunkSize == 0)
        chunkSize = kDefaultChunkSize;
    const void* header = GetReadDataPointer(sizeof(uint32_t));
    if (header == nullptr)
        return false;
    uint32_t streamSize;
    std::memcpy(&streamSize, header, sizeof(streamSize));
    if (streamSize != size)
        AssertString("Serialized stream size doesn't match");

    const uint32_t chunkAlignment = alignment > kDefaultAlignment ? alignment : kDefaultAlignment;
    bool complete = true;
    for (uint32_t offset = 0; offset < streamSize; offset += chunkSize)
    {
        const uint32_t n = streamSize - offset < chunkSize ? streamSize - offset : chunkSize;
        const void* source = GetReadDataPointer(static_cast<uint32_t>(AlignUp(n, chunkAlignment)), chunkAlignment);
        if (source == nullptr)
        {
            complete = false;
            break;
        }
        if (data != nullptr && offset < size)
            std::memcpy(static_cast<char*>(data) + offset, source, size - offset < n ? size - offset : n);
        ReadReleaseData(kSignalModeRelaxed);
    }
    ReadReleaseData(signalMode);
    return complete && streamSize == size;
}

uint32_t ThreadedStreamBuffer::ReadStreamingData(StreamingDataConsumer consumer, void* userData, SignalMode signalMode,
                                                 uint32_t alignment, uint32_t chunkSize)
{
    Assert(consumer != nullptr);
    alignment = alignment == 0 ? kDefaultAlignment : alignment;
    Assert((chunkSize % alignment) == 0);
    const uint32_t chunkAlignment = alignment > kDefaultAlignment ? alignment : kDefaultAlignment;
    uint32_t total = 0;
    bool more = true;
    while (more)
    {
        const char* slot = static_cast<const char*>(GetReadDataPointer(
            static_cast<uint32_t>(AlignUp(uint64_t(4) + chunkSize, chunkAlignment)), chunkAlignment));
        if (slot == nullptr)
            break;
        uint32_t produced;
        std::memcpy(&produced, slot, sizeof(produced));
        if (produced > chunkSize)
            produced = chunkSize;
        if (consumer != nullptr)
            consumer(slot + 4, produced, userData);
        const unsigned char* flag = static_cast<const unsigned char*>(GetReadDataPointer(sizeof(uint32_t)));
        more = flag != nullptr && flag[0] != 0;
        ReadReleaseData(kSignalModeRelaxed);
        total += produced;
    }
    ReadReleaseData(signalMode);
    return total;
}
