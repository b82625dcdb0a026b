#pragma once
// The link record of the lock-free stack and queue: a next pointer and three words of the
// user's payload. Users own their nodes; the containers only link them.

#include <cstdint>

struct AtomicNode
{
    // Written by the container operations; read concurrently, hence the atomic accessors.
    AtomicNode* _next;
    void* data[3];

    AtomicNode* Next() const { return __atomic_load_n(&_next, __ATOMIC_ACQUIRE); }
    void SetNext(AtomicNode* next) { __atomic_store_n(&_next, next, __ATOMIC_RELEASE); }

    // Plain (non-atomic) replacement of the link for nodes no other thread can reach;
    // returns the previous link.
    AtomicNode* Link(AtomicNode* next)
    {
        AtomicNode* previous = _next;
        _next = next;
        return previous;
    }
};
static_assert(sizeof(AtomicNode) == 32);
