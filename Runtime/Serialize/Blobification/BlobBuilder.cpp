#include "Runtime/Serialize/Blobification/BlobBuilder.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
// Page memory is aligned to this and placed so that an address and its blob offset agree
// modulo it: a record aligned in the blob is then aligned in memory too.
constexpr size_t kPageMemoryAlignment = 16;

uint8_t* PageBase(uint8_t* data, uint64_t blobOffset)
{
    return data - (blobOffset % kPageMemoryAlignment);
}
} // namespace

BlobBuilder::BlobBuilder(size_t defaultPageSize, const MemLabelId& label)
    : m_DefaultPageSize(defaultPageSize), m_Label(label), m_Pages(label)
{
    AddPage(m_DefaultPageSize, 0);
}

BlobBuilder::~BlobBuilder()
{
    for (size_t i = 0; i < m_Pages.size(); ++i)
        MORVO_FREE(m_Label, PageBase(m_Pages[i].data, m_Pages[i].blobOffset));
}

void BlobBuilder::AddPage(size_t pageSize, uint64_t blobOffset)
{
    if (pageSize % m_DefaultPageSize != 0)
        AssertString(MORVO_ASSERTION_TEXT("pageSize % m_DefaultPageSize == 0"));
    size_t skew = static_cast<size_t>(blobOffset % kPageMemoryAlignment);
    uint8_t* base = static_cast<uint8_t*>(MORVO_MALLOC_ALIGNED(m_Label, pageSize + skew, kPageMemoryAlignment));
    std::memset(base, 0, pageSize + skew);
    Page page;
    page.data = base + skew;
    page.blobOffset = blobOffset;
    page.used = 0;
    page.allocated = pageSize;
    m_Pages.push_back(page);
}

void* BlobBuilder::Allocate(size_t size, size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    if (m_DefaultPageSize % alignment != 0)
        AssertString(MORVO_ASSERTION_TEXT("m_DefaultPageSize % align == 0"));

    Page& page = m_Pages[m_Pages.size() - 1];
    uint64_t position = page.blobOffset + page.used;
    uint64_t aligned = (position + alignment - 1) / alignment * alignment;
    uint64_t localPagePos = aligned - page.blobOffset;

    // Strictly less: an allocation never ends exactly at the page end.
    if (localPagePos + size < page.allocated)
    {
        page.used = localPagePos + size;
        return page.data + localPagePos;
    }

    if (localPagePos > page.allocated)
        AssertString(MORVO_ASSERTION_TEXT("localPagePos <= page.allocatedSize"));
    page.used = localPagePos;
    uint64_t blobOffset = page.blobOffset + page.used;
    size_t pageSize = size > m_DefaultPageSize ? size : m_DefaultPageSize;
    pageSize = (pageSize + m_DefaultPageSize - 1) / m_DefaultPageSize * m_DefaultPageSize;
    AddPage(pageSize, blobOffset);
    Page& added = m_Pages[m_Pages.size() - 1];
    added.used = size;
    return added.data;
}

void BlobBuilder::Deallocate(void*)
{
    AssertString("Not supported");
}

size_t BlobBuilder::GetBlobOffset(const void* pointer) const
{
    const uint8_t* at = static_cast<const uint8_t*>(pointer);
    for (size_t i = m_Pages.size(); i-- > 0;)
    {
        const Page& page = m_Pages[i];
        if (at >= page.data && at <= page.data + page.used)
            return static_cast<size_t>(page.blobOffset + (at - page.data));
    }
    AssertString("Ptr is pointing outside of blob data");
    return 0;
}

int32_t BlobBuilder::ComputeOffset(const void* field, const void* target) const
{
    int64_t offset = static_cast<int64_t>(GetBlobOffset(target)) - static_cast<int64_t>(GetBlobOffset(field));
    if (offset < INT32_MIN || offset > INT32_MAX)
    {
        AssertString("Blob offset does not fit in 32 bits");
        return 0;
    }
    return static_cast<int32_t>(offset);
}

size_t BlobBuilder::GetSize() const
{
    const Page& last = m_Pages[m_Pages.size() - 1];
    return static_cast<size_t>(last.blobOffset + last.used);
}

void BlobBuilder::CopyTo(void* destination) const
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < m_Pages.size(); ++i)
    {
        const Page& page = m_Pages[i];
        // A page whose alignment gap ran past its end (only after a misaligned request was
        // reported) contributes zeros for the part it does not have.
        uint64_t held = page.used < page.allocated ? page.used : page.allocated;
        std::memcpy(out + page.blobOffset, page.data, static_cast<size_t>(held));
        if (held < page.used)
            std::memset(out + page.blobOffset + held, 0, static_cast<size_t>(page.used - held));
    }
}

void BlobBuilder::CreateBlob(dynamic_array<uint8_t>& blob) const
{
    blob.resize_uninitialized(GetSize());
    if (blob.size() > 0)
        CopyTo(blob.data());
}

void BlobBuilder::CopyArray(BlobArray<uint8_t>& field, const void* data, size_t size)
{
    uint8_t* bytes = AllocateArray(field, size, 1);
    if (size > 0)
        std::memcpy(bytes, data, size);
}

char* BlobBuilder::CopyString(BlobOffsetPtr<char>& field, const char* text, size_t length)
{
    char* copy = static_cast<char*>(Allocate(length + 1, 1));
    if (length > 0)
        std::memcpy(copy, text, length);
    SetOffsetPtr(field, copy);
    return copy;
}
