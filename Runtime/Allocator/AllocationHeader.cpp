#include "Runtime/Allocator/AllocationHeader.h"

#include "Runtime/Logging/LogAssert.h"

#include <cstring>

namespace
{
uint32_t ReadWord(const void* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// Header word 0 read without assuming alignment: a corrupted padding area can put the
// supposed header anywhere.
uint64_t ReadHeaderWord(const void* p)
{
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// Position of the header behind the padding words at rawPtr, in 32-bit words.
size_t CountPaddingWords(const uint32_t* words)
{
    size_t i = 0;
    if (words[0] == AllocationHeader::kPaddingFillWord)
    {
        while (words[i + 1] == AllocationHeader::kPaddingFillWord)
            ++i;
        ++i;
    }
    // The padding word itself.
    return i + 1;
}
} // namespace

AllocationHeader* AllocationHeader::InitPadded(void* rawPtr, size_t requestedSize, size_t padding)
{
    char* raw = static_cast<char*>(rawPtr);
    AllocationHeader* header = reinterpret_cast<AllocationHeader*>(raw + padding);
    if (padding > 4)
        std::memset(raw, kPaddingFillByte, padding - 4);
    if (padding & 1)
        AssertString("Padding count cannot use 31 bit");
    const uint32_t word = static_cast<uint32_t>(2 * padding + 1);
    std::memcpy(raw + padding - 4, &word, sizeof(word));
    header->m_PaddedAndSize = (static_cast<uint64_t>(requestedSize) << 1) | 1u;
    return header;
}

AllocationHeader* AllocationHeader::GetAllocationHeaderFromRawPtr(const void* rawPtr)
{
    const uint32_t* words = static_cast<const uint32_t*>(rawPtr);
    if ((words[0] & 1) == 0)
        return reinterpret_cast<AllocationHeader*>(const_cast<void*>(rawPtr));
    return reinterpret_cast<AllocationHeader*>(const_cast<uint32_t*>(words + CountPaddingWords(words)));
}

bool AllocationHeader::ValidatePaddedIntegrity(const void* rawPtr, int64_t expectedSize)
{
    if ((reinterpret_cast<uintptr_t>(rawPtr) & 3) != 0)
    {
        ErrorString("Unaligned memory is passed to ValidateIntegrity!");
        return false;
    }
    const uint32_t* words = static_cast<const uint32_t*>(rawPtr);
    const void* header = rawPtr;
    if ((words[0] & 1) != 0)
    {
        const size_t count = CountPaddingWords(words);
        header = words + count;
        if ((ReadHeaderWord(header) & 1) == 0)
        {
            ErrorString("Padded allocation doesn't has a padding flag. Header is corrupted!");
            return false;
        }
        if ((words[count - 1] >> 1) != 4 * count)
        {
            ErrorString("Header have invalid padding count. Header is corrupted!");
            return false;
        }
    }
    if (expectedSize >= 0 && (ReadHeaderWord(header) >> 1) != static_cast<uint64_t>(expectedSize))
    {
        ErrorString("Header has an unexpected size. Header is corrupted!");
        return false;
    }
    return true;
}

AllocationHeader* AllocationHeader::ParseHeaderInWalk(const void* rawPtr)
{
    AssertMsg((reinterpret_cast<uintptr_t>(rawPtr) & 3) == 0, "Unaligned memory");
    const uint32_t* words = static_cast<const uint32_t*>(rawPtr);
    if ((words[0] & 1) == 0)
        return reinterpret_cast<AllocationHeader*>(const_cast<void*>(rawPtr));
    AllocationHeader* header = GetAllocationHeaderFromRawPtr(rawPtr);
    const bool padded = (ReadHeaderWord(header) & 1) != 0;
    AssertMsg(padded, "Padded allocation don't have padding flag.");
    const size_t padding = padded ? ReadWord(reinterpret_cast<const char*>(header) - 4) >> 1 : 0;
    AssertMsg(!padded || padding != 0, "Not padded allocation have padding count");
    AssertMsg(!padded || padding == static_cast<size_t>(reinterpret_cast<const char*>(header) -
                                                        static_cast<const char*>(rawPtr)),
              "Padded allocation have wrong padding count");
    return header;
}
