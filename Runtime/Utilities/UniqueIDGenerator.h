#pragma once
// Hands out small, densely packed identifiers that are reused after release, each with an
// 8-bit version that changes on every reuse so that stale identifiers can be told apart.
// Index 0 is never handed out: to its users 0 means "none".

#include <cstdint>

#include "Runtime/Utilities/DynamicArray.h"

struct UniqueSmallID
{
    uint32_t index : 24;
    uint32_t version : 8;
};
static_assert(sizeof(UniqueSmallID) == 4);

class UniqueIDGenerator
{
public:
    static constexpr uint32_t kIndexMask = 0x00FFFFFFu;
    static constexpr uint32_t kVersionShift = 24;
    // Indices and the free links between them must fit 24 bits: the last index, 0xFFFFFE, links
    // to 0xFFFFFF, which then means "no entry free".
    static constexpr uint32_t kMaxEntries = kIndexMask;

    UniqueIDGenerator();

    // A free index, its version advanced by one; 0 (none) when all 2^24 - 2 indices are in use.
    uint32_t CreatePureIndex();
    // Gives an index back; 0, indices never handed out and indices already free are refused.
    void DestroyPureIndex(uint32_t index);

    UniqueSmallID CreateID();
    void DestroyID(UniqueSmallID id) { DestroyPureIndex(id.index); }

    // True while index is in use with exactly this version.
    bool IsCurrent(UniqueSmallID id) const;
    uint8_t GetVersion(uint32_t index) const { return static_cast<uint8_t>(m_Entries[index] >> kVersionShift); }
    size_t GetEntryCount() const { return m_Entries.size(); }

private:
    // Per index: the version in the top 8 bits; in the low 24 bits the next free index while
    // free, or its own index while in use.
    dynamic_array<uint32_t> m_Entries;
    uint32_t m_FreeHead;
};
