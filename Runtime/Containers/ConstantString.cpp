#include "Runtime/Containers/ConstantString.h"

#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
const char kSourceUnit[] = "Runtime/Containers/ConstantString";
const size_t kHeaderSize = sizeof(ConstantStringHeader);

// Reports under this unit's name when the condition does not hold; execution goes on.
void Check(bool condition, const char* assertionText, int line)
{
    if (!condition)
        ReportAssertionFailure(kSourceUnit, line, -1, assertionText);
}

// Owned blocks are counted under the common string table's owner ("SharedStrings").
MemLabelId OwnedBlockLabel(int32_t identifier)
{
    const CommonStringTable* table = GetCommonStringTable();
    return MemLabelId(table != nullptr ? table->GetLabel().root : AllocationRootWithSalt::kNoRoot, identifier);
}
} // namespace

ConstantString::ConstantString() : m_Buffer(nullptr)
{
    create_empty();
}

ConstantString::ConstantString(const ConstantString& other) : m_Buffer(other.m_Buffer)
{
    if (owns_string())
        header().refCount.fetch_add(1, std::memory_order_relaxed);
}

ConstantString& ConstantString::operator=(const ConstantString& other)
{
    // Taking a reference first keeps the block alive when other is this value or shares it.
    const char* buffer = other.m_Buffer;
    if (other.owns_string())
        other.header().refCount.fetch_add(1, std::memory_order_relaxed);
    cleanup();
    m_Buffer = buffer;
    return *this;
}

ConstantStringHeader& ConstantString::header() const
{
    return *reinterpret_cast<ConstantStringHeader*>(const_cast<char*>(m_Buffer) - kHeaderSize);
}

void ConstantString::create_empty()
{
    cleanup();
    m_Buffer = CommonStringEmpty;
    Check(!owns_string(), MORVO_ASSERTION_TEXT("!owns_string()"), __LINE__);
}

void ConstantString::assign(const char* text, const MemLabelId& label)
{
    assign(text, text != nullptr ? std::strlen(text) : 0, label);
}

void ConstantString::assign(const char* text, size_t length, const MemLabelId& label)
{
    // The current value is released only after the text was read: it may lie in this value's
    // own block.
    const char* common = FindCommonString(GetCommonStringTable(), text, length);
    if (common != nullptr)
    {
        cleanup();
        m_Buffer = common;
        Check(!owns_string(), MORVO_ASSERTION_TEXT("!owns_string()"), __LINE__);
        return;
    }

    const MemLabelId blockLabel = OwnedBlockLabel(label.identifier);
    char* block = static_cast<char*>(
        AllocateWithLabel(kHeaderSize + length + 1, 16, blockLabel, kAllocateOptionNone, kSourceUnit, __LINE__));
    ConstantStringHeader* header = new (block) ConstantStringHeader{{1}, label.identifier};
    Check(header->refCount.load(std::memory_order_relaxed) == 1, MORVO_ASSERTION_TEXT("header.refCount == 1"),
          __LINE__);
    char* characters = block + kHeaderSize;
    if (length != 0)
        std::memcpy(characters, text, length);
    characters[length] = '\0';
    cleanup();
    m_Buffer = characters;
    Check(owns_string(), MORVO_ASSERTION_TEXT("owns_string()"), __LINE__);
}

void ConstantString::cleanup()
{
    if (owns_string())
    {
        ConstantStringHeader& h = header();
        // The release makes this value's reads of the block happen before the last releaser
        // frees it; the acquire on the freeing side pairs with every earlier release.
        if (h.refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            const MemLabelId blockLabel = OwnedBlockLabel(h.labelIdentifier);
            h.~ConstantStringHeader();
            DeallocateWithLabel(reinterpret_cast<char*>(&h), blockLabel, kSourceUnit, __LINE__);
        }
    }
    m_Buffer = nullptr;
}

bool ConstantString::operator==(const char* text) const
{
    if (m_Buffer == text)
        return true;
    if (m_Buffer == nullptr || text == nullptr)
        return false;
    // Each common text is stored once, so two different common addresses are different texts.
    if (IsCommonString(m_Buffer) && IsCommonString(text))
        return false;
    return std::strcmp(m_Buffer, text) == 0;
}
