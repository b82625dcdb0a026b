#include "Runtime/Math/Random/Rand.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "PlatformDependent/System/CryptographicRandom.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/SpookyHash.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Threads/HighResolutionTime.h"
#include "Runtime/Utilities/DateTime.h"

namespace
{
// The 128-bit hash folded to 64 bits by XOR of its halves.
uint64_t FoldedHash(const std::string& text)
{
    uint64_t h1 = 0, h2 = 0;
    SpookyHash::Hash128(text.data(), text.size(), h1, h2);
    return h1 ^ h2;
}

// The machine's identity as the system keeps it; empty when unavailable.
std::string GetDeviceUniqueIdentifier()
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

void InitializeGlobalRandStep(void*)
{
    InitializeGlobalRand();
}

void CleanupGlobalRandStep(void*)
{
    CleanupGlobalRand();
}

// The script class reads the process-wide generator from runtime initialisation to shut-down.
RegisterRuntimeInitializeAndCleanup s_GlobalRandRegistration(InitializeGlobalRandStep, CleanupGlobalRandStep, 0);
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
    record[0] = static_cast<uint64_t>(GetCurrentTimeAsDateTime().ticks);
    record[1] = GetPerformanceCounterTicks();
    record[2] = FoldedHash(kApplicationVersion);
    record[3] = static_cast<uint64_t>(static_cast<int64_t>(count));
    record[4] = static_cast<uint64_t>(static_cast<uint32_t>(getpid()));
    record[5] = FoldedHash(GetDeviceUniqueIdentifier());
    static_assert(sizeof(record) == 48, "six 64-bit fields");

    uint64_t h[2] = {0, 0};
    SpookyHash::Hash128(record, sizeof(record), h[0], h[1]);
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
