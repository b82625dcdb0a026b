#include "Runtime/Math/Random/Rand.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "PlatformDependent/System/CryptographicRandom.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/HighResolutionTime.h"

namespace
{
// The short form (messages below 192 bytes) of the 128-bit SpookyHash V2, seeds in and halves
// out through h1 and h2. Kept private to the fallback path of the unique generator.
// TODO(math): call the shared SpookyHash::Hash128 of the core library once it exists.
inline uint64_t Rot64(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

inline void ShortMix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h2 = Rot64(h2, 50), h2 += h3, h0 ^= h2;
    h3 = Rot64(h3, 52), h3 += h0, h1 ^= h3;
    h0 = Rot64(h0, 30), h0 += h1, h2 ^= h0;
    h1 = Rot64(h1, 41), h1 += h2, h3 ^= h1;
    h2 = Rot64(h2, 54), h2 += h3, h0 ^= h2;
    h3 = Rot64(h3, 48), h3 += h0, h1 ^= h3;
    h0 = Rot64(h0, 38), h0 += h1, h2 ^= h0;
    h1 = Rot64(h1, 37), h1 += h2, h3 ^= h1;
    h2 = Rot64(h2, 62), h2 += h3, h0 ^= h2;
    h3 = Rot64(h3, 34), h3 += h0, h1 ^= h3;
    h0 = Rot64(h0, 5), h0 += h1, h2 ^= h0;
    h1 = Rot64(h1, 36), h1 += h2, h3 ^= h1;
}

inline void ShortEnd(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h3 ^= h2, h2 = Rot64(h2, 15), h3 += h2;
    h0 ^= h3, h3 = Rot64(h3, 52), h0 += h3;
    h1 ^= h0, h0 = Rot64(h0, 26), h1 += h0;
    h2 ^= h1, h1 = Rot64(h1, 51), h2 += h1;
    h3 ^= h2, h2 = Rot64(h2, 28), h3 += h2;
    h0 ^= h3, h3 = Rot64(h3, 9), h0 += h3;
    h1 ^= h0, h0 = Rot64(h0, 47), h1 += h0;
    h2 ^= h1, h1 = Rot64(h1, 54), h2 += h1;
    h3 ^= h2, h2 = Rot64(h2, 32), h3 += h2;
    h0 ^= h3, h3 = Rot64(h3, 25), h0 += h3;
    h1 ^= h0, h0 = Rot64(h0, 63), h1 += h0;
}

void SpookyShort128(const void* message, size_t length, uint64_t& hash1, uint64_t& hash2)
{
    const uint64_t kConst = 0xDEADBEEFDEADBEEFULL;
    const uint8_t* p = static_cast<const uint8_t*>(message);
    auto read64 = [](const uint8_t* at)
    {
        uint64_t v;
        std::memcpy(&v, at, sizeof(v));
        return v;
    };
    auto read32 = [](const uint8_t* at)
    {
        uint32_t v;
        std::memcpy(&v, at, sizeof(v));
        return v;
    };

    size_t remainder = length % 32;
    uint64_t a = hash1, b = hash2, c = kConst, d = kConst;
    if (length > 15)
    {
        const uint8_t* end = p + (length / 32) * 32;
        for (; p < end; p += 32)
        {
            c += read64(p);
            d += read64(p + 8);
            ShortMix(a, b, c, d);
            a += read64(p + 16);
            b += read64(p + 24);
        }
        if (remainder >= 16)
        {
            c += read64(p);
            d += read64(p + 8);
            ShortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }

    d += static_cast<uint64_t>(length) << 56;
    switch (remainder)
    {
    case 15:
        d += static_cast<uint64_t>(p[14]) << 48;
        [[fallthrough]];
    case 14:
        d += static_cast<uint64_t>(p[13]) << 40;
        [[fallthrough]];
    case 13:
        d += static_cast<uint64_t>(p[12]) << 32;
        [[fallthrough]];
    case 12:
        d += read32(p + 8);
        c += read64(p);
        break;
    case 11:
        d += static_cast<uint64_t>(p[10]) << 16;
        [[fallthrough]];
    case 10:
        d += static_cast<uint64_t>(p[9]) << 8;
        [[fallthrough]];
    case 9:
        d += static_cast<uint64_t>(p[8]);
        [[fallthrough]];
    case 8:
        c += read64(p);
        break;
    case 7:
        c += static_cast<uint64_t>(p[6]) << 48;
        [[fallthrough]];
    case 6:
        c += static_cast<uint64_t>(p[5]) << 40;
        [[fallthrough]];
    case 5:
        c += static_cast<uint64_t>(p[4]) << 32;
        [[fallthrough]];
    case 4:
        c += read32(p);
        break;
    case 3:
        c += static_cast<uint64_t>(p[2]) << 16;
        [[fallthrough]];
    case 2:
        c += static_cast<uint64_t>(p[1]) << 8;
        [[fallthrough]];
    case 1:
        c += static_cast<uint64_t>(p[0]);
        break;
    case 0:
        c += kConst;
        d += kConst;
        break;
    }
    ShortEnd(a, b, c, d);
    hash1 = a;
    hash2 = b;
}

// The 128-bit hash folded to 64 bits by XOR of its halves.
uint64_t FoldedHash(const std::string& text)
{
    uint64_t h1 = 0, h2 = 0;
    SpookyShort128(text.data(), text.size(), h1, h2);
    return h1 ^ h2;
}

// Current UTC time as 100-nanosecond ticks since 0001-01-01.
uint64_t CurrentTimeAsDateTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t kTicksToUnixEpoch = 621355968000000000ULL;
    return kTicksToUnixEpoch + static_cast<uint64_t>(now.tv_sec) * 10000000ULL +
           static_cast<uint64_t>(now.tv_nsec) / 100U;
}

// The machine's identity as the system keeps it; empty when unavailable.
std::string DeviceUniqueIdentifier()
{
    std::string id;
    if (std::FILE* f = std::fopen("/etc/machine-id", "r"))
    {
        char buffer[128];
        const size_t n = std::fread(buffer, 1, sizeof(buffer), f);
        std::fclose(f);
        id.assign(buffer, n);
    }
    return id;
}

const char* const kApplicationVersion = "Morvo runtime 1.0";

std::atomic<int32_t> s_UniqueGeneratorCounter{0};

Rand* s_GlobalRand = nullptr;
} // namespace

void Rand::GetUniqueGenerator(Rand& out)
{
    uint32_t words[4];
    if (GetCryptographicRandomBytes(words, sizeof(words)))
    {
        out.SetState(words);
        return;
    }

    // Relaxed is enough: the counter only has to give each call its own value.
    const int32_t count = s_UniqueGeneratorCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t record[6];
    record[0] = CurrentTimeAsDateTime();
    record[1] = GetPerformanceCounterTicks();
    record[2] = FoldedHash(kApplicationVersion);
    record[3] = static_cast<uint64_t>(static_cast<int64_t>(count));
    record[4] = static_cast<uint64_t>(static_cast<uint32_t>(getpid()));
    record[5] = FoldedHash(DeviceUniqueIdentifier());
    static_assert(sizeof(record) == 48, "six 64-bit fields");

    uint64_t h[2] = {0, 0};
    SpookyShort128(record, sizeof(record), h[0], h[1]);
    std::memcpy(words, h, sizeof(words));
    out.SetState(words);
}

Rand* GetGlobalRand()
{
    return s_GlobalRand;
}

void InitializeGlobalRand()
{
    if (s_GlobalRand != nullptr)
        return;
    s_GlobalRand = MORVO_NEW(Rand, kMemDefault)(0U);
    Rand::GetUniqueGenerator(*s_GlobalRand);
}

void CleanupGlobalRand()
{
    MORVO_DELETE(s_GlobalRand, kMemDefault);
    s_GlobalRand = nullptr;
}
