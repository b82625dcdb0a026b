#pragma once
// A lock-free LIFO of caller-owned nodes. The top pointer and a tag that every successful
// push and pop changes form one 16-byte word, exchanged as a whole so that a node popped and
// pushed again in between cannot fool a stale exchange (ABA). The job system also keeps its
// groups' version tags in such a word through the tagged operations below.

#include <cstdint>

#include "PlatformDependent/System/AtomicCompareExchange128.h"
#include "Runtime/Threads/AtomicNode.h"

// The (top, tag) pair as read.
struct AtomicStackHead
{
    AtomicNode* top;
    uint64_t tag;
};

// Every operation is a locked 16-byte compare-and-swap: a full barrier each. A stack fills one
// cache line of its own, also where it is embedded, so that a busy stack shares it with nothing.
class alignas(64) AtomicStack
{
public:
    // Empty; the in-place form for stacks embedded in other records.
    AtomicStack();
    AtomicStack(const AtomicStack&) = delete;
    AtomicStack& operator=(const AtomicStack&) = delete;

    void Push(AtomicNode* node);
    // Pushes a chain the caller already linked from first to last.
    void PushAll(AtomicNode* first, AtomicNode* last);
    // The old top, or null when empty (the tag is then unchanged).
    AtomicNode* Pop();
    // The whole chain in LIFO order, or null when empty (the tag is then unchanged).
    AtomicNode* PopAll();

    bool IsEmpty() const;
    AtomicStackHead Load() const;
    uint64_t LoadTag() const;
    void Store(AtomicNode* top, uint64_t tag);
    // Replaces the word with (null, 0); returns the old top.
    AtomicNode* Clear();
    // Replaces the word with (null, newTag); returns the old top.
    AtomicNode* ExchangeEmpty(uint64_t newTag);
    // While the tag equals expectedTag: writes the top into *nextSlot and makes node the top,
    // the tag unchanged. False, with nothing pushed, as soon as the tag differs.
    bool PushIfTag(AtomicNode* node, AtomicNode** nextSlot, uint64_t expectedTag);
    // One exchange of (expectedTop, expectedTag) for (null, expectedTag + 1); expectedTop on
    // success, null otherwise.
    AtomicNode* TakeIfUnchanged(AtomicNode* expectedTop, uint64_t expectedTag);

private:
    AtomicWord128 ReadGuess() const;
    static AtomicWord128 Word(const AtomicNode* top, uint64_t tag) { return {reinterpret_cast<uint64_t>(top), tag}; }
    static AtomicNode* Top(const AtomicWord128& word) { return reinterpret_cast<AtomicNode*>(word.lo); }

    // Mutable: an atomic read is a compare-and-swap of the word with itself.
    mutable AtomicWord128 m_Word; // lo: top, hi: tag
};
static_assert(sizeof(AtomicStack) == 64 && alignof(AtomicStack) == 64);

// A stack alone on a 64-byte line (label Thread); null when the allocation failed.
AtomicStack* CreateAtomicStack();
// Frees the stack (null is ignored); nodes still on it are not touched.
void DestroyAtomicStack(AtomicStack* stack);
