#pragma once
// UTF-16 text for layout and the managed runtime, the UTF-8 <-> UTF-16 conversions it rests
// on, and recognition of the byte-order mark at the start of a text file.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

// Converts byteCount bytes of UTF-8 into destination, which holds at least byteCount units;
// outLength receives the units written. Malformed input is not rejected: a stray byte becomes
// the unit of its own value, and a sequence cut by the end of the input ends the conversion.
bool ConvertUTF8toUTF16(const char* utf8, size_t byteCount, uint16_t* destination, int& outLength);
// Converts unitCount units into destination, which holds at least 4 bytes per unit; outLength
// receives the bytes written. No terminating zero is written.
bool ConvertUTF16toUTF8(const uint16_t* utf16, size_t unitCount, char* destination, int& outLength);

// UTF-16 text owned by the object (allocated under its label) or borrowed from elsewhere.
struct UTF16String
{
    uint16_t* text; // no terminating zero; null when empty
    int32_t length; // in code units
    bool owns;      // the object allocated text and frees it
    MemLabelId label;

    explicit UTF16String(const char* utf8 = "", const MemLabelId& memLabel = kMemUTF16String);
    UTF16String(const UTF16String& other, const MemLabelId& memLabel = kMemUTF16String);
    ~UTF16String();
    // Keeps this object's label.
    UTF16String& operator=(const UTF16String& other);

    void CopyString(const char* utf8);
    void InitFromCharPointer(const char* utf8, size_t byteCount);
    // Converts into a buffer under kMemUTF16String, which becomes this object's label.
    void AssignDefaultLabel(const char* utf8);

private:
    void FreeOwned();
    void SetEmpty();
    void ConvertFrom(const char* utf8, size_t byteCount);
    void CopyUnits(const UTF16String& other);
};

namespace ByteOrderMark
{
enum Encoding
{
    kNoMark = 0,
    kUtf8 = 1,
    kUtf7 = 2,
    kUtf16Big = 3,
    kUtf16Little = 4,
    kUtf32Big = 5,
    kUtf32Little = 6,
};

// The encoding announced by the first bytes; a UTF-32 mark wins over UTF-16 when four bytes
// are there.
Encoding IdentifyMark(const void* bytes, size_t size);
// 0 for values outside the table.
int GetMarkSize(int encoding);
// "N/A" for values outside the table.
const char* GetEncodingName(int encoding);
} // namespace ByteOrderMark
