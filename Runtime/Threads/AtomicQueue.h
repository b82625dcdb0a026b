#pragma once
// A lock-free FIFO of caller-owned nodes, any number of producers and consumers. The head
// is always a dummy node whose next is the first element; a dequeue hands back the old
// dummy carrying the payload of the element, which becomes the new dummy.

#include <atomic>
#include <cstdint>

#include "PlatformDependent/System/AtomicCompareExchange128.h"
#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Threads/AtomicNode.h"

class alignas(64) AtomicQueue
{
public:
    // Allocates the first dummy node under label.
    explicit AtomicQueue(const MemLabelId& label);
    // Frees the node that is the dummy now.
    ~AtomicQueue();
    AtomicQueue(const AtomicQueue&) = delete;
    AtomicQueue& operator=(const AtomicQueue&) = delete;

    // Wait-free: one exchange of the tail, then the link from the previous last node.
    // Between the two a consumer may still find the queue empty.
    void Enqueue(AtomicNode* node);
    // Enqueues a chain the caller already linked from first to last.
    void EnqueueAll(AtomicNode* first, AtomicNode* last);
    // A node carrying the oldest element's three data words (the node itself is the old
    // dummy, which now belongs to the caller), or null when empty.
    AtomicNode* Dequeue();
    bool IsEmpty() const;

    const MemLabelId& GetLabel() const { return m_Label; }

private:
    static AtomicNode* Head(const AtomicWord128& word) { return reinterpret_cast<AtomicNode*>(word.lo); }

    mutable AtomicWord128 m_Head;    // lo: dummy node, hi: tag changed by every dequeue
    std::atomic<AtomicNode*> m_Tail; // the last node
    MemLabelId m_Label;
};
static_assert(sizeof(AtomicQueue) == 64);

// A queue in its own 64-byte block under label.
AtomicQueue* CreateAtomicQueue(const MemLabelId& label);
// Frees the queue's dummy node and the block (null is ignored).
void DestroyAtomicQueue(AtomicQueue* queue, const MemLabelId& label);
