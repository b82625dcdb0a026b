#include "Runtime/Containers/CommonStringTable.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/Word.h"

const char kCommonStringBuffer[kCommonStringBufferSize] =
#define MORVO_COMMON_STRING(name, text) text "\0"
#include "Runtime/Containers/CommonStringList.h"
#undef MORVO_COMMON_STRING
    ;

// Offsets that stored files refer to.
static_assert(common_string_detail::kCommonStringCount == 107);
static_assert(common_string_detail::kOffset_AABB == 0);
static_assert(common_string_detail::kOffset_Array == 49);
static_assert(common_string_detail::kOffset_data == 106);
static_assert(common_string_detail::kOffset_int == 222);
static_assert(common_string_detail::kOffset_m_Name == 427);
static_assert(common_string_detail::kOffset_size == 795);
static_assert(common_string_detail::kOffset_SInt8 == 821);
static_assert(common_string_detail::kOffset_string == 840);
static_assert(common_string_detail::kOffset_vector == 981);
static_assert(common_string_detail::kOffset_m_ScriptingClassIdentifier == 1015);
static_assert(common_string_detail::kOffset_Type_star == 1051);
static_assert(common_string_detail::kOffset_m_PrefabAsset == 1138);
static_assert(kCommonStringEmptyOffset == 1152);

namespace
{
const char kSourceUnit[] = "Runtime/Containers/CommonStringTable";

CommonStringTable* g_CommonStringTable = nullptr;

RegisterRuntimeInitializeAndCleanup g_CommonStringTableRegistration(InitializeCommonStringTable,
                                                                    CleanupCommonStringTable, -1);

// The self-check: a running value, started at kHashCheckStart, is XORed with the hash of each
// string in buffer order and compared with the values recorded after the strings of
// kHashCheckIndices. Any change of an entry changes the final value.
const uint32_t kHashCheckStart = 0x4D6F7276u;
const int kHashCheckIndices[] = {97, 98, 99, 100, 101, 102, 103, 104, 106};
const uint32_t kHashCheckValues[] = {0xA8D1BEA4u, 0xECF8E141u, 0x75C49284u, 0xA4D24D41u, 0x7B4CEE2Bu,
                                     0x656D6112u, 0xB0D1917Bu, 0x155D9C65u, 0xC22D38D0u};
const uint32_t kHashCheckFinal = 0xC22D38D0u;
static_assert(sizeof(kHashCheckIndices) / sizeof(kHashCheckIndices[0]) ==
              sizeof(kHashCheckValues) / sizeof(kHashCheckValues[0]));
} // namespace

uint32_t CommonStringHash(const char* text, size_t length)
{
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 0; i < length; ++i)
    {
        hash ^= static_cast<uint8_t>(text[i]);
        hash *= 0x01000193u;
    }
    return hash;
}

CommonStringTable::CommonStringTable(const MemLabelId& label) : m_Label(label)
{
    for (dynamic_array<CommonStringEntry>& bucket : m_Buckets)
        bucket.set_memory_label(label);

    // Two passes, so that every bucket is allocated once at exactly its size.
    const char* const end = kCommonStringBuffer + kCommonStringBufferSize;
    size_t counts[kBucketCount] = {};
    for (const char* s = kCommonStringBuffer; s < end; s += std::strlen(s) + 1)
        ++counts[CommonStringHash(s, std::strlen(s)) % kBucketCount];
    for (uint32_t i = 0; i < kBucketCount; ++i)
        m_Buckets[i].reserve(counts[i]);
    for (const char* s = kCommonStringBuffer; s < end; s += std::strlen(s) + 1)
    {
        const uint32_t hash = CommonStringHash(s, std::strlen(s));
        m_Buckets[hash % kBucketCount].push_back(CommonStringEntry{hash, s});
    }
}

const char* CommonStringTable::Find(const char* text, size_t length) const
{
    const uint32_t hash = CommonStringHash(text, length);
    for (const CommonStringEntry& entry : m_Buckets[hash % kBucketCount])
    {
        if (entry.hash != hash)
            continue;
        // Exactly length characters, none of them the entry's end, then the entry's end: the
        // input is never read past its length, even when it has no terminator there.
        size_t i = 0;
        while (i < length && entry.string[i] != '\0' && entry.string[i] == text[i])
            ++i;
        if (i == length && entry.string[i] == '\0')
            return entry.string;
    }
    return nullptr;
}

const char* FindCommonString(const CommonStringTable* table, const char* text, size_t length)
{
    if (text == nullptr || IsCommonString(text))
        return text;
    if (table == nullptr)
        return nullptr;
    return table->Find(text, length);
}

int CheckCommonStringHashes(const char* begin, const char* end)
{
    const int checkpointCount = static_cast<int>(sizeof(kHashCheckIndices) / sizeof(kHashCheckIndices[0]));
    int reports = 0;
    int checkpoint = 0;
    uint32_t value = kHashCheckStart;
    int index = 0;
    // The final empty string at end - 1 takes no part.
    for (const char* s = begin; s < end - 1; ++index)
    {
        const size_t length = strnlen(s, static_cast<size_t>(end - 1 - s));
        value ^= CommonStringHash(s, length);
        if (checkpoint < checkpointCount && index == kHashCheckIndices[checkpoint])
        {
            if (value != kHashCheckValues[checkpoint])
            {
                core::string message = Format("CommonStringTable entries have changed? index %i got %x expected %x",
                                              checkpoint, value, kHashCheckValues[checkpoint]);
                ReportAssertionFailure(kSourceUnit, __LINE__, -1, message.c_str());
                ++reports;
            }
            ++checkpoint;
        }
        s += length + 1;
    }
    if (value != kHashCheckFinal)
    {
        core::string message = Format(
            "CommonStringTable new string added, bufferHashes needs an update (final hash value got %x expected %x)",
            value, kHashCheckFinal);
        ReportAssertionFailure(kSourceUnit, __LINE__, -1, message.c_str());
        ++reports;
    }
    return reports;
}

void InitializeCommonStringTable(void*)
{
    if (g_CommonStringTable != nullptr)
        return;
    // The index block itself belongs to no owner; it becomes the root of everything it and the
    // owned constant strings allocate.
    const bool pushedNoOwner = PushMemoryOwner(kMemDefault, false);
    void* block = AllocateWithLabel(sizeof(CommonStringTable), alignof(CommonStringTable), kMemString,
                                    kAllocateOptionNone, kSourceUnit, __LINE__);
    if (pushedNoOwner)
        PopMemoryOwner();

    const AllocationRootWithSalt root =
        CreateMemoryOwnerRoot(block, sizeof(CommonStringTable), kMemString, "Managers", "SharedStrings");
    const MemLabelId label(root, kMemStringId);
    const bool pushedRoot = PushMemoryOwner(label, true);
    g_CommonStringTable = new (block) CommonStringTable(label);
    if (pushedRoot)
        PopMemoryOwner();

    CheckCommonStringHashes(kCommonStringBuffer, kCommonStringBuffer + kCommonStringBufferSize);
}

void CleanupCommonStringTable(void*)
{
    if (g_CommonStringTable == nullptr)
        return;
    g_CommonStringTable->~CommonStringTable();
    DeallocateWithLabel(g_CommonStringTable, kMemString, kSourceUnit, __LINE__);
    g_CommonStringTable = nullptr;
}

CommonStringTable* GetCommonStringTable()
{
    return g_CommonStringTable;
}
