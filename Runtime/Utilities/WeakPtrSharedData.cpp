#include "Runtime/Utilities/WeakPtrSharedData.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Threads/Mutex.h"

namespace
{
// The list head links to the newest block through next and to the oldest through prev.
struct LiveList
{
    Mutex mutex;
    WeakPtrSharedData::ListLink head;

    LiveList()
    {
        head.next = &head;
        head.prev = &head;
    }
};

// Made on first use, so blocks created by static initialisers find it; never destroyed, so
// blocks released by static destructors still find it.
LiveList& GetLiveList()
{
    static LiveList* list = new (MORVO_MALLOC_ALIGNED(kMemDefault, sizeof(LiveList), alignof(LiveList))) LiveList();
    return *list;
}

std::atomic<int32_t> s_LiveCount{0};

void NoStartUpStep(void*)
{
}

void ReportLeaksStep(void*)
{
    WeakPtrSharedData::ReportLeaks();
}

RegisterRuntimeInitializeAndCleanup g_WeakPtrLeakReportRegistration(NoStartUpStep, ReportLeaksStep, 0);
} // namespace

WeakPtrSharedData::WeakPtrSharedData(const MemLabelId& label) : ThreadSharedObject<WeakPtrSharedData>(label)
{
    m_Link.owner = this;
    // Relaxed is enough: the count is a statistic and orders nothing.
    s_LiveCount.fetch_add(1, std::memory_order_relaxed);
    LiveList& list = GetLiveList();
    Mutex::AutoLock lock(list.mutex);
    m_Link.prev = &list.head;
    m_Link.next = list.head.next;
    list.head.next->prev = &m_Link;
    list.head.next = &m_Link;
}

WeakPtrSharedData::~WeakPtrSharedData()
{
    s_LiveCount.fetch_sub(1, std::memory_order_relaxed);
    LiveList& list = GetLiveList();
    Mutex::AutoLock lock(list.mutex);
    // A block unlinked by the leak report is left alone.
    if (m_Link.next == nullptr)
        return;
    m_Link.prev->next = m_Link.next;
    m_Link.next->prev = m_Link.prev;
    m_Link.next = nullptr;
    m_Link.prev = nullptr;
}

int32_t WeakPtrSharedData::GetLiveCount()
{
    return s_LiveCount.load(std::memory_order_relaxed);
}

void WeakPtrSharedData::ReportLeaks()
{
    printf_console("Checking for leaked weakptr:\n");
    LiveList& list = GetLiveList();
    Mutex::AutoLock lock(list.mutex);
    if (list.head.next == &list.head)
    {
        printf_console("  Found no leaked weakptrs.\n");
        return;
    }
    for (ListLink* link = list.head.prev; link != &list.head; link = link->prev)
    {
        WeakPtrSharedData* block = link->owner;
        printf_console("  Leaking weakptr %p - count=%d, name=%s\n", block->GetTarget(), block->GetRefCount(),
                       block->m_Name != nullptr ? block->m_Name : "");
    }
    ListLink* link = list.head.next;
    while (link != &list.head)
    {
        ListLink* next = link->next;
        link->next = nullptr;
        link->prev = nullptr;
        link = next;
    }
    list.head.next = &list.head;
    list.head.prev = &list.head;
}
