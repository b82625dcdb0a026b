#include "Runtime/Threads/MultiWriterSingleReaderAtomicCircularBuffer.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/CurrentThread.h"

#include <cstring>

// Memory orders: F and T change only through sequentially consistent compare-exchanges. A
// committer's exchange of T releases the header and payload it wrote; the reader loads T with
// acquire before it reads them. The reader stores H with release after copying a message
// out, and writers load H with acquire before reusing that room. A stale H only makes a
// reservation report "full" early.

MultiWriterSingleReaderAtomicCircularBuffer::MultiWriterSingleReaderAtomicCircularBuffer(int32_t size)
    : m_Allocation(nullptr), m_Data(nullptr), m_End(nullptr), m_Size(size)
{
    Assert(size > 0 && ACB_IsPowerOfTwo(size));
    if (!ACB_IsPowerOfTwo(m_Size))
    {
        // Continue with the next power of two (at least one header and one word) so that the
        // offset masks stay inside the allocation.
        int32_t rounded = 8;
        while (rounded < m_Size && rounded < (1 << 30))
            rounded <<= 1;
        m_Size = rounded;
    }
    m_Allocation = MORVO_MALLOC_ALIGNED(kMemThread, static_cast<size_t>(m_Size) + 8, 16);
    char* bytes = static_cast<char*>(m_Allocation);
    // Overrun markers around the ring, for inspection in a debugger; nothing checks them.
    std::memcpy(bytes, "HEAD", 4);
    m_Data = bytes + 4;
    m_End = m_Data + m_Size;
    std::memcpy(m_End, "ENDM", 4);
}

MultiWriterSingleReaderAtomicCircularBuffer::~MultiWriterSingleReaderAtomicCircularBuffer()
{
    MORVO_FREE(kMemThread, m_Allocation);
}

int32_t MultiWriterSingleReaderAtomicCircularBuffer::OffsetOf(const void* slot) const
{
    return static_cast<int32_t>(static_cast<const char*>(slot) - m_Data);
}

void MultiWriterSingleReaderAtomicCircularBuffer::CopyIn(int32_t offset, const void* source, int32_t size)
{
    const int32_t first = size < m_Size - offset ? size : m_Size - offset;
    std::memcpy(m_Data + offset, source, static_cast<size_t>(first));
    if (size > first)
        std::memcpy(m_Data, static_cast<const char*>(source) + first, static_cast<size_t>(size - first));
}

void MultiWriterSingleReaderAtomicCircularBuffer::CopyOut(void* destination, int32_t offset, int32_t size) const
{
    const int32_t first = size < m_Size - offset ? size : m_Size - offset;
    std::memcpy(destination, m_Data + offset, static_cast<size_t>(first));
    if (size > first)
        std::memcpy(static_cast<char*>(destination) + first, m_Data, static_cast<size_t>(size - first));
}

void* MultiWriterSingleReaderAtomicCircularBuffer::Reserve(int32_t size)
{
    // A message must be smaller than the ring: a larger one would wrap past the read offset
    // unnoticed and overwrite unread messages. Computed in 64 bits against overflow.
    const int64_t need = kHeaderSize + ((static_cast<int64_t>(size) + 3) & ~int64_t(3));
    if (size < 0 || need >= m_Size)
        return nullptr;

    int32_t F = m_F.load();
    for (;;)
    {
        const int32_t H = m_H.load(std::memory_order_acquire);
        const int32_t NF = F + static_cast<int32_t>(need);
        const int32_t WNF = Wrap(NF);
        // A message may never end exactly at H, which keeps a full ring apart from an empty one.
        const bool full = F < H ? NF >= H : (WNF != NF && WNF >= H);
        if (full)
            return nullptr;
        if (m_F.compare_exchange_weak(F, WNF))
            break;
    }
    // The header lies at a multiple of 4 inside the ring, so it never wraps.
    std::memcpy(m_Data + F, &size, sizeof(int32_t));
    return m_Data + F;
}

void MultiWriterSingleReaderAtomicCircularBuffer::WriteToSlot(void* slot, const void* data, int32_t offset,
                                                              int32_t size)
{
    int32_t fullSize;
    std::memcpy(&fullSize, slot, sizeof(int32_t));
    if (offset < 0 || size < 0 || static_cast<int64_t>(offset) + size > fullSize)
    {
        AssertString(MORVO_ASSERTION_TEXT("offset + size <= fullSize"));
        return;
    }
    const int32_t destination = Wrap(OffsetOf(slot) + kHeaderSize + offset);
    CopyIn(destination, data, size);
}

void MultiWriterSingleReaderAtomicCircularBuffer::Commit(void* slot, const void* data, int32_t offset, int32_t size)
{
    if (slot == nullptr)
    {
        AssertString(MORVO_ASSERTION_TEXT("NULL != slot"));
        return;
    }
    const int32_t slotOffset = OffsetOf(slot);
    if (ACB_NextMultipleOfHeaderSize(slotOffset) != slotOffset)
    {
        AssertString(MORVO_ASSERTION_TEXT("ACB_NextMultipleOfHeaderSize(offset) == offset"));
        return;
    }
    if (data != nullptr && size > 0)
        WriteToSlot(slot, data, offset, size);

    int32_t payloadSize;
    std::memcpy(&payloadSize, slot, sizeof(int32_t));
    const int32_t need = kHeaderSize + ACB_NextMultipleOfHeaderSize(payloadSize);
    for (;;)
    {
        int32_t T = m_T.load();
        const int32_t F = m_F.load();
        Assert(T != F);
        Assert(ACB_NextMultipleOfHeaderSize(F) == F);
        Assert(ACB_NextMultipleOfHeaderSize(T) == T);
        if (m_Data + T != slot)
        {
            // An earlier reservation is still being written: give way to its writer.
            CurrentThread::SleepForSeconds(0.000001);
            continue;
        }
        const int32_t NT = T + need;
        const int32_t WNT = Wrap(NT);
        if (m_T.compare_exchange_strong(T, WNT))
        {
            Assert((T < F && WNT == NT && WNT <= F) || (T > F && (WNT == NT || WNT <= F)));
            return;
        }
    }
}

int32_t MultiWriterSingleReaderAtomicCircularBuffer::GetNextPayloadSize() const
{
    const int32_t H = m_H.load(std::memory_order_relaxed);
    const int32_t T = m_T.load(std::memory_order_acquire);
    Assert(ACB_NextMultipleOfHeaderSize(H) == H);
    Assert(ACB_NextMultipleOfHeaderSize(T) == T);
    if (H == T)
        return 0;
    int32_t size;
    std::memcpy(&size, m_Data + H, sizeof(int32_t));
    return size;
}

bool MultiWriterSingleReaderAtomicCircularBuffer::Read(void* destination, int32_t maxSize)
{
    const int32_t H = m_H.load(std::memory_order_relaxed);
    const int32_t T = m_T.load(std::memory_order_acquire);
    Assert(ACB_NextMultipleOfHeaderSize(H) == H);
    Assert(ACB_NextMultipleOfHeaderSize(T) == T);
    if (H == T)
        return false;

    int32_t realSize;
    std::memcpy(&realSize, m_Data + H, sizeof(int32_t));
    if (realSize > maxSize)
    {
        // Copying would overrun the caller's buffer.
        AssertString(MORVO_ASSERTION_TEXT("realSize <= maxSize"));
        return false;
    }
    CopyOut(destination, Wrap(H + kHeaderSize), realSize);

    const int32_t NH = H + kHeaderSize + ACB_NextMultipleOfHeaderSize(realSize);
    const int32_t WNH = Wrap(NH);
    Assert((H < T && WNH == NH && NH <= T) || (H > T && (WNH == NH || WNH <= T)));
    m_H.store(WNH, std::memory_order_release);
    return true;
}
