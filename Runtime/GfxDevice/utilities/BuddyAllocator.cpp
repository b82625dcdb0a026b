#include "Runtime/GfxDevice/utilities/BuddyAllocator.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// The bitsets are plain words of dynamic arrays; every access after construction goes through
// an atomic view. Acquire/release on the words orders a block's hand-over between threads;
// the free counts are hints and stay relaxed.
inline std::atomic_ref<uint64_t> Word(dynamic_array<uint64_t>& bits, size_t index)
{
    return std::atomic_ref<uint64_t>(bits[index]);
}

inline uint64_t Bit(uint64_t index)
{
    return uint64_t(1) << (index % 64);
}
} // namespace

BuddyAllocator::BuddyAllocator(const MemLabelId& label, uint32_t minimumSize, uint32_t maximumSize,
                               uint32_t maximumBlockCount)
    : m_Label(label), m_Levels(nullptr)
{
    constexpr uint32_t kLargestBlock = uint32_t(1) << 31;
    m_MinBlockSize = std::bit_ceil(std::clamp(minimumSize, uint32_t(1), kLargestBlock));
    m_MaxBlockSize = std::bit_ceil(std::clamp(maximumSize, m_MinBlockSize, kLargestBlock));
    m_MaxBlockCount = std::max(maximumBlockCount, uint32_t(1));
    m_MinShift = static_cast<uint8_t>(std::countr_zero(m_MinBlockSize));
    m_MaxShift = static_cast<uint8_t>(std::countr_zero(m_MaxBlockSize));
    m_TopLevel = static_cast<uint8_t>(m_MaxShift - m_MinShift);

    // Chunk handles keep 32-bit offsets: a larger range would hand out overlapping chunks.
    const uint64_t largestCount = kMaxRangeSize / m_MaxBlockSize;
    if (m_MaxBlockCount > largestCount)
    {
        AssertString(MORVO_ASSERTION_TEXT("maximumBlockSize * maximumBlockCount <= 4 GiB"));
        m_MaxBlockCount = static_cast<uint32_t>(largestCount);
    }
    uint64_t maxElementsAtIndex0 = std::bit_ceil(uint64_t(m_MaxBlockSize) * m_MaxBlockCount) / m_MinBlockSize;
    if (maxElementsAtIndex0 > 0xFFFFFFFFull)
    {
        AssertString(MORVO_ASSERTION_TEXT("maxElementsAtIndex0 <= 0xFFFFFFFFull"));
        m_MaxBlockCount /= 2;
        maxElementsAtIndex0 /= 2;
    }

    m_Levels = static_cast<BuddyLevel*>(MORVO_MALLOC(m_Label, sizeof(BuddyLevel) * (m_TopLevel + 1u)));
    for (uint32_t level = 0; level <= m_TopLevel; ++level)
    {
        BuddyLevel& entry = *new (&m_Levels[level]) BuddyLevel(m_Label);
        const uint64_t numBits = maxElementsAtIndex0 >> level;
        AssertMsg(numBits != 0, MORVO_ASSERTION_TEXT("numBits"));
        const uint64_t numFields = (numBits + 63) / 64;
        AssertMsg(numFields != 0, MORVO_ASSERTION_TEXT("numFields"));
        AssertMsg(entry.bits.empty(), MORVO_ASSERTION_TEXT("bits.empty()"));
        entry.bits.resize_initialized(numFields, 0);
        entry.allocated.resize_initialized(numFields, 0);
        entry.numFields = static_cast<int32_t>(numFields);
    }

    BuddyLevel& top = m_Levels[m_TopLevel];
    for (uint32_t block = 0; block < m_MaxBlockCount; ++block)
        top.bits[block / 64] |= Bit(block);
    top.freeCount.store(static_cast<int32_t>(m_MaxBlockCount), std::memory_order_relaxed);
    top.hint.store(static_cast<int32_t>((m_MaxBlockCount - 1) / 64), std::memory_order_relaxed);
    // Publishes the initial bitsets to threads that receive the allocator through a relaxed hand-off.
    std::atomic_thread_fence(std::memory_order_release);
    AssertMsg(Empty(), MORVO_ASSERTION_TEXT("Empty()"));
}

BuddyAllocator::~BuddyAllocator()
{
    if (m_Levels == nullptr)
        return;
    for (uint32_t level = 0; level <= m_TopLevel; ++level)
        m_Levels[level].~BuddyLevel();
    MORVO_FREE(m_Label, m_Levels);
}

bool BuddyAllocator::Empty() const
{
    return m_Levels[m_TopLevel].freeCount.load(std::memory_order_acquire) == static_cast<int32_t>(m_MaxBlockCount);
}

uint64_t BuddyAllocator::SizeOf(Chunk chunk) const
{
    const uint32_t levelByte = LevelByteOf(chunk);
    return levelByte == 0 || levelByte > m_TopLevel + 1u ? 0 : uint64_t(m_MinBlockSize) << (levelByte - 1);
}

uint32_t BuddyAllocator::BlockIndex(Chunk chunk) const
{
    const uint32_t levelByte = LevelByteOf(chunk);
    return levelByte == 0 || levelByte > m_TopLevel + 1u ? 0 : BlockOffset(chunk) >> (m_MinShift + levelByte - 1);
}

bool BuddyAllocator::TakeFromWord(BuddyLevel& level, int32_t word, int64_t* index)
{
    std::atomic_ref<uint64_t> bits = Word(level.bits, static_cast<size_t>(word));
    uint64_t value = bits.load(std::memory_order_relaxed);
    while (value != 0)
    {
        const int bit = std::countr_zero(value);
        if (bits.compare_exchange_weak(value, value & ~(uint64_t(1) << bit), std::memory_order_acq_rel,
                                       std::memory_order_relaxed))
        {
            *index = int64_t(word) * 64 + bit;
            return true;
        }
    }
    return false;
}

int64_t BuddyAllocator::AllocateAtLevel(uint32_t level)
{
    if (level > m_TopLevel)
        return -1;
    BuddyLevel& entry = m_Levels[level];
    if (entry.freeCount.load(std::memory_order_relaxed) != 0)
    {
        int64_t index = -1;
        const int32_t hint = entry.hint.load(std::memory_order_relaxed);
        bool found = hint >= 0 && hint < entry.numFields && TakeFromWord(entry, hint, &index);
        for (int32_t word = 0; !found && word < entry.numFields; ++word)
            found = TakeFromWord(entry, word, &index);
        if (found)
        {
            entry.freeCount.fetch_sub(1, std::memory_order_relaxed);
            return index;
        }
    }

    const int64_t parent = AllocateAtLevel(level + 1);
    if (parent < 0)
        return -1;
    const uint64_t buddy = uint64_t(parent) * 2 + 1;
    Word(entry.bits, buddy / 64).fetch_or(Bit(buddy), std::memory_order_acq_rel);
    entry.freeCount.fetch_add(1, std::memory_order_relaxed);
    entry.hint.store(static_cast<int32_t>(buddy / 64), std::memory_order_relaxed);
    return parent * 2;
}

BuddyAllocator::Chunk BuddyAllocator::Allocate(uint64_t size)
{
    if (size > m_MaxBlockSize)
        return kInvalidChunk;
    const uint32_t level = size <= m_MinBlockSize ? 0 : static_cast<uint32_t>(std::bit_width(size - 1)) - m_MinShift;
    const int64_t index = AllocateAtLevel(level);
    if (index < 0)
        return kInvalidChunk;
    Word(m_Levels[level].allocated, static_cast<size_t>(index) / 64)
        .fetch_or(Bit(static_cast<uint64_t>(index)), std::memory_order_relaxed);
    return (static_cast<uint64_t>(index) << (level + m_MinShift)) | (uint64_t(level + 1) << 32);
}

void BuddyAllocator::Free(Chunk chunk)
{
    if (chunk == kInvalidChunk)
        return;
    const uint32_t levelByte = LevelByteOf(chunk);
    const uint32_t offset = BlockOffset(chunk);
    if (levelByte == 0 || levelByte > m_TopLevel + 1u || (chunk >> 40) != 0)
    {
        ErrorStringMsg("BuddyAllocator: 0x%llx is not a chunk of this allocator; not freed",
                       static_cast<unsigned long long>(chunk));
        return;
    }
    const uint32_t level = levelByte - 1;
    const uint64_t index = uint64_t(offset) >> (level + m_MinShift);
    if ((offset & ((uint64_t(1) << (level + m_MinShift)) - 1)) != 0 ||
        index >= (uint64_t(m_Levels[level].numFields) * 64))
    {
        ErrorStringMsg("BuddyAllocator: 0x%llx is not a chunk of this allocator; not freed",
                       static_cast<unsigned long long>(chunk));
        return;
    }
    // Freeing a free chunk would put its range on the free lists twice and later hand it out
    // to two owners.
    const uint64_t wasAllocated =
        Word(m_Levels[level].allocated, index / 64).fetch_and(~Bit(index), std::memory_order_relaxed);
    if ((wasAllocated & Bit(index)) == 0)
    {
        ErrorStringMsg("BuddyAllocator: chunk at offset %u (%llu bytes) is already free; not freed again", offset,
                       static_cast<unsigned long long>(SizeOf(chunk)));
        return;
    }
    FreeAtLevel(index, level);
}

void BuddyAllocator::FreeAtLevel(uint64_t index, uint32_t level)
{
    for (;;)
    {
        BuddyLevel& entry = m_Levels[level];
        std::atomic_ref<uint64_t> word = Word(entry.bits, index / 64);
        if (level == m_TopLevel)
        {
            word.fetch_or(Bit(index), std::memory_order_acq_rel);
            entry.freeCount.fetch_add(1, std::memory_order_relaxed);
            entry.hint.store(static_cast<int32_t>(index / 64), std::memory_order_relaxed);
            return;
        }
        // One swap either claims the free buddy for a merge or marks this block free.
        const uint64_t buddyBit = Bit(index ^ 1);
        uint64_t value = word.load(std::memory_order_relaxed);
        bool merge = false;
        for (;;)
        {
            merge = (value & buddyBit) != 0;
            const uint64_t next = merge ? value & ~buddyBit : value | Bit(index);
            if (word.compare_exchange_weak(value, next, std::memory_order_acq_rel, std::memory_order_relaxed))
                break;
        }
        if (!merge)
        {
            entry.freeCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        entry.freeCount.fetch_sub(1, std::memory_order_relaxed);
        entry.hint.store(static_cast<int32_t>(index / 64), std::memory_order_relaxed);
        index /= 2;
        ++level;
    }
}
