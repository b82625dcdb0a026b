#include "Runtime/Utilities/UniqueIDGenerator.h"

#include "Runtime/Logging/LogAssert.h"

UniqueIDGenerator::UniqueIDGenerator() : m_Entries(kMemUtility), m_FreeHead(1)
{
    // Entry 0 holds its own index with version 0: never free, never handed out.
    m_Entries.push_back(kIndexMask);
}

uint32_t UniqueIDGenerator::CreatePureIndex()
{
    if (m_FreeHead == m_Entries.size())
    {
        // One entry more and its free link would wrap into the low indices and corrupt the list.
        if (m_Entries.size() >= kMaxEntries)
        {
            ErrorString("UniqueIDGenerator: all 16777214 identifiers are in use.");
            return 0;
        }
        m_Entries.push_back(m_FreeHead + 1);
    }
    const uint32_t index = m_FreeHead;
    const uint32_t entry = m_Entries[index];
    m_FreeHead = entry & kIndexMask;
    // The version byte wraps from 255 to 0.
    const uint32_t version = ((entry >> kVersionShift) + 1) & 0xFFu;
    m_Entries[index] = (version << kVersionShift) | index;
    return index;
}

void UniqueIDGenerator::DestroyPureIndex(uint32_t index)
{
    // Destroying a free index twice would link it to itself and hand it out twice later.
    if (index == 0 || index >= m_Entries.size() || (m_Entries[index] & kIndexMask) != index)
    {
        ErrorStringMsg("UniqueIDGenerator: index %u is not in use and cannot be destroyed.", index);
        return;
    }
    m_Entries[index] = (m_Entries[index] & ~kIndexMask) | m_FreeHead;
    m_FreeHead = index;
}

UniqueSmallID UniqueIDGenerator::CreateID()
{
    const uint32_t index = CreatePureIndex();
    UniqueSmallID id;
    id.index = index & kIndexMask;
    id.version = GetVersion(index);
    return id;
}

bool UniqueIDGenerator::IsCurrent(UniqueSmallID id) const
{
    const uint32_t index = id.index;
    if (index == 0 || index >= m_Entries.size())
        return false;
    return m_Entries[index] == ((static_cast<uint32_t>(id.version) << kVersionShift) | index);
}
