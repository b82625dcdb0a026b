#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "Runtime/Serialize/Blobification/BlobBuilder.h"
#include "Runtime/Serialize/Blobification/BlobWrite.h"

namespace
{
TEST(BlobBuilderTests, AllocationsNeverEndAtAPageEnd)
{
    struct Case
    {
        size_t size;
        size_t secondPageSize;
    };
    // A request of a whole page opens a page of its own; a larger one a page of a multiple.
    for (Case c : {Case{1024, 1024}, Case{1500, 2048}, Case{4096, 4096}})
    {
        BlobBuilder builder(1024, kMemTempAlloc);
        uint8_t* memory = static_cast<uint8_t*>(builder.Allocate(c.size, 1));
        EXPECT_EQ(builder.GetBlobOffset(memory), 0u) << c.size;
        EXPECT_EQ(builder.GetSize(), c.size);
        // The next allocation needs a further page: the one just opened is full or exactly used.
        uint8_t* next = static_cast<uint8_t*>(builder.Allocate(c.secondPageSize - c.size + 1, 1));
        EXPECT_EQ(builder.GetBlobOffset(next), c.size);
    }
}

TEST(BlobBuilderTests, ServesThroughTheRuntimeAllocatorInterface)
{
    static_assert(std::is_base_of_v<RuntimeBaseAllocator, BlobBuilder>);
    static_assert(std::is_base_of_v<NonCopyable, BlobBuilder>);
    static_assert(!std::is_copy_constructible_v<BlobBuilder> && !std::is_copy_assignable_v<BlobBuilder>);
    BlobBuilder builder(1024, kMemTempAlloc);
    RuntimeBaseAllocator& allocator = builder;
    uint8_t* first = static_cast<uint8_t*>(allocator.Allocate(3, 1));
    uint8_t* second = static_cast<uint8_t*>(allocator.Allocate(8, 16));
    EXPECT_EQ(0u, builder.GetBlobOffset(first));
    EXPECT_EQ(16u, builder.GetBlobOffset(second));
    EXPECT_EQ(0, second[0]);
}

TEST(BlobBuilderTests, AlignmentCountsInBlobOffsetsAndMemory)
{
    BlobBuilder builder(1024, kMemTempAlloc);
    builder.Allocate(3, 1);
    void* aligned = builder.Allocate(8, 16);
    EXPECT_EQ(builder.GetBlobOffset(aligned), 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 16, 0u);

    // A page that starts at an offset that is not a multiple of 16 keeps addresses and offsets in step.
    builder.Allocate(1000 - 24 + 4, 4); // ends at 1004
    void* crossing = builder.Allocate(100, 4);
    size_t offset = builder.GetBlobOffset(crossing);
    EXPECT_EQ(offset, 1004u);
    void* wide = builder.Allocate(16, 16);
    EXPECT_EQ(builder.GetBlobOffset(wide) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 16, 0u);
}

TEST(BlobBuilderTests, BlobIsThePagesInOrderWithOffsetPointersIntact)
{
    struct Root
    {
        BlobArray<uint32_t> numbers;
        BlobOffsetPtr<char> text;
    };
    BlobBuilder builder(64, kMemTempAlloc);
    Root* root = builder.Allocate<Root>();
    uint32_t* numbers = builder.AllocateArray(root->numbers, 40); // spans a new page
    for (uint32_t i = 0; i < 40; ++i)
        numbers[i] = i * 3;
    builder.CopyString(root->text, "hello", 5);

    // One past the used end of a page still maps into it.
    EXPECT_EQ(builder.GetBlobOffset(reinterpret_cast<uint8_t*>(root) + sizeof(Root)), sizeof(Root));

    dynamic_array<uint8_t> blob;
    blob.resize_uninitialized(3); // earlier contents are replaced
    builder.CreateBlob(blob);
    ASSERT_EQ(blob.size(), builder.GetSize());
    const Root* copy = reinterpret_cast<const Root*>(blob.data());
    ASSERT_EQ(copy->numbers.Size(), 40u);
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(copy->numbers[i], i * 3);
    EXPECT_STREQ(copy->text.Get(), "hello");
}

TEST(BlobBuilderTests, PointerOutsideTheBlobHasOffsetZero)
{
    BlobBuilder builder(1024, kMemTempAlloc);
    builder.Allocate(16, 4);
    int outside = 0;
    EXPECT_EQ(builder.GetBlobOffset(&outside), 0u);
}

TEST(BlobWriteTests, OffsetFieldsTakeTheWidthOfTheTarget)
{
    struct Case
    {
        int32_t target;
        size_t fieldBytes;
    };
    for (Case c : {Case{5, 4}, Case{19, 8}, Case{24, 8}, Case{-2, 16}})
    {
        dynamic_array<uint8_t> blob;
        BlobWrite writer(blob, 0, c.target);
        writer.PushStructure(32, 8);
        BlobWrite::ReduceCopyData data;
        writer.TransferOffsetPointer(true, &data, 4);
        size_t afterField = writer.GetActiveOffset();
        EXPECT_EQ(afterField, c.fieldBytes) << c.target;
        writer.Transfer<uint32_t>(0xABCD);
        writer.ReduceCopy(data, 4);
        writer.Transfer<uint32_t>(7); // the next field of the structure
        writer.PopStructure();
        EXPECT_EQ(writer.GetActiveOffset(), blob.size());

        int64_t offset = 0;
        std::memcpy(&offset, blob.data(), c.fieldBytes == 4 ? 4 : 8);
        if (c.fieldBytes == 4)
            offset = static_cast<int32_t>(offset);
        EXPECT_EQ(offset, 32);
        uint32_t pointee = 0;
        std::memcpy(&pointee, blob.data() + offset, 4);
        EXPECT_EQ(pointee, 0xABCDu);
        uint32_t next = 0;
        std::memcpy(&next, blob.data() + afterField, 4);
        EXPECT_EQ(next, 7u);
    }
}

TEST(BlobWriteTests, ReduceCopyStoresIdenticalDataOnce)
{
    for (bool reduce : {false, true})
    {
        dynamic_array<uint8_t> blob;
        BlobWrite writer(blob, 0, 5);
        writer.SetReduceCopy(reduce);
        writer.PushStructure(8, 4);
        const uint32_t values[4] = {1, 2, 3, 4};
        int32_t fields[2];
        for (int i = 0; i < 2; ++i)
        {
            BlobWrite::ReduceCopyData data;
            size_t field = writer.GetActiveOffset();
            writer.TransferOffsetPointer(true, &data, 4);
            writer.TransferBytes(values, sizeof(values), 4);
            writer.ReduceCopy(data, 4);
            std::memcpy(&fields[i], blob.data() + field, 4);
            fields[i] += static_cast<int32_t>(field);
        }
        writer.PopStructure();
        EXPECT_EQ(blob.size(), reduce ? 24u : 40u);
        EXPECT_EQ(fields[0], 8);
        EXPECT_EQ(fields[1], reduce ? 8 : 24);
    }
}
} // namespace
