#include "Runtime/Threads/AtomicQueue.h"

#include "Runtime/Allocator/MemoryMacros.h"

#include <new>

AtomicQueue::AtomicQueue(const MemLabelId& label) : m_Label(label)
{
    AtomicNode* dummy = static_cast<AtomicNode*>(
        AllocateWithLabel(sizeof(AtomicNode), 8, label, kAllocateOptionNone, __FILE__, __LINE__));
    dummy->_next = nullptr;
    dummy->data[0] = dummy->data[1] = dummy->data[2] = nullptr;
    m_Head = {0, 0};
    AtomicWord128 seen = m_Head;
    while (!AtomicCompareExchange128(&m_Head, {reinterpret_cast<uint64_t>(dummy), 0}, &seen))
    {
    }
    m_Tail.store(dummy);
}

AtomicQueue::~AtomicQueue()
{
    DeallocateWithLabel(m_Tail.load(), m_Label, __FILE__, __LINE__);
}

void AtomicQueue::Enqueue(AtomicNode* node)
{
    EnqueueAll(node, node);
}

void AtomicQueue::EnqueueAll(AtomicNode* first, AtomicNode* last)
{
    last->SetNext(nullptr);
    // The exchange orders the producers; the release store of the link publishes the
    // nodes' payload to the consumer that acquires it.
    AtomicNode* previous = m_Tail.exchange(last);
    previous->SetNext(first);
}

AtomicNode* AtomicQueue::Dequeue()
{
    AtomicWord128 seen = AtomicLoad128(&m_Head);
    for (;;)
    {
        AtomicNode* head = Head(seen);
        AtomicNode* next = head->Next();
        if (next == nullptr)
            return nullptr;
        // Copied before the exchange: once next is the dummy, another consumer may take it.
        // A stale copy only happens when the exchange below fails.
        void* data[3];
        for (int i = 0; i < 3; ++i)
            data[i] = __atomic_load_n(&next->data[i], __ATOMIC_RELAXED);
        if (AtomicCompareExchange128(&m_Head, {reinterpret_cast<uint64_t>(next), seen.hi + 1}, &seen))
        {
            for (int i = 0; i < 3; ++i)
                head->data[i] = data[i];
            return head;
        }
    }
}

bool AtomicQueue::IsEmpty() const
{
    return Head(AtomicLoad128(&m_Head))->Next() == nullptr;
}

AtomicQueue* CreateAtomicQueue(const MemLabelId& label)
{
    void* block =
        AllocateWithLabel(sizeof(AtomicQueue), alignof(AtomicQueue), label, kAllocateOptionNone, __FILE__, __LINE__);
    if (block == nullptr)
        return nullptr;
    return new (block) AtomicQueue(label);
}

void DestroyAtomicQueue(AtomicQueue* queue, const MemLabelId& label)
{
    if (queue == nullptr)
        return;
    queue->~AtomicQueue();
    DeallocateWithLabel(queue, label, __FILE__, __LINE__);
}
