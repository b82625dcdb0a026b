#include "Runtime/Allocator/LowLevelDefaultAllocator.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
constexpr size_t kReservationGranularity = MemoryManager::VirtualAllocator::kReserveBlockGranularity;

size_t RoundUp(size_t size, size_t unit)
{
    return (size + unit - 1) / unit * unit;
}
} // namespace

LowLevelDefaultAllocator::LowLevelDefaultAllocator(LowLevelVirtualAllocator* virtualAllocator, uint32_t identifier)
    : m_VirtualAllocator(virtualAllocator), m_Identifier(identifier), m_ReservationStart(nullptr), m_NextFree(nullptr),
      m_ReservationEnd(nullptr), m_Retired(nullptr)
{
}

LowLevelDefaultAllocator::~LowLevelDefaultAllocator()
{
    Mutex::AutoLock lock(m_Lock);
    while (m_Retired != nullptr)
    {
        RetiredReservation* node = m_Retired;
        m_Retired = node->next;
        m_VirtualAllocator->ReleaseMemoryBlock(node->start, node->size);
        GetMemoryManager().Deallocate(node, kMemManager, __FILE__, __LINE__);
    }
    if (m_ReservationStart != nullptr)
        m_VirtualAllocator->ReleaseMemoryBlock(m_ReservationStart, m_ReservationEnd - m_ReservationStart);
    m_ReservationStart = m_NextFree = m_ReservationEnd = nullptr;
}

size_t LowLevelDefaultAllocator::GetAlignedSize(size_t size) const
{
    return RoundUp(size, m_VirtualAllocator->GetPageSize());
}

void* LowLevelDefaultAllocator::ReserveMemoryBlock(size_t size)
{
    if (size % m_VirtualAllocator->GetPageSize() != 0)
    {
        AssertString("Align size with GetAlignedSize before being passed to ReserveMemoryBlock");
        // Keeps every later piece page-aligned.
        size = GetAlignedSize(size);
    }
    if (size == 0 || size > SIZE_MAX - kReservationGranularity)
        return nullptr;
    Mutex::AutoLock lock(m_Lock);
    if (m_ReservationStart == nullptr || size > static_cast<size_t>(m_ReservationEnd - m_NextFree))
    {
        const size_t reservationSize = RoundUp(size, kReservationGranularity);
        char* reservation = static_cast<char*>(m_VirtualAllocator->ReserveMemoryBlock(
            reservationSize, m_Identifier & BlockInfo::kAllocatorIdentifierMask));
        if (reservation == nullptr)
            return nullptr;
        if (m_ReservationStart != nullptr)
        {
            auto* node = static_cast<RetiredReservation*>(
                GetMemoryManager().Allocate(sizeof(RetiredReservation), 8, kMemManager, 0, __FILE__, __LINE__));
            if (node == nullptr)
            {
                m_VirtualAllocator->ReleaseMemoryBlock(reservation, reservationSize);
                return nullptr;
            }
            node->start = m_ReservationStart;
            node->size = static_cast<size_t>(m_ReservationEnd - m_ReservationStart);
            node->next = m_Retired;
            m_Retired = node;
        }
        m_ReservationStart = reservation;
        m_NextFree = reservation;
        m_ReservationEnd = reservation + reservationSize;
    }
    void* piece = m_NextFree;
    m_NextFree += size;
    return piece;
}
