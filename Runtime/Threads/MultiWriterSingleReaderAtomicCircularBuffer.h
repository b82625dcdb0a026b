#pragma once
// A fixed-size ring of variable-length messages that any number of threads write into at
// once and one thread reads from, without locks. A writer reserves a slot with a
// compare-exchange, fills it at leisure and commits it; commits become visible strictly in
// reservation order, so every reservation must be committed.

#include <atomic>
#include <cstddef>
#include <cstdint>

// x rounded up to a multiple of the 4-byte message header.
constexpr int32_t ACB_NextMultipleOfHeaderSize(int32_t x)
{
    return (x + 3) & ~3;
}
constexpr bool ACB_IsPowerOfTwo(int32_t x)
{
    return x > 0 && (x & (x - 1)) == 0;
}

class MultiWriterSingleReaderAtomicCircularBuffer
{
public:
    static constexpr int32_t kHeaderSize = 4; // the payload size in front of every message

    // size: bytes of the ring, a positive power of two.
    explicit MultiWriterSingleReaderAtomicCircularBuffer(int32_t size);
    ~MultiWriterSingleReaderAtomicCircularBuffer();
    MultiWriterSingleReaderAtomicCircularBuffer(const MultiWriterSingleReaderAtomicCircularBuffer&) = delete;
    MultiWriterSingleReaderAtomicCircularBuffer& operator=(const MultiWriterSingleReaderAtomicCircularBuffer&) = delete;

    // Any thread: the message's header, or null when the ring has no room now. A message
    // whose header and payload do not fit in the ring at all is refused the same way.
    void* Reserve(int32_t size);
    // Copies size bytes into the slot's payload at offset, wrapping at the ring's end. Bytes
    // that would pass the reserved payload are refused (reported, nothing copied).
    void WriteToSlot(void* slot, const void* data, int32_t offset, int32_t size);
    // Writes data first when given, then publishes the slot once every earlier slot is
    // published.
    void Commit(void* slot, const void* data = nullptr, int32_t offset = 0, int32_t size = 0);

    // Reader only: the payload size of the next message, 0 when the ring is empty.
    int32_t GetNextPayloadSize() const;
    // Reader only: copies the next message's payload into destination and frees it; false
    // when the ring is empty, or when the payload is larger than maxSize (reported; the
    // message stays for a larger destination).
    bool Read(void* destination, int32_t maxSize);

    int32_t GetSize() const { return m_Size; }

private:
    int32_t Wrap(int32_t offset) const { return offset & (m_Size - 1); }
    int32_t OffsetOf(const void* slot) const;
    // Copies between the ring at offset and linear memory, in two pieces across the end.
    void CopyIn(int32_t offset, const void* source, int32_t size);
    void CopyOut(void* destination, int32_t offset, int32_t size) const;

    void* m_Allocation;
    char* m_Data;
    char* m_End;
    int32_t m_Size;
    // Offsets, multiples of 4 in [0, size). H: next message to read (the reader's). T: the
    // messages before it are complete. F: the next free slot. Empty when H == T; messages in
    // [T, F) are reserved and being written.
    std::atomic<int32_t> m_H{0};
    std::atomic<int32_t> m_T{0};
    std::atomic<int32_t> m_F{0};
};
