#include "Runtime/Threads/PlatformThread.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Thread.h"

namespace
{
// The system levels of the four defined priorities; -3 marks values that have none.
int32_t SystemLevelOf(ThreadPriority priority)
{
    switch (priority)
    {
    case kLowPriority:
        return kSystemThreadPriorityLowest;
    case kBelowNormalPriority:
        return kSystemThreadPriorityBelowNormal;
    case kNormalPriority:
        return kSystemThreadPriorityNormal;
    case kHighPriority:
        return kSystemThreadPriorityHighest;
    }
    return -3;
}
} // namespace

PlatformThread::~PlatformThread()
{
    if (m_Thread.valid)
    {
        AssertString("***Thread was not cleaned up!***");
        // Nobody will join it now; let the system reclaim the thread when it ends.
        SystemThreadDetach(&m_Thread);
    }
}

bool PlatformThread::Create(Thread* thread, size_t stackSize, uint64_t processorMask)
{
    // Threads are not bound to processors: the mask only expresses a wish of the caller,
    // and binding would fight the scheduler in containers with restricted processor sets.
    (void)processorMask;
    if (!SystemThreadCreate(&m_Thread, &Thread::RunThreadWrapper, thread, stackSize))
    {
        AssertString(MORVO_ASSERTION_TEXT("NULL != m_Thread"));
        return false;
    }
    return true;
}

void PlatformThread::Join(Thread* thread)
{
    if (m_Thread.valid && CurrentThread::EqualsID(m_Thread.id))
    {
        ErrorStringMsg("***Thread '%s' tried to join itself!***", thread->GetName());
        // Waiting for itself would never end; the system frees the thread when it returns.
        SystemThreadDetach(&m_Thread);
        return;
    }
    if (!m_Thread.valid)
        return;
    // Always joined, also when the entry function has already returned: the thread may
    // still be running its clean-up, and only a join releases it.
    if (!SystemThreadJoin(&m_Thread))
    {
        AssertString(MORVO_ASSERTION_TEXT("WAIT_OBJECT_0 == waitResult"));
        SystemThreadDetach(&m_Thread);
    }
}

void PlatformThread::ApplyPriority(Thread* thread)
{
    if (thread->m_Priority.load(std::memory_order_relaxed) == kNormalPriority)
        return;
    // Runs on the new thread itself, which may not see its handle stored yet.
    SetAndReadBackPriority(thread, nullptr);
}

void PlatformThread::UpdatePriority(Thread* thread)
{
    SetAndReadBackPriority(thread, m_Thread.valid ? &m_Thread : nullptr);
}

void PlatformThread::SetAndReadBackPriority(Thread* thread, const SystemThreadHandle* target)
{
    int32_t level = SystemLevelOf(thread->m_Priority.load(std::memory_order_relaxed));
    if (level == -3)
    {
        AssertString("Undefined thread priority");
        // An undefined value gets the normal priority, and the record says so.
        thread->m_Priority.store(kNormalPriority, std::memory_order_relaxed);
        level = kSystemThreadPriorityNormal;
    }
    SystemThreadSetPriority(target, level);
    const int32_t reported = SystemThreadGetPriority(target);
    if (reported == kSystemThreadPriorityError || reported == level)
        return;
    switch (reported)
    {
    case kSystemThreadPriorityLowest:
        thread->m_Priority.store(kLowPriority, std::memory_order_relaxed);
        break;
    case kSystemThreadPriorityBelowNormal:
        thread->m_Priority.store(kBelowNormalPriority, std::memory_order_relaxed);
        break;
    case kSystemThreadPriorityNormal:
        thread->m_Priority.store(kNormalPriority, std::memory_order_relaxed);
        break;
    case kSystemThreadPriorityHighest:
        thread->m_Priority.store(kHighPriority, std::memory_order_relaxed);
        break;
    default:
        AssertString("Unhandled response from GetThreadPriority");
        break;
    }
}
