#pragma once
// The engine's 128-bit buffer hash: SpookyHash V2, bit for bit equal to the published
// reference for every message and seed pair.

#include <cstddef>
#include <cstdint>

class SpookyHash
{
public:
    // hash1 and hash2 carry the two seeds in and the two halves of the hash out.
    static void Hash128(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2);
    static void Hash128(const void* message, size_t length, uint64_t& hash1, uint64_t& hash2)
    {
        Hash128(message, length, &hash1, &hash2);
    }

    // The short path alone, taken by Hash128 for messages below kBufferSize bytes.
    static void Short(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2);

    static constexpr size_t kStateWords = 12;
    static constexpr size_t kBlockSize = kStateWords * 8; // 96
    static constexpr size_t kBufferSize = 2 * kBlockSize; // 192: shorter messages take the short path
    // Odd, with irregular bits, so that the state never starts all zero.
    static constexpr uint64_t kConstant = 0xDEADBEEFDEADBEEFull;
};
