#pragma once
// The processor's 16-byte compare-and-swap, on which the lock-free containers exchange a
// pointer together with a tag.

#include <cstdint>

// Two 64-bit words that the 16-byte compare-and-swap exchanges as one; the instruction
// requires 16-byte alignment.
struct alignas(16) AtomicWord128
{
    uint64_t lo;
    uint64_t hi;

    constexpr bool operator==(const AtomicWord128& o) const { return lo == o.lo && hi == o.hi; }
};
static_assert(sizeof(AtomicWord128) == 16 && alignof(AtomicWord128) == 16);

// Stores desired into *destination when it holds *expected and returns true; otherwise
// returns false and writes the value found into *expected. A full barrier either way: the
// compiler emits `lock cmpxchg16b` for the __sync builtin with -mcx16 (std::atomic of 16
// bytes would go through libatomic and take a lock).
inline bool AtomicCompareExchange128(AtomicWord128* destination, const AtomicWord128& desired, AtomicWord128* expected)
{
    using Word = unsigned __int128;
    const Word comparand = (static_cast<Word>(expected->hi) << 64) | expected->lo;
    const Word exchange = (static_cast<Word>(desired.hi) << 64) | desired.lo;
    const Word previous =
        __sync_val_compare_and_swap(reinterpret_cast<volatile Word*>(destination), comparand, exchange);
    if (previous == comparand)
        return true;
    expected->lo = static_cast<uint64_t>(previous);
    expected->hi = static_cast<uint64_t>(previous >> 64);
    return false;
}

// Reads the 16 bytes as one value. Done as a compare-and-swap of zero with zero, so the line
// must be writable; the result is never torn.
inline AtomicWord128 AtomicLoad128(AtomicWord128* source)
{
    AtomicWord128 value = {0, 0};
    AtomicCompareExchange128(source, value, &value);
    return value;
}
