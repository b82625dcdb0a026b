#pragma once
// Hands out small non-negative integer handles and keeps attached per-handle arrays (bit sets
// and arrays of plain data) in step with the handle space, so that owners index their arrays
// directly with the handle. Freed handles are reused at once or after a configurable delay.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Utilities/DynamicArray.h"

// The handle no allocation ever gives; owners store it for "no handle".
inline constexpr int32_t kInvalidHandle = -1;

class HandleManager
{
public:
    static constexpr int32_t kInvalidHandle = ::kInvalidHandle;

    HandleManager();
    ~HandleManager();
    HandleManager(const HandleManager&) = delete;
    HandleManager& operator=(const HandleManager&) = delete;

    // Attachments are registered before the first Allocate. The manager owns their storage
    // (label kMemDefault, alignment 16) and sets the owner's pointer and counter.
    void RegisterBitSet(uint32_t** bits, int32_t* counter, bool defaultValue);
    void RegisterPodArray(uint32_t elementSize, void** data, const void* allocateValue, const void* freeValue);
    void UnregisterBitSet(uint32_t** bits);
    void UnregisterPodArray(void** data);

    int32_t Allocate();
    // Refuses (with an assertion) handles that are out of range or already free.
    void Free(int32_t handle);
    // Forgets every handle; attachments and their storage stay.
    void ClearAllHandles();

    // 0 reuses the last freed handle at once; n > 0 reuses the oldest freed handle only while
    // more than n freed handles wait.
    void SetReuseDelay(uint32_t delay) { m_ReuseDelay = delay; }
    uint32_t GetReuseDelay() const { return m_ReuseDelay; }

    int32_t ValidHandlesEnd() const { return m_NextHandle; }
    bool IsInValidHandleRange(int32_t handle) const { return handle >= 0 && handle < m_NextHandle; }
    bool IsValidHandle(int32_t handle) const;
    int32_t GetUsedHandleCount() const
    {
        return static_cast<int32_t>(m_FreeReadIndex) + m_NextHandle - static_cast<int32_t>(m_FreeHandles.size());
    }
    int32_t GetCapacity() const { return m_Capacity; }

private:
    struct BitSetAttachment
    {
        uint32_t** bits;
        int32_t* counter;
        bool defaultValue;
    };
    struct PodArrayAttachment
    {
        uint32_t elementSize;
        void** data;
        const void* allocateValue;
        const void* freeValue;
    };

    void GrowCapacity();

    int32_t m_Capacity;
    int32_t m_NextHandle;
    int32_t m_ScratchCounter;
    uint32_t m_ReuseDelay;
    uint32_t m_FreeReadIndex;
    dynamic_array<uint32_t> m_FreeHandles;
    dynamic_array<BitSetAttachment> m_BitSets;
    dynamic_array<PodArrayAttachment> m_PodArrays;
    // One bit per handle slot, set while the handle is handed out; lets Free refuse bad and
    // freed handles and IsValidHandle answer without searching the waiting list.
    uint32_t* m_LiveBits;
};

// One bit per handle, kept by the manager; registered on construction.
class HandleBitSet
{
public:
    HandleBitSet(HandleManager& manager, bool defaultValue) : m_Manager(&manager)
    {
        m_Manager->RegisterBitSet(&m_Bits, nullptr, defaultValue);
    }
    ~HandleBitSet() { m_Manager->UnregisterBitSet(&m_Bits); }
    HandleBitSet(const HandleBitSet&) = delete;
    HandleBitSet& operator=(const HandleBitSet&) = delete;

    bool Get(int32_t handle) const { return (m_Bits[handle / 32] & (1u << (handle % 32))) != 0; }
    void Set(int32_t handle, bool value)
    {
        const uint32_t mask = 1u << (handle % 32);
        if (value)
            m_Bits[handle / 32] |= mask;
        else
            m_Bits[handle / 32] &= ~mask;
    }

private:
    HandleManager* m_Manager;
    uint32_t* m_Bits = nullptr;
};

// A handle bit set that also counts its set bits.
class HandleCountedBitSet
{
public:
    HandleCountedBitSet(HandleManager& manager, bool defaultValue) : m_Manager(&manager)
    {
        m_Manager->RegisterBitSet(&m_Bits, &m_Count, defaultValue);
    }
    ~HandleCountedBitSet() { m_Manager->UnregisterBitSet(&m_Bits); }
    HandleCountedBitSet(const HandleCountedBitSet&) = delete;
    HandleCountedBitSet& operator=(const HandleCountedBitSet&) = delete;

    bool Get(int32_t handle) const { return (m_Bits[handle / 32] & (1u << (handle % 32))) != 0; }
    void Set(int32_t handle, bool value)
    {
        const uint32_t mask = 1u << (handle % 32);
        uint32_t& word = m_Bits[handle / 32];
        const bool old = (word & mask) != 0;
        if (old == value)
            return;
        if (value)
        {
            word |= mask;
            ++m_Count;
        }
        else
        {
            word &= ~mask;
            --m_Count;
        }
    }
    int32_t Count() const { return m_Count; }

private:
    HandleManager* m_Manager;
    uint32_t* m_Bits = nullptr;
    int32_t m_Count = 0;
};

// One plain value of T per handle, set to the allocate value on Allocate and to the free value
// on Free.
template<typename T>
class HandlePodArray
{
public:
    HandlePodArray(HandleManager& manager, const T& allocateValue, const T& freeValue)
        : m_Manager(&manager), m_AllocateValue(allocateValue), m_FreeValue(freeValue)
    {
        m_Manager->RegisterPodArray(sizeof(T), reinterpret_cast<void**>(&m_Data), &m_AllocateValue, &m_FreeValue);
    }
    ~HandlePodArray() { m_Manager->UnregisterPodArray(reinterpret_cast<void**>(&m_Data)); }
    HandlePodArray(const HandlePodArray&) = delete;
    HandlePodArray& operator=(const HandlePodArray&) = delete;

    T& operator[](int32_t handle) { return m_Data[handle]; }
    const T& operator[](int32_t handle) const { return m_Data[handle]; }
    const T& Get(int32_t handle) const { return m_Data[handle]; }

private:
    HandleManager* m_Manager;
    T* m_Data = nullptr;
    T m_AllocateValue;
    T m_FreeValue;
};
