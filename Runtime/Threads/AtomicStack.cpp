#include "Runtime/Threads/AtomicStack.h"

#include "Runtime/Allocator/MemoryMacros.h"

#include <new>

namespace
{
constexpr size_t kCacheLine = 64;

// Stores value into the word, whatever it held.
void StoreWord(AtomicWord128* word, const AtomicWord128& value)
{
    AtomicWord128 seen = value;
    while (!AtomicCompareExchange128(word, value, &seen))
    {
    }
}
} // namespace

AtomicStack::AtomicStack()
{
    m_Word = {0, 0};
    StoreWord(&m_Word, {0, 0});
}

AtomicWord128 AtomicStack::ReadGuess() const
{
    // A starting guess for a compare-and-swap loop needs no consistent pair: a torn value
    // only fails the first exchange, which then reports the true one.
    AtomicWord128 guess;
    guess.lo = __atomic_load_n(&m_Word.lo, __ATOMIC_RELAXED);
    guess.hi = __atomic_load_n(&m_Word.hi, __ATOMIC_RELAXED);
    return guess;
}

void AtomicStack::Push(AtomicNode* node)
{
    PushAll(node, node);
}

void AtomicStack::PushAll(AtomicNode* first, AtomicNode* last)
{
    AtomicWord128 seen = ReadGuess();
    do
    {
        last->SetNext(Top(seen));
    } while (!AtomicCompareExchange128(&m_Word, Word(first, seen.hi + 1), &seen));
}

AtomicNode* AtomicStack::Pop()
{
    AtomicWord128 seen = ReadGuess();
    while (Top(seen) != nullptr)
    {
        // The top may be popped and reused meanwhile; its next is then stale, and the tag
        // makes the exchange fail.
        if (AtomicCompareExchange128(&m_Word, Word(Top(seen)->Next(), seen.hi + 1), &seen))
            return Top(seen);
    }
    return nullptr;
}

AtomicNode* AtomicStack::PopAll()
{
    AtomicWord128 seen = ReadGuess();
    while (Top(seen) != nullptr)
    {
        if (AtomicCompareExchange128(&m_Word, Word(nullptr, seen.hi + 1), &seen))
            return Top(seen);
    }
    return nullptr;
}

bool AtomicStack::IsEmpty() const
{
    return Top(AtomicLoad128(&m_Word)) == nullptr;
}

AtomicStackHead AtomicStack::Load() const
{
    const AtomicWord128 word = AtomicLoad128(&m_Word);
    return {Top(word), word.hi};
}

uint64_t AtomicStack::LoadTag() const
{
    return AtomicLoad128(&m_Word).hi;
}

void AtomicStack::Store(AtomicNode* top, uint64_t tag)
{
    StoreWord(&m_Word, Word(top, tag));
}

AtomicNode* AtomicStack::Clear()
{
    return ExchangeEmpty(0);
}

AtomicNode* AtomicStack::ExchangeEmpty(uint64_t newTag)
{
    AtomicWord128 seen = ReadGuess();
    while (!AtomicCompareExchange128(&m_Word, Word(nullptr, newTag), &seen))
    {
    }
    return Top(seen);
}

bool AtomicStack::PushIfTag(AtomicNode* node, AtomicNode** nextSlot, uint64_t expectedTag)
{
    AtomicWord128 seen = ReadGuess();
    while (seen.hi == expectedTag)
    {
        __atomic_store_n(nextSlot, Top(seen), __ATOMIC_RELAXED);
        if (AtomicCompareExchange128(&m_Word, Word(node, expectedTag), &seen))
            return true;
    }
    return false;
}

AtomicNode* AtomicStack::TakeIfUnchanged(AtomicNode* expectedTop, uint64_t expectedTag)
{
    AtomicWord128 expected = Word(expectedTop, expectedTag);
    if (AtomicCompareExchange128(&m_Word, Word(nullptr, expectedTag + 1), &expected))
        return expectedTop;
    return nullptr;
}

AtomicStack* CreateAtomicStack()
{
    static_assert(sizeof(AtomicStack) == kCacheLine);
    void* block = AllocateWithLabel(kCacheLine, kCacheLine, kMemThread, kAllocateOptionNone, __FILE__, __LINE__);
    if (block == nullptr)
        return nullptr;
    return new (block) AtomicStack();
}

void DestroyAtomicStack(AtomicStack* stack)
{
    if (stack == nullptr)
        return;
    stack->~AtomicStack();
    MORVO_FREE(kMemThread, stack);
}
