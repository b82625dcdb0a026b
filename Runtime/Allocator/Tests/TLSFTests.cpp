#include "Runtime/Allocator/TLSF/tlsf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
struct BlockRecord
{
    uintptr_t ptr;
    size_t size;
    bool used;
};

void RecordVisitor(void* ptr, size_t size, int used, void* user)
{
    static_cast<std::vector<BlockRecord>*>(user)->push_back({reinterpret_cast<uintptr_t>(ptr), size, used != 0});
}

std::vector<BlockRecord> Blocks(tlsf_pool pool)
{
    std::vector<BlockRecord> blocks;
    tlsf_visit_pool(pool, RecordVisitor, &blocks);
    return blocks;
}

std::string CaptureOutput(void (*fn)(void*), void* arg)
{
    testing::internal::CaptureStdout();
    fn(arg);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A control record and one pool in memory of our own.
class TLSFPool : public testing::Test
{
protected:
    static constexpr size_t kPoolBytes = 64 * 1024;

    void SetUp() override
    {
        m_ControlMemory.resize(tlsf_control_size() / 8 + 1);
        m_PoolMemory.resize(kPoolBytes / 8);
        m_Control = tlsf_create(m_ControlMemory.data());
        ASSERT_NE(m_Control, nullptr);
        m_Pool = tlsf_add_pool(m_Control, m_PoolMemory.data(), kPoolBytes);
        ASSERT_EQ(m_Pool, static_cast<void*>(m_PoolMemory.data()));
    }

    size_t WholePoolBlockSize() const { return kPoolBytes - 16; }

    std::vector<uint64_t> m_ControlMemory;
    std::vector<uint64_t> m_PoolMemory;
    tlsf_control* m_Control = nullptr;
    tlsf_pool m_Pool = nullptr;
};
} // namespace

TEST(TLSF, ControlRecordHasItsFixedSize)
{
    EXPECT_EQ(tlsf_control_size(), 6536u);
}

TEST(TLSF, CreateRefusesMisalignedMemory)
{
    std::vector<uint64_t> memory(tlsf_control_size() / 8 + 2);
    void* misaligned = reinterpret_cast<char*>(memory.data()) + 4;
    tlsf_control* result = reinterpret_cast<tlsf_control*>(1);
    testing::internal::CaptureStdout();
    result = tlsf_create(misaligned);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_create: Memory must be aligned to 8 bytes.\n");
    EXPECT_EQ(result, nullptr);
}

TEST(TLSF, AddPoolCoversTheRegionWithOneFreeBlock)
{
    std::vector<uint64_t> control(tlsf_control_size() / 8 + 1);
    std::vector<uint64_t> memory(7);
    tlsf_control* tlsf = tlsf_create(control.data());
    tlsf_pool pool = tlsf_add_pool(tlsf, memory.data(), 56);
    ASSERT_EQ(pool, static_cast<void*>(memory.data()));
    std::vector<BlockRecord> blocks = Blocks(pool);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 40u);
    EXPECT_FALSE(blocks[0].used);
    EXPECT_EQ(tlsf_verify_pool(pool), 0);
}

TEST(TLSF, AddPoolRefusesBadRegions)
{
    std::vector<uint64_t> control(tlsf_control_size() / 8 + 1);
    std::vector<uint64_t> memory(16);
    tlsf_control* tlsf = tlsf_create(control.data());
    const std::string sizeMessage = "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n";
    struct Case
    {
        void* mem;
        size_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {memory.data(), 39, sizeMessage},
        {memory.data(), 8, sizeMessage},
        {memory.data(), 0, sizeMessage},
        // The size is refused before the memory is touched.
        {memory.data(), (size_t(1) << 32) + 16, sizeMessage},
        {reinterpret_cast<char*>(memory.data()) + 4, 64, "tlsf_add_pool: Memory must be aligned by 8 bytes.\n"},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        tlsf_pool pool = tlsf_add_pool(tlsf, c.mem, c.bytes);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.bytes;
        EXPECT_EQ(pool, nullptr) << c.bytes;
    }
    // Nothing was added: the control record has no block to give.
    EXPECT_EQ(tlsf_allocate_aligned(tlsf, 8, 8), nullptr);
}

TEST_F(TLSFPool, RequestSizesAreRoundedToTheAlignmentUnitAndTheSmallestBlock)
{
    const struct
    {
        size_t request;
        size_t usable;
    } cases[] = {{1, 24}, {8, 24}, {24, 24}, {25, 32}, {100, 104}, {256, 256}, {257, 264}, {4000, 4000}};
    for (const auto& c : cases)
    {
        void* p = tlsf_allocate_aligned(m_Control, 8, c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(tlsf_block_usable_size(p), c.usable) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        tlsf_release(m_Control, p);
    }
    EXPECT_EQ(tlsf_block_usable_size(nullptr), 0u);
}

TEST_F(TLSFPool, ZeroAndHugeRequestsFindNoBlock)
{
    EXPECT_EQ(tlsf_allocate_aligned(m_Control, 8, 0), nullptr);
    EXPECT_EQ(tlsf_allocate_aligned(m_Control, 8, size_t(1) << 32), nullptr);
    EXPECT_EQ(tlsf_allocate_aligned(m_Control, 8, (size_t(1) << 32) - 1), nullptr);
    EXPECT_EQ(tlsf_allocate_aligned(m_Control, 16, SIZE_MAX - 64), nullptr);
    EXPECT_EQ(tlsf_allocate_aligned(m_Control, 8, kPoolBytes), nullptr);
    EXPECT_EQ(Blocks(m_Pool).size(), 1u);
}

TEST_F(TLSFPool, SearchTakesAGoodFitFromTheMatchingClass)
{
    // Free blocks of 256 and of 1024 bytes, kept apart by used blocks.
    void* a = tlsf_allocate_aligned(m_Control, 8, 256);
    void* keepA = tlsf_allocate_aligned(m_Control, 8, 64);
    void* b = tlsf_allocate_aligned(m_Control, 8, 1024);
    void* keepB = tlsf_allocate_aligned(m_Control, 8, 64);
    tlsf_release(m_Control, a);
    tlsf_release(m_Control, b);

    // 256 is classed at the start of its class, so the 256-byte block serves it exactly.
    EXPECT_EQ(tlsf_allocate_aligned(m_Control, 8, 256), a);
    // 257 is searched from the next class: the 256-byte block is not a candidate.
    void* c = tlsf_allocate_aligned(m_Control, 8, 257);
    EXPECT_EQ(c, b);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
    (void)keepA;
    (void)keepB;
}

TEST_F(TLSFPool, ReleasedNeighboursMergeBackIntoOneBlock)
{
    void* first = tlsf_allocate_aligned(m_Control, 8, 100);
    void* middle = tlsf_allocate_aligned(m_Control, 8, 200);
    void* third = tlsf_allocate_aligned(m_Control, 8, 300);
    ASSERT_TRUE(first && middle && third);
    ASSERT_EQ(Blocks(m_Pool).size(), 4u);

    tlsf_release(m_Control, middle);
    tlsf_release(m_Control, first);
    std::vector<BlockRecord> blocks = Blocks(m_Pool);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FALSE(blocks[0].used);
    EXPECT_EQ(blocks[0].ptr, reinterpret_cast<uintptr_t>(first));
    EXPECT_EQ(blocks[0].size, 104u + 8u + 200u);
    EXPECT_TRUE(blocks[1].used);
    EXPECT_FALSE(blocks[2].used);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);

    tlsf_release(m_Control, third);
    blocks = Blocks(m_Pool);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, WholePoolBlockSize());
    EXPECT_FALSE(blocks[0].used);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
}

TEST_F(TLSFPool, ReleaseIgnoresNullAndASecondRelease)
{
    tlsf_release(m_Control, nullptr);
    void* p = tlsf_allocate_aligned(m_Control, 8, 64);
    void* q = tlsf_allocate_aligned(m_Control, 8, 64);
    tlsf_release(m_Control, p);
    tlsf_release(m_Control, p);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
    // The block is on one list once: it is handed out once.
    void* r1 = tlsf_allocate_aligned(m_Control, 8, 64);
    void* r2 = tlsf_allocate_aligned(m_Control, 8, 64);
    EXPECT_NE(r1, r2);
    (void)q;
}

TEST_F(TLSFPool, AlignedAllocationsHonourTheirAlignment)
{
    for (size_t align : {16u, 32u, 64u, 256u})
    {
        std::vector<void*> blocks;
        for (size_t size : {1u, 15u, 16u, 17u, 100u, 1000u})
        {
            void* p = tlsf_allocate_aligned(m_Control, align, size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align << " " << size;
            EXPECT_GE(tlsf_block_usable_size(p), size);
            std::memset(p, 0x5A, size);
            blocks.push_back(p);
        }
        EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
        for (void* p : blocks)
            tlsf_release(m_Control, p);
    }
    EXPECT_EQ(Blocks(m_Pool).size(), 1u);
}

TEST_F(TLSFPool, LeadingGapOfALargeAlignmentBecomesAUsableFreeBlock)
{
    void* aligned = tlsf_allocate_aligned(m_Control, 4096, 100);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 4096, 0u);
    std::vector<BlockRecord> blocks = Blocks(m_Pool);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_FALSE(blocks[0].used);
    EXPECT_TRUE(blocks[1].used);

    void* small = tlsf_allocate_aligned(m_Control, 8, 32);
    EXPECT_LT(reinterpret_cast<uintptr_t>(small), reinterpret_cast<uintptr_t>(aligned));
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
}

TEST_F(TLSFPool, AShortGapInFrontOfAnAlignedBlockIsWidenedIntoAFreeBlock)
{
    const uintptr_t pool = reinterpret_cast<uintptr_t>(m_Pool);
    ASSERT_EQ(pool % 16, 0u);
    // The first user area starts 8 bytes into the pool: 8 bytes short of 16, too few for a
    // free block, so the block moves on to pool + 48 and the 40 bytes before it become a free
    // block of 32 bytes, which serves the next small request.
    void* aligned = tlsf_allocate_aligned(m_Control, 16, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned), pool + 48);
    EXPECT_EQ(tlsf_block_usable_size(aligned), 64u);
    const std::vector<BlockRecord> blocks = Blocks(m_Pool);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].ptr, pool + 8);
    EXPECT_EQ(blocks[0].size, 32u);
    EXPECT_FALSE(blocks[0].used);
    void* small = tlsf_allocate_aligned(m_Control, 8, 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small), pool + 8);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
    tlsf_release(m_Control, aligned);
    tlsf_release(m_Control, small);
    EXPECT_EQ(Blocks(m_Pool).size(), 1u);
}

TEST_F(TLSFPool, ResizeGrowsIntoAFreeNeighbourInPlace)
{
    void* p = tlsf_allocate_aligned(m_Control, 8, 100);
    std::memset(p, 0x11, 100);
    void* grown = tlsf_resize_in_place(m_Control, p, 8, 1000);
    EXPECT_EQ(grown, p);
    EXPECT_GE(tlsf_block_usable_size(p), 1000u);
    EXPECT_EQ(static_cast<unsigned char*>(p)[99], 0x11);
    std::vector<BlockRecord> blocks = Blocks(m_Pool);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].used);
    EXPECT_FALSE(blocks[1].used);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
}

TEST_F(TLSFPool, ResizeAgainstAUsedNeighbourChangesNothing)
{
    void* p = tlsf_allocate_aligned(m_Control, 8, 100);
    void* neighbour = tlsf_allocate_aligned(m_Control, 8, 100);
    const std::vector<BlockRecord> before = Blocks(m_Pool);
    EXPECT_EQ(tlsf_resize_in_place(m_Control, p, 8, 500), nullptr);
    const std::vector<BlockRecord> after = Blocks(m_Pool);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_EQ(before[i].ptr, after[i].ptr);
        EXPECT_EQ(before[i].size, after[i].size);
        EXPECT_EQ(before[i].used, after[i].used);
    }
    (void)neighbour;
}

TEST_F(TLSFPool, ResizeToASmallerSizeSplitsOffTheTail)
{
    void* p = tlsf_allocate_aligned(m_Control, 8, 1000);
    void* neighbour = tlsf_allocate_aligned(m_Control, 8, 100);
    EXPECT_EQ(tlsf_resize_in_place(m_Control, p, 8, 200), p);
    std::vector<BlockRecord> blocks = Blocks(m_Pool);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].size, 200u);
    EXPECT_TRUE(blocks[0].used);
    EXPECT_FALSE(blocks[1].used);
    EXPECT_EQ(blocks[1].size, 1000u - 200u - 8u);
    EXPECT_TRUE(blocks[2].used);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
    (void)neighbour;
}

TEST_F(TLSFPool, ResizeRefusesMisalignedAndHugeRequests)
{
    void* p = tlsf_allocate_aligned(m_Control, 8, 100);
    // An alignment that the block does not have is refused.
    size_t strict = 16;
    while (reinterpret_cast<uintptr_t>(p) % strict == 0)
        strict <<= 1;
    EXPECT_EQ(tlsf_resize_in_place(m_Control, p, strict, 50), nullptr);
    EXPECT_EQ(tlsf_resize_in_place(m_Control, p, 8, size_t(1) << 32), nullptr);
    EXPECT_EQ(tlsf_block_usable_size(p), 104u);
}

TEST_F(TLSFPool, ResizeOfNullAllocatesAndToZeroReleases)
{
    void* p = tlsf_resize_in_place(m_Control, nullptr, 16, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(tlsf_resize_in_place(m_Control, p, 16, 0), nullptr);
    std::vector<BlockRecord> blocks = Blocks(m_Pool);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FALSE(blocks[0].used);
}

TEST_F(TLSFPool, VerifyCountsInconsistencies)
{
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
    void* a = tlsf_allocate_aligned(m_Control, 8, 64);
    void* b = tlsf_allocate_aligned(m_Control, 8, 64);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
    // Claim that the previous block is free although it is in use.
    uint64_t* sizeWordOfB = static_cast<uint64_t*>(b) - 1;
    *sizeWordOfB |= 2;
    EXPECT_EQ(tlsf_verify_pool(m_Pool), -1);
    *sizeWordOfB &= ~uint64_t(2);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
    (void)a;
}

TEST_F(TLSFPool, BoundedVerifyReportsSizeWordsThatLeadOutOfThePool)
{
    void* a = tlsf_allocate_aligned(m_Control, 8, 64);
    void* b = tlsf_allocate_aligned(m_Control, 8, 64);
    EXPECT_EQ(tlsf_verify_pool(m_Pool, kPoolBytes), 0);
    uint64_t* sizeWordOfA = static_cast<uint64_t*>(a) - 1;
    const uint64_t saved = *sizeWordOfA;
    const uint64_t corruptions[] = {uint64_t(1) << 40, kPoolBytes, 64 + 4, 16};
    for (uint64_t corrupt : corruptions)
    {
        *sizeWordOfA = corrupt;
        EXPECT_LT(tlsf_verify_pool(m_Pool, kPoolBytes), 0) << corrupt;
    }
    *sizeWordOfA = saved;
    EXPECT_EQ(tlsf_verify_pool(m_Pool, kPoolBytes), 0);
    // A pool size that does not match the chain is an inconsistency as well.
    EXPECT_LT(tlsf_verify_pool(m_Pool, kPoolBytes / 2), 0);
    (void)b;
}

TEST_F(TLSFPool, PrintingVisitorListsEveryBlock)
{
    void* p = tlsf_allocate_aligned(m_Control, 8, 64);
    std::string text = CaptureOutput([](void* pool) { tlsf_visit_pool(pool, nullptr, nullptr); }, m_Pool);
    char expected[256];
    std::snprintf(expected, sizeof(expected), "\t%p used size: 40 (%p)\n", p,
                  static_cast<void*>(static_cast<char*>(p) - 16));
    EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
    EXPECT_NE(text.find(" free size: "), std::string::npos);
}

TEST_F(TLSFPool, DetachedPoolNoLongerServesRequests)
{
    void* p = tlsf_allocate_aligned(m_Control, 8, 64);
    // A pool with a used block stays attached.
    tlsf_detach_pool(m_Control, m_Pool);
    tlsf_release(m_Control, p);
    ASSERT_NE(tlsf_allocate_aligned(m_Control, 8, 64), nullptr);
    SetUp();
    tlsf_detach_pool(m_Control, m_Pool);
    EXPECT_EQ(tlsf_allocate_aligned(m_Control, 8, 64), nullptr);
}

TEST_F(TLSFPool, ExhaustionAnswersNullAndEverythingComesBack)
{
    std::vector<void*> blocks;
    while (void* p = tlsf_allocate_aligned(m_Control, 8, 1000))
        blocks.push_back(p);
    EXPECT_EQ(blocks.size(), kPoolBytes / 1008);
    EXPECT_EQ(tlsf_verify_pool(m_Pool), 0);
    for (void* p : blocks)
        tlsf_release(m_Control, p);
    ASSERT_EQ(Blocks(m_Pool).size(), 1u);
    EXPECT_EQ(Blocks(m_Pool)[0].size, WholePoolBlockSize());
}

TEST_F(TLSFPool, RandomTrafficKeepsBlocksDistinctAndThePoolConsistent)
{
    struct Live
    {
        unsigned char* ptr;
        size_t size;
        unsigned char fill;
    };
    std::mt19937 random(1234);
    std::vector<Live> live;
    for (int step = 0; step < 20000; ++step)
    {
        const unsigned op = random() % 3;
        if (op == 0 && !live.empty())
        {
            const size_t i = random() % live.size();
            for (size_t k = 0; k < live[i].size; ++k)
            {
                ASSERT_EQ(live[i].ptr[k], live[i].fill);
            }
            tlsf_release(m_Control, live[i].ptr);
            live[i] = live.back();
            live.pop_back();
        }
        else if (op == 1 && !live.empty())
        {
            const size_t i = random() % live.size();
            const size_t newSize = 1 + random() % 600;
            if (tlsf_resize_in_place(m_Control, live[i].ptr, 16, newSize) != nullptr)
            {
                std::memset(live[i].ptr, live[i].fill, newSize);
                live[i].size = newSize;
            }
        }
        else
        {
            const size_t size = 1 + random() % 600;
            const size_t align = size_t(8) << (random() % 4);
            auto* p = static_cast<unsigned char*>(tlsf_allocate_aligned(m_Control, align, size));
            if (p == nullptr)
                continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            const unsigned char fill = static_cast<unsigned char>(random());
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
        }
        if (step % 1000 == 0)
        {
            ASSERT_EQ(tlsf_verify_pool(m_Pool), 0);
        }
    }
    for (const Live& l : live)
        tlsf_release(m_Control, l.ptr);
    ASSERT_EQ(Blocks(m_Pool).size(), 1u);
}
