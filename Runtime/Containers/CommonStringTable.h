#pragma once
// The built-in buffer of frequent type and field names ("int", "m_Name", "PPtr<Object>" ...),
// each stored once so that code compares with them by address and serialized type trees refer
// to them by offset, and the hash index that finds a name in it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/DynamicArray.h"

inline constexpr size_t kCommonStringBufferSize = 1153;
// The strings of CommonStringList.h in order, each followed by a zero, then one more zero: the
// final empty string. Its bytes are a file format.
extern const char kCommonStringBuffer[kCommonStringBufferSize];

namespace common_string_detail
{
enum CommonStringIndex : int32_t
{
#define MORVO_COMMON_STRING(name, text) kIndex_##name,
#include "Runtime/Containers/CommonStringList.h"
#undef MORVO_COMMON_STRING
    kCommonStringCount
};

inline constexpr const char* kTexts[] = {
#define MORVO_COMMON_STRING(name, text) text,
#include "Runtime/Containers/CommonStringList.h"
#undef MORVO_COMMON_STRING
};

constexpr uint32_t OffsetOf(int32_t index)
{
    uint32_t offset = 0;
    for (int32_t i = 0; i < index; ++i)
    {
        const char* text = kTexts[i];
        while (*text++ != '\0')
            ++offset;
        ++offset;
    }
    return offset;
}

#define MORVO_COMMON_STRING(name, text) inline constexpr uint32_t kOffset_##name = OffsetOf(kIndex_##name);
#include "Runtime/Containers/CommonStringList.h"
#undef MORVO_COMMON_STRING
} // namespace common_string_detail

inline constexpr uint32_t kCommonStringEmptyOffset =
    common_string_detail::OffsetOf(common_string_detail::kCommonStringCount);
static_assert(kCommonStringEmptyOffset + 1 == kCommonStringBufferSize);

// The address of a common string: CommonString(size), CommonString(PPtr_Object),
// CommonString(unsigned_int) ...
#define CommonString(name) (&kCommonStringBuffer[common_string_detail::kOffset_##name])
// The final, empty string of the buffer.
#define CommonStringEmpty (&kCommonStringBuffer[kCommonStringEmptyOffset])

// True when p points into the buffer.
inline bool IsCommonString(const char* p)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(kCommonStringBuffer);
    return address >= begin && address < begin + kCommonStringBufferSize;
}

// Equality of a name with a common string: a null or common name is the same text only at the
// same address; any other name is compared by its characters.
inline bool IsSameCommonString(const char* name, const char* commonString)
{
    if (name == nullptr || IsCommonString(name))
        return name == commonString;
    return std::strcmp(name, commonString) == 0;
}

// 32-bit FNV-1a over exactly length characters.
uint32_t CommonStringHash(const char* text, size_t length);

struct CommonStringEntry
{
    uint32_t hash;
    const char* string;
};

// The index of every string of the buffer, the final empty one included, by hash.
class CommonStringTable
{
public:
    static constexpr uint32_t kBucketCount = 21;

    explicit CommonStringTable(const MemLabelId& label);
    CommonStringTable(const CommonStringTable&) = delete;
    CommonStringTable& operator=(const CommonStringTable&) = delete;

    // The common string with exactly these length characters, or null.
    const char* Find(const char* text, size_t length) const;

    const MemLabelId& GetLabel() const { return m_Label; }
    const dynamic_array<CommonStringEntry>& GetBucket(uint32_t i) const { return m_Buckets[i]; }

private:
    MemLabelId m_Label;
    dynamic_array<CommonStringEntry> m_Buckets[kBucketCount];
};

// The start-up and shut-down steps of the process's index (registered at order -1).
void InitializeCommonStringTable(void* userData = nullptr);
void CleanupCommonStringTable(void* userData = nullptr);
// The index; null before start-up and after shutdown.
CommonStringTable* GetCommonStringTable();

// The common string equal to the length characters at text, or null. A null text, or one that
// already is a common string, is returned as it is. Never reads past length characters, and a
// null table finds nothing.
const char* FindCommonString(const CommonStringTable* table, const char* text, size_t length);

// Reports (as assertion failures) when the strings between begin and the final empty string at
// end - 1 no longer give the recorded hashes, that is when an entry was changed, moved or
// added. Returns the number of reports.
int CheckCommonStringHashes(const char* begin, const char* end);
