#include "Runtime/Utilities/TextUtil.h"

#include <climits>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Stores a count, reporting one that a signed 32-bit count cannot hold.
int StoreCount(size_t count)
{
    AssertMsg(count <= static_cast<size_t>(INT_MAX), MORVO_ASSERTION_TEXT("outLength <= INT_MAX"));
    return static_cast<int>(static_cast<uint32_t>(count));
}
} // namespace

bool ConvertUTF8toUTF16(const char* utf8, size_t byteCount, uint16_t* destination, int& outLength)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = p + byteCount;
    size_t written = 0;
    while (p != end)
    {
        const unsigned char lead = *p;
        size_t sequence = 1;
        uint32_t codePoint = lead;
        if (lead >= 0xC0 && lead < 0xE0)
        {
            sequence = 2;
            codePoint = lead & 0x1Fu;
        }
        else if (lead >= 0xE0 && lead < 0xF0)
        {
            sequence = 3;
            codePoint = lead & 0x0Fu;
        }
        else if (lead >= 0xF0 && lead < 0xF8)
        {
            sequence = 4;
            codePoint = lead & 0x07u;
        }
        if (static_cast<size_t>(end - p) < sequence)
            break;
        for (size_t i = 1; i < sequence; ++i)
            codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
        p += sequence;

        if (codePoint < 0x10000)
            destination[written++] = static_cast<uint16_t>(codePoint);
        else
        {
            destination[written++] = static_cast<uint16_t>(((codePoint - 0x10000) >> 10) + 0xD800);
            destination[written++] = static_cast<uint16_t>((codePoint & 0x3FF) | 0xDC00);
        }
    }
    outLength = StoreCount(written);
    return true;
}

bool ConvertUTF16toUTF8(const uint16_t* utf16, size_t unitCount, char* destination, int& outLength)
{
    unsigned char* out = reinterpret_cast<unsigned char*>(destination);
    size_t written = 0;
    for (size_t i = 0; i < unitCount; ++i)
    {
        uint32_t codePoint = utf16[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < unitCount)
        {
            // The second unit is not checked to be a low surrogate; unsigned arithmetic keeps
            // any pair inside 21 bits.
            const uint32_t low = utf16[++i];
            codePoint = ((codePoint - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
        }
        if (codePoint <= 0x7F)
            out[written++] = static_cast<unsigned char>(codePoint);
        else if (codePoint <= 0x7FF)
        {
            out[written++] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
            out[written++] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        }
        else if (codePoint <= 0xFFFF)
        {
            out[written++] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
            out[written++] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        }
        else
        {
            out[written++] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
            out[written++] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        }
    }
    outLength = StoreCount(written);
    return true;
}

// ---------------------------------------------------------------------------------------------
// UTF16String

UTF16String::UTF16String(const char* utf8, const MemLabelId& memLabel)
    : text(nullptr), length(0), owns(false), label(ApplyCurrentMemoryOwner(memLabel))
{
    ConvertFrom(utf8, utf8 != nullptr ? std::strlen(utf8) : 0);
}

UTF16String::UTF16String(const UTF16String& other, const MemLabelId& memLabel)
    : text(nullptr), length(0), owns(false), label(ApplyCurrentMemoryOwner(memLabel))
{
    CopyUnits(other);
}

UTF16String::~UTF16String()
{
    FreeOwned();
}

UTF16String& UTF16String::operator=(const UTF16String& other)
{
    // Freeing first would free the very units a self-assignment is about to copy.
    if (&other == this)
        return *this;
    FreeOwned();
    CopyUnits(other);
    return *this;
}

void UTF16String::CopyString(const char* utf8)
{
    FreeOwned();
    ConvertFrom(utf8, utf8 != nullptr ? std::strlen(utf8) : 0);
}

void UTF16String::InitFromCharPointer(const char* utf8, size_t byteCount)
{
    FreeOwned();
    ConvertFrom(utf8, byteCount);
}

void UTF16String::AssignDefaultLabel(const char* utf8)
{
    const size_t byteCount = utf8 != nullptr ? std::strlen(utf8) : 0;
    const MemLabelId defaultLabel = ApplyCurrentMemoryOwner(kMemUTF16String);
    uint16_t* units = nullptr;
    int converted = 0;
    if (byteCount != 0)
    {
        units = static_cast<uint16_t*>(MORVO_MALLOC(defaultLabel, byteCount * sizeof(uint16_t)));
        ConvertUTF8toUTF16(utf8, byteCount, units, converted);
    }
    FreeOwned();
    text = units;
    length = converted;
    owns = true;
    // The buffer is freed under the label it was allocated with.
    label = defaultLabel;
}

void UTF16String::FreeOwned()
{
    if (owns && text != nullptr)
        MORVO_FREE(label, text);
    SetEmpty();
}

void UTF16String::SetEmpty()
{
    text = nullptr;
    length = 0;
    owns = false;
}

void UTF16String::ConvertFrom(const char* utf8, size_t byteCount)
{
    if (byteCount == 0)
    {
        SetEmpty();
        return;
    }
    // A UTF-8 text never gives more code units than it has bytes.
    text = static_cast<uint16_t*>(MORVO_MALLOC(label, byteCount * sizeof(uint16_t)));
    int converted = 0;
    ConvertUTF8toUTF16(utf8, byteCount, text, converted);
    length = converted;
    owns = true;
}

void UTF16String::CopyUnits(const UTF16String& other)
{
    if (other.length <= 0 || other.text == nullptr)
    {
        SetEmpty();
        return;
    }
    text = static_cast<uint16_t*>(MORVO_MALLOC(label, static_cast<size_t>(other.length) * sizeof(uint16_t)));
    std::memcpy(text, other.text, static_cast<size_t>(other.length) * sizeof(uint16_t));
    length = other.length;
    owns = true;
}

// ---------------------------------------------------------------------------------------------
// ByteOrderMark

namespace ByteOrderMark
{
namespace
{
struct MarkInfo
{
    const char* name;
    int size;
};

const MarkInfo kMarks[] = {
    {"N/A", 0},         {"UTF-8", 3},       {"UTF-7", 3},       {"UTF-16 (BE)", 2},
    {"UTF-16 (LE)", 2}, {"UTF-32 (BE)", 4}, {"UTF-32 (LE)", 4},
};

const MarkInfo& Info(int encoding)
{
    return encoding >= kUtf8 && encoding <= kUtf32Little ? kMarks[encoding] : kMarks[kNoMark];
}
} // namespace

Encoding IdentifyMark(const void* bytes, size_t size)
{
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    if (size >= 4 && b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF)
        return kUtf32Big;
    if (size >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00)
        return kUtf32Little;
    // The fourth byte of a UTF-7 mark varies with the first character; it is not examined.
    if (size >= 4 && b[0] == 0x2B && b[1] == 0x2F && b[2] == 0x76)
        return kUtf7;
    if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return kUtf8;
    if (size <= 1)
        return kNoMark;
    if (b[0] == 0xFE && b[1] == 0xFF)
        return kUtf16Big;
    if (b[0] == 0xFF && b[1] == 0xFE)
        return kUtf16Little;
    return kNoMark;
}

int GetMarkSize(int encoding)
{
    return Info(encoding).size;
}

const char* GetEncodingName(int encoding)
{
    return Info(encoding).name;
}
} // namespace ByteOrderMark
