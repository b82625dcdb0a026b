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
// The hot helpers are forced inline: allocation and release are each one call from the heap,
// and a call per list operation costs as much as the operation itself.
#define TLSF_INLINE [[gnu::always_inline]] inline

TLSF_INLINE int LowestBit32(uint32_t word)
{
    return __builtin_ctz(word); // callers pass a non-zero word
}
TLSF_INLINE int HighestBit64(size_t word)
{
    return 63 - __builtin_clzll(word); // callers pass a non-zero word
}

TLSF_INLINE size_t AlignUp(size_t x, size_t align)
{
    return (x + (align - 1)) & ~(align - 1);
}
TLSF_INLINE size_t AlignDown(size_t x, size_t align)
{
    return x - (x & (align - 1));
}

TLSF_INLINE tlsf_block* OffsetToBlock(const void* ptr, ptrdiff_t offset)
{
    return reinterpret_cast<tlsf_block*>(reinterpret_cast<uintptr_t>(ptr) + offset);
}

TLSF_INLINE size_t BlockSize(const tlsf_block* block)
{
    return block->size & ~kBlockFlagBits;
}
// The end sentinel of a pool has size 0.
TLSF_INLINE bool BlockIsLast(const tlsf_block* block)
{
    return BlockSize(block) == 0;
}
TLSF_INLINE bool BlockIsFree(const tlsf_block* block)
{
    return (block->size & kBlockFreeBit) != 0;
}
TLSF_INLINE bool BlockIsPrevFree(const tlsf_block* block)
{
    return (block->size & kBlockPrevFreeBit) != 0;
}

TLSF_INLINE tlsf_block* BlockFromPtr(const void* ptr)
{
    return OffsetToBlock(ptr, -ptrdiff_t(kUserOffset));
}
TLSF_INLINE void* BlockToPtr(const tlsf_block* block)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) + kUserOffset);
}

// The block that follows a block of the given size in memory.
TLSF_INLINE tlsf_block* BlockAfter(const tlsf_block* block, size_t size)
{
    return OffsetToBlock(block, ptrdiff_t(size + kBlockOverhead));
}
TLSF_INLINE tlsf_block* BlockNext(const tlsf_block* block)
{
    return BlockAfter(block, BlockSize(block));
}

// Requests are rounded up to the alignment unit and never go below the smallest block. Sizes
// of 2^32 and more cannot be classed and give 0, which finds no block.
TLSF_INLINE size_t AdjustRequestSize(size_t size, size_t align)
{
    if (size - 1 >= kBlockSizeMax - 1) // size == 0 or size >= 2^32
        return 0;
    const size_t aligned = AlignUp(size, align);
    if (aligned >= kBlockSizeMax)
        return 0;
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

// A free list: first-level and second-level class.
struct ListIndex
{
    int fl;
    int sl;

    bool operator==(const ListIndex&) const = default;
};

// The class whose range contains size.
TLSF_INLINE ListIndex MappingInsert(size_t size)
{
    if (size < kSmallBlockSize)
        return {0, int(size / kAlignSize)};
    const int highest = HighestBit64(size);
    return {highest - (kFirstLevelShift - 1), int(size >> (highest - kSecondLevelCountLog2)) ^ kSecondLevelCount};
}

// The class from which every block is large enough for size: round up to the next class start.
// The rounding carries into the next first-level class at most to its first second-level class,
// so the class of the rounded size follows from the unrounded size's highest bit.
TLSF_INLINE ListIndex MappingSearch(size_t size)
{
    if (size < kSmallBlockSize)
        return {0, int(size / kAlignSize)};
    const int highest = HighestBit64(size);
    const int shift = highest - kSecondLevelCountLog2;
    // 32 to 64: 64 when the rounding reached the next power of two.
    const size_t rounded = (size + (size_t(1) << shift) - 1) >> shift;
    return {highest - (kFirstLevelShift - 1) + int(rounded >> (kSecondLevelCountLog2 + 1)),
            int(rounded - kSecondLevelCount) & (kSecondLevelCount - 1)};
}

// The smallest size of a class: every block of at least this size and below the class's end
// belongs to it.
TLSF_INLINE size_t ClassStart(ListIndex index)
{
    if (index.fl == 0)
        return size_t(index.sl) * kAlignSize;
    return size_t(kSecondLevelCount + index.sl) << (index.fl + kAlignSizeLog2 - 1);
}

// The first non-empty list at or above index, by the bitmaps; index becomes that list. False
// when there is none.
TLSF_INLINE bool SearchSuitableList(const tlsf_control* control, ListIndex* index)
{
    uint32_t slMap = control->secondLevelBitmaps[index->fl] & (~0u << index->sl);
    if (slMap == 0)
    {
        const uint32_t flMap = (index->fl + 1 < 32) ? (control->firstLevelBitmap & (~0u << (index->fl + 1))) : 0;
        if (flMap == 0)
            return false;
        index->fl = LowestBit32(flMap);
        slMap = control->secondLevelBitmaps[index->fl];
    }
    index->sl = LowestBit32(slMap);
    return true;
}

TLSF_INLINE void RemoveFreeBlock(tlsf_control* control, tlsf_block* block, ListIndex index)
{
    tlsf_block* prev = block->prevFree;
    tlsf_block* next = block->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;
    if (control->listHeads[index.fl][index.sl] == block)
    {
        control->listHeads[index.fl][index.sl] = next;
        if (next == &control->emptyBlock)
        {
            const uint32_t slMap = control->secondLevelBitmaps[index.fl] & ~(1u << index.sl);
            control->secondLevelBitmaps[index.fl] = slMap;
            if (slMap == 0)
                control->firstLevelBitmap &= ~(1u << index.fl);
        }
    }
}

TLSF_INLINE void InsertFreeBlock(tlsf_control* control, tlsf_block* block, ListIndex index)
{
    tlsf_block* current = control->listHeads[index.fl][index.sl];
    block->nextFree = current;
    block->prevFree = &control->emptyBlock;
    current->prevFree = block;
    control->listHeads[index.fl][index.sl] = block;
    control->firstLevelBitmap |= 1u << index.fl;
    control->secondLevelBitmaps[index.fl] |= 1u << index.sl;
}

// Puts block at the head of a list in place of the head it replaces, which leaves that list as
// removing the old head and pushing block would, without touching the bitmaps.
TLSF_INLINE void ReplaceListHead(tlsf_control* control, tlsf_block* head, tlsf_block* block, ListIndex index)
{
    tlsf_block* next = head->nextFree;
    block->nextFree = next;
    block->prevFree = &control->emptyBlock;
    next->prevFree = block;
    control->listHeads[index.fl][index.sl] = block;
}

TLSF_INLINE void BlockRemove(tlsf_control* control, tlsf_block* block)
{
    RemoveFreeBlock(control, block, MappingInsert(BlockSize(block)));
}
TLSF_INLINE void BlockInsertSized(tlsf_control* control, tlsf_block* block, size_t size)
{
    InsertFreeBlock(control, block, MappingInsert(size));
}

// A split needs room for the remainder's smallest user area and its size word.
TLSF_INLINE bool CanSplit(size_t blockSize, size_t size)
{
    return blockSize >= sizeof(tlsf_block) + size;
}

// Cuts a free block of blockSize bytes at size: the block keeps size bytes (and its flags) and
// the rest after it becomes a free block whose previous-free bit is set, since the block in
// front of it is still free. Answers the remainder, which is on no list yet. The remainder's
// previous-physical slot is the block's last word: the caller links it only when the block
// stays free, since a block handed out owns that word.
TLSF_INLINE tlsf_block* SplitFree(tlsf_block* block, size_t blockSize, size_t size)
{
    tlsf_block* remaining = BlockAfter(block, size);
    const size_t remainingSize = blockSize - (size + kBlockOverhead);
    remaining->size = remainingSize | kBlockFreeBit | kBlockPrevFreeBit;
    block->size = size | (block->size & kBlockFlagBits);
    // The block after keeps its previous-free bit: the block in front of it was free already.
    BlockAfter(remaining, remainingSize)->prevPhysical = remaining;
    return remaining;
}

// Cuts a leading gap of a free block (off its list) off as a free block; returns the part
// after the gap.
tlsf_block* BlockTrimFreeLeading(tlsf_control* control, tlsf_block* block, size_t gap)
{
    const size_t blockSize = BlockSize(block);
    if (!CanSplit(blockSize, gap))
        return block;
    const size_t leading = gap - kBlockOverhead;
    tlsf_block* remaining = SplitFree(block, blockSize, leading);
    remaining->prevPhysical = block;
    BlockInsertSized(control, block, leading);
    return remaining;
}

// Hands a free block that is off its list out for size bytes: the tail that is not needed
// goes back to the lists as a free block, and the block is marked used.
TLSF_INLINE void* BlockPrepareUsed(tlsf_control* control, tlsf_block* block, size_t size)
{
    const size_t blockSize = BlockSize(block);
    if (CanSplit(blockSize, size))
    {
        tlsf_block* remaining = SplitFree(block, blockSize, size);
        const size_t remainingSize = blockSize - (size + kBlockOverhead);
        BlockInsertSized(control, remaining, remainingSize);
        // The remainder now follows a used block.
        remaining->size = remainingSize | kBlockFreeBit;
    }
    else
    {
        BlockAfter(block, blockSize)->size &= ~kBlockPrevFreeBit;
    }
    block->size &= ~kBlockFreeBit;
    return BlockToPtr(block);
}

// BlockPrepareUsed for the head of a list, still on it: when the tail cut off belongs to the
// same list (the common case when a large free block is cut), taking the block off and pushing
// the tail is one replacement of the head.
TLSF_INLINE void* BlockTakeHeadAndPrepareUsed(tlsf_control* control, tlsf_block* block, ListIndex index, size_t size)
{
    const size_t blockSize = BlockSize(block);
    if (CanSplit(blockSize, size))
    {
        tlsf_block* remaining = SplitFree(block, blockSize, size);
        const size_t remainingSize = blockSize - (size + kBlockOverhead);
        // The remainder is smaller than the block, so it stays below the class's end.
        if (remainingSize >= ClassStart(index))
        {
            ReplaceListHead(control, block, remaining, index);
        }
        else
        {
            RemoveFreeBlock(control, block, index);
            InsertFreeBlock(control, remaining, MappingInsert(remainingSize));
        }
        // The remainder now follows a used block.
        remaining->size = remainingSize | kBlockFreeBit;
    }
    else
    {
        RemoveFreeBlock(control, block, index);
        BlockAfter(block, blockSize)->size &= ~kBlockPrevFreeBit;
    }
    block->size &= ~kBlockFreeBit;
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
    block->size = poolBytes | kBlockFreeBit;
    BlockInsertSized(control, block, poolBytes);

    tlsf_block* sentinel = BlockAfter(block, poolBytes);
    sentinel->prevPhysical = block;
    sentinel->size = kBlockPrevFreeBit; // size 0, used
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
    size_t searchSize = adjust;
    // A leading gap must be large enough to become a free block of its own.
    constexpr size_t kGapMinimum = sizeof(tlsf_block);
    if (align > kAlignSize && adjust != 0)
    {
        const size_t withGap = adjust + align + kGapMinimum;
        searchSize = withGap >= kBlockSizeMax ? 0 : AdjustRequestSize(withGap, align);
    }
    if (searchSize == 0)
        return nullptr;
    ListIndex index = MappingSearch(searchSize);
    if (index.fl >= kFirstLevelCount || !SearchSuitableList(control, &index))
        return nullptr;
    tlsf_block* block = control->listHeads[index.fl][index.sl];

    if (align > kAlignSize)
    {
        const uintptr_t ptr = reinterpret_cast<uintptr_t>(BlockToPtr(block));
        uintptr_t aligned = AlignUp(ptr, align);
        size_t gap = aligned - ptr;
        if (gap != 0) [[unlikely]]
        {
            if (gap < kGapMinimum)
            {
                const size_t gapRemain = kGapMinimum - gap;
                const size_t offset = gapRemain > align ? gapRemain : align;
                aligned = AlignUp(aligned + offset, align);
                gap = aligned - ptr;
            }
            const ListIndex leadingIndex = MappingInsert(gap - kBlockOverhead);
            if (!CanSplit(BlockSize(block), gap) || leadingIndex == index) [[unlikely]]
            {
                RemoveFreeBlock(control, block, index);
                block = BlockTrimFreeLeading(control, block, gap);
                return BlockPrepareUsed(control, block, adjust);
            }
            // The part after the gap takes the block's place at the head of its list and the
            // gap goes to its own list; the lists end up as taking the block off, inserting the
            // gap and then the tail would leave them, with one list operation less.
            tlsf_block* rest = SplitFree(block, BlockSize(block), gap - kBlockOverhead);
            rest->prevPhysical = block;
            ReplaceListHead(control, block, rest, index);
            InsertFreeBlock(control, block, leadingIndex);
            return BlockTakeHeadAndPrepareUsed(control, rest, index, adjust);
        }
    }
    return BlockTakeHeadAndPrepareUsed(control, block, index, adjust);
}

void tlsf_release(tlsf_control* control, void* ptr)
{
    if (ptr == nullptr)
        return;
    tlsf_block* block = BlockFromPtr(ptr);
    const size_t sizeWord = block->size;
    // A second release of the same block would put it on a free list twice.
    if ((sizeWord & kBlockFreeBit) != 0)
        return;
    // Marked free even when it is merged away below, so that a second release of the same
    // pointer is still recognised.
    block->size = sizeWord | kBlockFreeBit;
    size_t size = sizeWord & ~kBlockFlagBits;
    tlsf_block* next = BlockAfter(block, size);

    // The free neighbours are absorbed: the merged block starts at the previous block when
    // that one is free.
    tlsf_block* absorbedNext = nullptr;
    const size_t nextWord = next->size;
    if ((nextWord & kBlockFreeBit) != 0)
    {
        absorbedNext = next;
        const size_t nextSize = nextWord & ~kBlockFlagBits;
        size += nextSize + kBlockOverhead;
        next = BlockAfter(next, nextSize);
    }
    tlsf_block* absorbedPrev = nullptr;
    if ((sizeWord & kBlockPrevFreeBit) != 0)
    {
        absorbedPrev = block->prevPhysical;
        size += BlockSize(absorbedPrev) + kBlockOverhead;
        block = absorbedPrev;
    }

    // Every absorbed neighbour leaves its list and the merged block goes to the head of its
    // own. When an absorbed neighbour is the head of that very list, the merged block takes
    // its place instead: the list ends up the same, and the bitmaps are not touched.
    const ListIndex index = MappingInsert(size);
    tlsf_block* head = control->listHeads[index.fl][index.sl];
    if (absorbedPrev != nullptr && head == absorbedPrev)
    {
        // The merged block is the previous block itself, already in place.
        if (absorbedNext != nullptr)
            BlockRemove(control, absorbedNext);
    }
    else if (absorbedNext != nullptr && head == absorbedNext)
    {
        if (absorbedPrev != nullptr)
            BlockRemove(control, absorbedPrev);
        ReplaceListHead(control, absorbedNext, block, index);
    }
    else
    {
        if (absorbedPrev != nullptr)
            BlockRemove(control, absorbedPrev);
        if (absorbedNext != nullptr)
            BlockRemove(control, absorbedNext);
        InsertFreeBlock(control, block, index);
    }

    // The merged block keeps the previous-free bit of its first part (clear: free blocks are
    // never neighbours). Its size is written after the lists are done with the absorbed
    // blocks, whose size words the removals read.
    block->size = size | kBlockFreeBit | (block->size & kBlockPrevFreeBit);
    next->prevPhysical = block;
    next->size |= kBlockPrevFreeBit;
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
    size_t current = BlockSize(block);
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
        // Absorb the free neighbour; the block after it now follows a used block.
        const size_t nextSize = BlockSize(next);
        RemoveFreeBlock(control, next, MappingInsert(nextSize));
        current += nextSize + kBlockOverhead;
        block->size = current | (block->size & kBlockPrevFreeBit);
        next = BlockAfter(block, current);
        next->size &= ~kBlockPrevFreeBit;
    }

    // Trim: the unused tail becomes a free block, merged with a free block after it.
    if (CanSplit(current, adjust))
    {
        tlsf_block* remaining = BlockAfter(block, adjust);
        size_t remainingSize = current - (adjust + kBlockOverhead);
        // The remainder's previous-physical slot is the block's last word, still the caller's.
        block->size = adjust | (block->size & kBlockPrevFreeBit);
        const size_t nextWord = next->size;
        if ((nextWord & kBlockFreeBit) != 0)
        {
            const size_t nextSize = nextWord & ~kBlockFlagBits;
            RemoveFreeBlock(control, next, MappingInsert(nextSize));
            remainingSize += nextSize + kBlockOverhead;
            next = BlockAfter(next, nextSize);
        }
        remaining->size = remainingSize | kBlockFreeBit;
        next->prevPhysical = remaining;
        next->size |= kBlockPrevFreeBit;
        BlockInsertSized(control, remaining, remainingSize);
    }
    return ptr;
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
