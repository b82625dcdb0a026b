#include "Runtime/Allocator/TLSF/tlsf.h"

#include <cstdint>
#include <cstdio>

namespace
{
constexpr int kAlignSizeLog2 = 3;
constexpr size_t kAlignSize = size_t(1) << kAlignSizeLog2;

constexpr int kSecondLevelCountLog2 = 5;
constexpr int kSecondLevelCount = 1 << kSecondLevelCountLog2;

// Below this size the classes are linear steps of kAlignSize; from it up, each power of two is
// one first-level class split into kSecondLevelCount second-level classes.
constexpr int kFirstLevelShift = kSecondLevelCountLog2 + kAlignSizeLog2;
constexpr size_t kSmallBlockSize = size_t(1) << kFirstLevelShift;
constexpr int kFirstLevelMax = 32;
constexpr int kFirstLevelCount = kFirstLevelMax - kFirstLevelShift + 1;

constexpr size_t kBlockFreeBit = 1;
constexpr size_t kBlockPrevFreeBit = 2;
constexpr size_t kBlockFlagBits = kBlockFreeBit | kBlockPrevFreeBit;
} // namespace

// A block inside a pool. Only the size word belongs to a used block: the previous-physical
// pointer lies in the tail of the previous block (valid while that one is free), and the two
// list links overlap this block's own user area (valid while this block is free).
struct tlsf_block
{
    tlsf_block* prevPhysical;
    size_t size;
    tlsf_block* nextFree;
    tlsf_block* prevFree;
};
static_assert(sizeof(tlsf_block) == 32, "block header layout");

namespace
{
// The user area starts right after the size word.
constexpr size_t kUserOffset = offsetof(tlsf_block, size) + sizeof(size_t);
// Only the size word is overhead of a used block; the previous-physical slot is the neighbour's.
constexpr size_t kBlockOverhead = sizeof(size_t);
// A free block must hold its two links; the previous-physical slot lies outside its user area.
constexpr size_t kBlockSizeMin = sizeof(tlsf_block) - sizeof(tlsf_block*);
constexpr size_t kBlockSizeMax = size_t(1) << kFirstLevelMax;
// The first block's size word and the end sentinel's header.
constexpr size_t kPoolOverhead = 2 * kBlockOverhead;
} // namespace

struct tlsf_control
{
    tlsf_block emptyBlock; // stands for "no block": every empty list head points here
    uint32_t firstLevelBitmap;
    uint32_t secondLevelBitmaps[kFirstLevelCount];
    tlsf_block* listHeads[kFirstLevelCount][kSecondLevelCount];
};
static_assert(sizeof(tlsf_control) == 6536, "control record size is part of the interface");

namespace
{
inline int HighestBit32(uint32_t word)
{
    return word ? 31 - __builtin_clz(word) : -1;
}
inline int LowestBit32(uint32_t word)
{
    return word ? __builtin_ctz(word) : -1;
}
inline int HighestBit64(size_t word)
{
    return word ? 63 - __builtin_clzll(word) : -1;
}

inline size_t AlignUp(size_t x, size_t align)
{
    return (x + (align - 1)) & ~(align - 1);
}
inline size_t AlignDown(size_t x, size_t align)
{
    return x - (x & (align - 1));
}

inline tlsf_block* OffsetToBlock(const void* ptr, ptrdiff_t offset)
{
    return reinterpret_cast<tlsf_block*>(reinterpret_cast<uintptr_t>(ptr) + offset);
}

inline size_t BlockSize(const tlsf_block* block)
{
    return block->size & ~kBlockFlagBits;
}
inline void BlockSetSize(tlsf_block* block, size_t size)
{
    block->size = size | (block->size & kBlockFlagBits);
}
// The end sentinel of a pool has size 0.
inline bool BlockIsLast(const tlsf_block* block)
{
    return BlockSize(block) == 0;
}
inline bool BlockIsFree(const tlsf_block* block)
{
    return (block->size & kBlockFreeBit) != 0;
}
inline void BlockSetFree(tlsf_block* block)
{
    block->size |= kBlockFreeBit;
}
inline void BlockSetUsed(tlsf_block* block)
{
    block->size &= ~kBlockFreeBit;
}
inline bool BlockIsPrevFree(const tlsf_block* block)
{
    return (block->size & kBlockPrevFreeBit) != 0;
}
inline void BlockSetPrevFree(tlsf_block* block)
{
    block->size |= kBlockPrevFreeBit;
}
inline void BlockSetPrevUsed(tlsf_block* block)
{
    block->size &= ~kBlockPrevFreeBit;
}

inline tlsf_block* BlockFromPtr(const void* ptr)
{
    return OffsetToBlock(ptr, -ptrdiff_t(kUserOffset));
}
inline void* BlockToPtr(const tlsf_block* block)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) + kUserOffset);
}

inline tlsf_block* BlockNext(const tlsf_block* block)
{
    return OffsetToBlock(BlockToPtr(block), ptrdiff_t(BlockSize(block) - kBlockOverhead));
}

inline tlsf_block* BlockLinkNext(tlsf_block* block)
{
    tlsf_block* next = BlockNext(block);
    next->prevPhysical = block;
    return next;
}

inline void BlockMarkAsFree(tlsf_block* block)
{
    tlsf_block* next = BlockLinkNext(block);
    BlockSetPrevFree(next);
    BlockSetFree(block);
}

inline void BlockMarkAsUsed(tlsf_block* block)
{
    BlockSetPrevUsed(BlockNext(block));
    BlockSetUsed(block);
}

// Requests are rounded up to the alignment unit and never go below the smallest block. Sizes
// of 2^32 and more cannot be classed and give 0, which finds no block.
inline size_t AdjustRequestSize(size_t size, size_t align)
{
    if (size == 0 || size >= kBlockSizeMax)
        return 0;
    const size_t aligned = AlignUp(size, align);
    if (aligned >= kBlockSizeMax)
        return 0;
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

// The class whose range contains size.
inline void MappingInsert(size_t size, int* firstLevel, int* secondLevel)
{
    if (size < kSmallBlockSize)
    {
        *firstLevel = 0;
        *secondLevel = int(size / kAlignSize);
        return;
    }
    const int highest = HighestBit64(size);
    *secondLevel = int(size >> (highest - kSecondLevelCountLog2)) ^ kSecondLevelCount;
    *firstLevel = highest - (kFirstLevelShift - 1);
}

// The class from which every block is large enough for size: round up to the next class start.
inline void MappingSearch(size_t size, int* firstLevel, int* secondLevel)
{
    if (size >= kSmallBlockSize)
        size += (size_t(1) << (HighestBit64(size) - kSecondLevelCountLog2)) - 1;
    MappingInsert(size, firstLevel, secondLevel);
}

tlsf_block* SearchSuitableBlock(tlsf_control* control, int* firstLevel, int* secondLevel)
{
    int fl = *firstLevel;
    uint32_t slMap = control->secondLevelBitmaps[fl] & (~0u << *secondLevel);
    if (slMap == 0)
    {
        const uint32_t flMap = (fl + 1 < 32) ? (control->firstLevelBitmap & (~0u << (fl + 1))) : 0;
        if (flMap == 0)
            return nullptr;
        fl = LowestBit32(flMap);
        *firstLevel = fl;
        slMap = control->secondLevelBitmaps[fl];
    }
    const int sl = LowestBit32(slMap);
    *secondLevel = sl;
    return control->listHeads[fl][sl];
}

void RemoveFreeBlock(tlsf_control* control, tlsf_block* block, int fl, int sl)
{
    tlsf_block* prev = block->prevFree;
    tlsf_block* next = block->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;
    if (control->listHeads[fl][sl] == block)
    {
        control->listHeads[fl][sl] = next;
        if (next == &control->emptyBlock)
        {
            control->secondLevelBitmaps[fl] &= ~(1u << sl);
            if (control->secondLevelBitmaps[fl] == 0)
                control->firstLevelBitmap &= ~(1u << fl);
        }
    }
}

void InsertFreeBlock(tlsf_control* control, tlsf_block* block, int fl, int sl)
{
    tlsf_block* current = control->listHeads[fl][sl];
    block->nextFree = current;
    block->prevFree = &control->emptyBlock;
    current->prevFree = block;
    control->listHeads[fl][sl] = block;
    control->firstLevelBitmap |= 1u << fl;
    control->secondLevelBitmaps[fl] |= 1u << sl;
}

void BlockRemove(tlsf_control* control, tlsf_block* block)
{
    int fl, sl;
    MappingInsert(BlockSize(block), &fl, &sl);
    RemoveFreeBlock(control, block, fl, sl);
}

void BlockInsert(tlsf_control* control, tlsf_block* block)
{
    int fl, sl;
    MappingInsert(BlockSize(block), &fl, &sl);
    InsertFreeBlock(control, block, fl, sl);
}

// A split needs room for the remainder's smallest user area and its size word.
inline bool BlockCanSplit(const tlsf_block* block, size_t size)
{
    return BlockSize(block) >= sizeof(tlsf_block) + size;
}

tlsf_block* BlockSplit(tlsf_block* block, size_t size)
{
    tlsf_block* remaining = OffsetToBlock(BlockToPtr(block), ptrdiff_t(size - kBlockOverhead));
    const size_t remainingSize = BlockSize(block) - (size + kBlockOverhead);
    BlockSetSize(remaining, remainingSize);
    BlockSetSize(block, size);
    BlockMarkAsFree(remaining);
    return remaining;
}

tlsf_block* BlockAbsorb(tlsf_block* prev, tlsf_block* block)
{
    prev->size += BlockSize(block) + kBlockOverhead;
    BlockLinkNext(prev);
    return prev;
}

tlsf_block* BlockMergePrev(tlsf_control* control, tlsf_block* block)
{
    if (BlockIsPrevFree(block))
    {
        tlsf_block* prev = block->prevPhysical;
        BlockRemove(control, prev);
        block = BlockAbsorb(prev, block);
    }
    return block;
}

tlsf_block* BlockMergeNext(tlsf_control* control, tlsf_block* block)
{
    tlsf_block* next = BlockNext(block);
    if (BlockIsFree(next))
    {
        BlockRemove(control, next);
        block = BlockAbsorb(block, next);
    }
    return block;
}

// Cuts the unused tail of a free block off as a free block of its own.
void BlockTrimFree(tlsf_control* control, tlsf_block* block, size_t size)
{
    if (BlockCanSplit(block, size))
    {
        tlsf_block* remaining = BlockSplit(block, size);
        BlockLinkNext(block);
        BlockSetPrevFree(remaining);
        BlockInsert(control, remaining);
    }
}

// Cuts the unused tail of a used block off and merges it with a free neighbour.
void BlockTrimUsed(tlsf_control* control, tlsf_block* block, size_t size)
{
    if (BlockCanSplit(block, size))
    {
        tlsf_block* remaining = BlockSplit(block, size);
        BlockSetPrevUsed(remaining);
        remaining = BlockMergeNext(control, remaining);
        BlockInsert(control, remaining);
    }
}

// Cuts a leading gap of a free block off as a free block; returns the part after the gap.
tlsf_block* BlockTrimFreeLeading(tlsf_control* control, tlsf_block* block, size_t gap)
{
    tlsf_block* remaining = block;
    if (BlockCanSplit(block, gap))
    {
        remaining = BlockSplit(block, gap - kBlockOverhead);
        BlockSetPrevFree(remaining);
        BlockLinkNext(block);
        BlockInsert(control, block);
    }
    return remaining;
}

tlsf_block* BlockLocateFree(tlsf_control* control, size_t size)
{
    if (size == 0)
        return nullptr;
    int fl, sl;
    MappingSearch(size, &fl, &sl);
    if (fl >= kFirstLevelCount)
        return nullptr;
    tlsf_block* block = SearchSuitableBlock(control, &fl, &sl);
    if (block != nullptr)
        RemoveFreeBlock(control, block, fl, sl);
    return block;
}

void* BlockPrepareUsed(tlsf_control* control, tlsf_block* block, size_t size)
{
    if (block == nullptr)
        return nullptr;
    BlockTrimFree(control, block, size);
    BlockMarkAsUsed(block);
    return BlockToPtr(block);
}

void PrintingVisitor(void* ptr, size_t size, int used, void*)
{
    std::printf("\t%p %s size: %x (%p)\n", ptr, used ? "used" : "free", unsigned(size),
                static_cast<void*>(BlockFromPtr(ptr)));
}

struct VerifyState
{
    int prevFree;
    int inconsistencies;
};

void VerifyVisitor(void* ptr, size_t size, int, void* user)
{
    const tlsf_block* block = BlockFromPtr(ptr);
    VerifyState* state = static_cast<VerifyState*>(user);
    if (state->prevFree != (BlockIsPrevFree(block) ? 1 : 0))
        ++state->inconsistencies;
    if (size != BlockSize(block))
        ++state->inconsistencies;
    state->prevFree = BlockIsFree(block) ? 1 : 0;
}
} // namespace

size_t tlsf_control_size()
{
    return sizeof(tlsf_control);
}

tlsf_control* tlsf_create(void* mem)
{
    if ((reinterpret_cast<uintptr_t>(mem) & (kAlignSize - 1)) != 0)
    {
        std::printf("tlsf_create: Memory must be aligned to %u bytes.\n", unsigned(kAlignSize));
        return nullptr;
    }
    tlsf_control* control = static_cast<tlsf_control*>(mem);
    control->emptyBlock.prevPhysical = nullptr;
    control->emptyBlock.size = 0;
    control->emptyBlock.nextFree = &control->emptyBlock;
    control->emptyBlock.prevFree = &control->emptyBlock;
    control->firstLevelBitmap = 0;
    for (int fl = 0; fl < kFirstLevelCount; ++fl)
    {
        control->secondLevelBitmaps[fl] = 0;
        for (int sl = 0; sl < kSecondLevelCount; ++sl)
            control->listHeads[fl][sl] = &control->emptyBlock;
    }
    return control;
}

tlsf_pool tlsf_add_pool(tlsf_control* control, void* mem, size_t bytes)
{
    // Sizes below the overhead wrap around here and are refused by the range check.
    const size_t poolBytes = AlignDown(bytes - kPoolOverhead, kAlignSize);
    if ((reinterpret_cast<uintptr_t>(mem) & (kAlignSize - 1)) != 0)
    {
        std::printf("tlsf_add_pool: Memory must be aligned by %u bytes.\n", unsigned(kAlignSize));
        return nullptr;
    }
    if (bytes < kPoolOverhead || poolBytes < kBlockSizeMin || poolBytes >= kBlockSizeMax)
    {
        // The upper bound is printed divided by 256 with "00" appended so that it fits %x.
        std::printf("tlsf_add_pool: Memory size must be between 0x%x and 0x%x00 bytes.\n",
                    unsigned(kPoolOverhead + kBlockSizeMin), unsigned((kPoolOverhead + kBlockSizeMax) / 256));
        return nullptr;
    }

    // The first block's header starts one word before the pool: its previous-physical slot lies
    // outside the pool and is never touched, because its previous-free bit stays clear.
    tlsf_block* block = OffsetToBlock(mem, -ptrdiff_t(kBlockOverhead));
    block->size = poolBytes;
    BlockSetFree(block);
    BlockSetPrevUsed(block);
    BlockInsert(control, block);

    tlsf_block* sentinel = BlockLinkNext(block);
    sentinel->size = 0;
    BlockSetUsed(sentinel);
    BlockSetPrevFree(sentinel);
    return mem;
}

void tlsf_detach_pool(tlsf_control* control, tlsf_pool pool)
{
    tlsf_block* block = OffsetToBlock(pool, -ptrdiff_t(kBlockOverhead));
    // Taking a used block off a free list would corrupt the lists; such a pool stays attached.
    if (!BlockIsFree(block) || !BlockIsLast(BlockNext(block)))
        return;
    BlockRemove(control, block);
}

void* tlsf_allocate_aligned(tlsf_control* control, size_t align, size_t size)
{
    const size_t adjust = AdjustRequestSize(size, kAlignSize);
    // A leading gap must be large enough to become a free block of its own.
    constexpr size_t kGapMinimum = sizeof(tlsf_block);
    size_t searchSize = adjust;
    if (align > kAlignSize && adjust != 0)
    {
        const size_t withGap = adjust + align + kGapMinimum;
        searchSize = withGap >= kBlockSizeMax ? 0 : AdjustRequestSize(withGap, align);
    }

    tlsf_block* block = BlockLocateFree(control, searchSize);
    if (block != nullptr && align > kAlignSize)
    {
        const uintptr_t ptr = reinterpret_cast<uintptr_t>(BlockToPtr(block));
        uintptr_t aligned = AlignUp(ptr, align);
        size_t gap = aligned - ptr;
        if (gap != 0 && gap < kGapMinimum)
        {
            const size_t gapRemain = kGapMinimum - gap;
            const size_t offset = gapRemain > align ? gapRemain : align;
            aligned = AlignUp(aligned + offset, align);
            gap = aligned - ptr;
        }
        if (gap != 0)
            block = BlockTrimFreeLeading(control, block, gap);
    }
    return BlockPrepareUsed(control, block, adjust);
}

void tlsf_release(tlsf_control* control, void* ptr)
{
    if (ptr == nullptr)
        return;
    tlsf_block* block = BlockFromPtr(ptr);
    // A second release of the same block would put it on a free list twice.
    if (BlockIsFree(block))
        return;
    BlockMarkAsFree(block);
    block = BlockMergePrev(control, block);
    block = BlockMergeNext(control, block);
    BlockInsert(control, block);
}

void* tlsf_resize_in_place(tlsf_control* control, void* ptr, size_t align, size_t size)
{
    if (ptr == nullptr)
        return tlsf_allocate_aligned(control, align, size);
    if (size == 0)
    {
        tlsf_release(control, ptr);
        return nullptr;
    }
    if (size >= kBlockSizeMax)
        return nullptr;

    tlsf_block* block = BlockFromPtr(ptr);
    tlsf_block* next = BlockNext(block);
    const size_t current = BlockSize(block);
    const size_t adjust = AdjustRequestSize(size, kAlignSize);
    if (adjust == 0)
        return nullptr;
    if (adjust > current)
    {
        if (!BlockIsFree(next) || current + BlockSize(next) + kBlockOverhead < adjust)
            return nullptr;
    }
    if (align != 0 && (reinterpret_cast<uintptr_t>(ptr) & (align - 1)) != 0)
        return nullptr;

    if (adjust > current)
    {
        BlockMergeNext(control, block);
        BlockMarkAsUsed(block);
    }
    BlockTrimUsed(control, block, adjust);
    return ptr;
}

size_t tlsf_block_usable_size(const void* ptr)
{
    return ptr ? BlockSize(BlockFromPtr(ptr)) : 0;
}

void tlsf_visit_pool(tlsf_pool pool, tlsf_visitor visitor, void* user)
{
    if (visitor == nullptr)
        visitor = PrintingVisitor;
    tlsf_block* block = OffsetToBlock(pool, -ptrdiff_t(kBlockOverhead));
    while (block != nullptr && !BlockIsLast(block))
    {
        visitor(BlockToPtr(block), BlockSize(block), !BlockIsFree(block), user);
        block = BlockNext(block);
    }
}

int tlsf_verify_pool(tlsf_pool pool, size_t bytes)
{
    VerifyState state = {0, 0};
    if (bytes == 0)
    {
        tlsf_visit_pool(pool, VerifyVisitor, &state);
        return -state.inconsistencies;
    }

    // The same checks, walking only while every block lies inside the pool: a size word that
    // was overwritten must be reported, not followed.
    if (bytes < kPoolOverhead + kBlockSizeMin)
        return -1;
    // Where the end sentinel's user area begins.
    const uintptr_t sentinel =
        reinterpret_cast<uintptr_t>(pool) + AlignDown(bytes - kPoolOverhead, kAlignSize) + 2 * kBlockOverhead;
    tlsf_block* block = OffsetToBlock(pool, -ptrdiff_t(kBlockOverhead));
    for (;;)
    {
        const uintptr_t user = reinterpret_cast<uintptr_t>(BlockToPtr(block));
        const size_t size = BlockSize(block);
        if (size == 0)
            return user == sentinel ? -state.inconsistencies : -(state.inconsistencies + 1);
        // The next block's user area starts size + 8 bytes further on and must not pass the sentinel's.
        if (size % kAlignSize != 0 || size + kBlockOverhead > sentinel - user)
            return -(state.inconsistencies + 1);
        VerifyVisitor(BlockToPtr(block), size, !BlockIsFree(block), &state);
        block = BlockNext(block);
    }
}
