#include "Runtime/Utilities/HandleManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
const char kSourceUnit[] = "Runtime/Utilities/HandleManager";
constexpr size_t kStorageAlignment = 16;

inline size_t WordCount(int32_t capacity)
{
    return (static_cast<size_t>(capacity) + 31) / 32;
}

inline bool GetBit(const uint32_t* bits, int32_t handle)
{
    return (bits[handle / 32] & (1u << (handle % 32))) != 0;
}

inline void PutBit(uint32_t* bits, int32_t handle, bool value)
{
    const uint32_t mask = 1u << (handle % 32);
    if (value)
        bits[handle / 32] |= mask;
    else
        bits[handle / 32] &= ~mask;
}

void* ReallocateStorage(void* ptr, size_t size, int line)
{
    return ReallocateWithLabel(ptr, size, kStorageAlignment, kMemDefault, kAllocateOptionNone, kSourceUnit, line);
}

void FreeStorage(void* ptr, int line)
{
    if (ptr != nullptr)
        DeallocateWithLabel(ptr, kMemDefault, kSourceUnit, line);
}
} // namespace

HandleManager::HandleManager()
    : m_Capacity(0), m_NextHandle(0), m_ScratchCounter(0), m_ReuseDelay(0), m_FreeReadIndex(0),
      m_FreeHandles(kMemDynamicArray), m_BitSets(kMemDynamicArray), m_PodArrays(kMemDynamicArray), m_LiveBits(nullptr)
{
}

HandleManager::~HandleManager()
{
    if (!m_BitSets.empty())
        ReportAssertionFailure(kSourceUnit, 19, -1, MORVO_ASSERTION_TEXT("m_BitSets.empty()"));
    if (!m_PodArrays.empty())
        ReportAssertionFailure(kSourceUnit, 20, -1, MORVO_ASSERTION_TEXT("m_PodArrays.empty()"));
    FreeStorage(m_LiveBits, __LINE__);
}

void HandleManager::RegisterBitSet(uint32_t** bits, int32_t* counter, bool defaultValue)
{
    if (m_Capacity != 0)
        ReportAssertionFailure(kSourceUnit, 159, -1, MORVO_ASSERTION_TEXT("m_Capacity == 0"));
    for (const BitSetAttachment& attachment : m_BitSets)
    {
        if (attachment.bits == bits)
            ReportAssertionFailure(kSourceUnit, 162, -1, MORVO_ASSERTION_TEXT("m_BitSets[i].bits != bits"));
    }
    m_BitSets.push_back(BitSetAttachment{bits, counter != nullptr ? counter : &m_ScratchCounter, defaultValue});
    *bits = nullptr;
    if (counter != nullptr)
        *counter = 0;
    // Registered late (against the rule above): give the set room for the handles that exist.
    if (m_Capacity != 0)
        *bits = static_cast<uint32_t*>(ReallocateStorage(nullptr, WordCount(m_Capacity) * 4, __LINE__));
}

void HandleManager::RegisterPodArray(uint32_t elementSize, void** data, const void* allocateValue,
                                     const void* freeValue)
{
    if (m_Capacity != 0)
        ReportAssertionFailure(kSourceUnit, 193, -1, MORVO_ASSERTION_TEXT("m_Capacity == 0"));
    for (const PodArrayAttachment& attachment : m_PodArrays)
    {
        if (attachment.data == data)
            ReportAssertionFailure(kSourceUnit, 196, -1, MORVO_ASSERTION_TEXT("m_PodArrays[i].data != data"));
    }
    m_PodArrays.push_back(PodArrayAttachment{elementSize, data, allocateValue, freeValue});
    *data = nullptr;
    if (m_Capacity != 0)
        *data = ReallocateStorage(nullptr, static_cast<size_t>(m_Capacity) * elementSize, __LINE__);
}

void HandleManager::UnregisterBitSet(uint32_t** bits)
{
    for (size_t i = 0; i < m_BitSets.size(); ++i)
    {
        if (m_BitSets[i].bits != bits)
            continue;
        FreeStorage(*bits, 182);
        *bits = nullptr;
        m_BitSets[i] = m_BitSets.back();
        m_BitSets.pop_back();
        return;
    }
    ReportAssertionFailure(kSourceUnit, 188, -1, MORVO_ASSERTION_TEXT("false"));
}

void HandleManager::UnregisterPodArray(void** data)
{
    for (size_t i = 0; i < m_PodArrays.size(); ++i)
    {
        if (m_PodArrays[i].data != data)
            continue;
        FreeStorage(*data, 215);
        *data = nullptr;
        m_PodArrays[i] = m_PodArrays.back();
        m_PodArrays.pop_back();
        return;
    }
    ReportAssertionFailure(kSourceUnit, 221, -1, MORVO_ASSERTION_TEXT("false"));
}

void HandleManager::GrowCapacity()
{
    const int32_t oldCapacity = m_Capacity;
    const int32_t newCapacity = oldCapacity == 0 ? 1 : oldCapacity * 2;
    const size_t oldWords = WordCount(oldCapacity);
    const size_t newWords = WordCount(newCapacity);
    if (newWords != oldWords)
    {
        for (BitSetAttachment& attachment : m_BitSets)
            *attachment.bits = static_cast<uint32_t*>(ReallocateStorage(*attachment.bits, newWords * 4, 248));
        m_LiveBits = static_cast<uint32_t*>(ReallocateStorage(m_LiveBits, newWords * 4, __LINE__));
        std::memset(m_LiveBits + oldWords, 0, (newWords - oldWords) * 4);
    }
    for (PodArrayAttachment& attachment : m_PodArrays)
        *attachment.data =
            ReallocateStorage(*attachment.data, static_cast<size_t>(newCapacity) * attachment.elementSize, 253);
    m_Capacity = newCapacity;
}

int32_t HandleManager::Allocate()
{
    const size_t n = m_FreeHandles.size();
    int32_t handle;
    if (static_cast<size_t>(m_ReuseDelay) + m_FreeReadIndex < n)
    {
        if (m_ReuseDelay == 0)
        {
            handle = static_cast<int32_t>(m_FreeHandles.back());
            m_FreeHandles.pop_back();
        }
        else
        {
            handle = static_cast<int32_t>(m_FreeHandles[m_FreeReadIndex]);
            ++m_FreeReadIndex;
            const size_t after = n - m_FreeReadIndex;
            const size_t threshold = m_ReuseDelay > after ? m_ReuseDelay : after;
            if (m_FreeReadIndex >= threshold)
            {
                m_FreeHandles.erase(m_FreeHandles.begin(), m_FreeHandles.begin() + m_FreeReadIndex);
                m_FreeReadIndex = 0;
            }
        }
    }
    else
    {
        handle = m_NextHandle;
        if (handle >= m_Capacity)
            GrowCapacity();
        m_NextHandle = handle + 1;
    }

    PutBit(m_LiveBits, handle, true);
    for (BitSetAttachment& attachment : m_BitSets)
    {
        if (attachment.defaultValue)
            ++*attachment.counter;
        PutBit(*attachment.bits, handle, attachment.defaultValue);
    }
    for (PodArrayAttachment& attachment : m_PodArrays)
    {
        std::memcpy(static_cast<uint8_t*>(*attachment.data) + static_cast<size_t>(handle) * attachment.elementSize,
                    attachment.allocateValue, attachment.elementSize);
    }
    return handle;
}

void HandleManager::Free(int32_t handle)
{
    // A bad or already freed handle would be handed out twice later and would corrupt the
    // counters of the bit sets.
    if (!IsValidHandle(handle))
    {
        ReportAssertionFailure(kSourceUnit, __LINE__, -1, MORVO_ASSERTION_TEXT("IsValidHandle(handle)"));
        return;
    }
    PutBit(m_LiveBits, handle, false);
    for (BitSetAttachment& attachment : m_BitSets)
    {
        if (GetBit(*attachment.bits, handle))
            --*attachment.counter;
        PutBit(*attachment.bits, handle, false);
    }
    for (PodArrayAttachment& attachment : m_PodArrays)
    {
        std::memcpy(static_cast<uint8_t*>(*attachment.data) + static_cast<size_t>(handle) * attachment.elementSize,
                    attachment.freeValue, attachment.elementSize);
    }
    m_FreeHandles.push_back(static_cast<uint32_t>(handle));
}

bool HandleManager::IsValidHandle(int32_t handle) const
{
    return IsInValidHandleRange(handle) && GetBit(m_LiveBits, handle);
}

void HandleManager::ClearAllHandles()
{
    m_FreeHandles.clear_dealloc();
    m_FreeReadIndex = 0;
    m_NextHandle = 0;
    if (m_LiveBits != nullptr)
        std::memset(m_LiveBits, 0, WordCount(m_Capacity) * 4);
}
