#include "PlatformDependent/System/DynamicLibrary.h"
#include "PlatformDependent/System/SystemError.h"
#include "PlatformDependent/System/SystemThread.h"
#include "PlatformDependent/System/ThreadLocalStorage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

TEST(ThreadLocalStorage, EachThreadSeesItsOwnValue)
{
    const uint32_t slot = ThreadLocalStorageAllocate();
    ASSERT_NE(kInvalidThreadLocalSlot, slot);
    int mine = 0;
    int theirs = 0;
    EXPECT_EQ(nullptr, ThreadLocalStorageGet(slot));
    EXPECT_EQ(0, GetLastSystemError());
    ASSERT_TRUE(ThreadLocalStorageSet(slot, &mine));
    void* seenByOther = &mine;
    std::thread(
        [&]
        {
            seenByOther = ThreadLocalStorageGet(slot);
            ThreadLocalStorageSet(slot, &theirs);
        })
        .join();
    EXPECT_EQ(nullptr, seenByOther);
    EXPECT_EQ(&mine, ThreadLocalStorageGet(slot));
    EXPECT_TRUE(ThreadLocalStorageFree(slot));
    // A freed or never allocated slot is refused, not undefined.
    EXPECT_FALSE(ThreadLocalStorageSet(slot, &mine));
    EXPECT_EQ(nullptr, ThreadLocalStorageGet(slot));
    EXPECT_EQ(EINVAL, GetLastSystemError());
    EXPECT_FALSE(ThreadLocalStorageFree(12345678));
}

namespace
{
uint32_t ReturnArgument(void* argument)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

uint32_t ReportIdAndName(void* argument)
{
    SystemThreadId* id = static_cast<SystemThreadId*>(argument);
    *id = GetCurrentSystemThreadId();
    return 0;
}
} // namespace

TEST(SystemThread, CreateKnowsTheIdAndJoinReturnsTheExitCode)
{
    SystemThreadHandle handle;
    SystemThreadId idSeenInside = 0;
    ASSERT_TRUE(SystemThreadCreate(&handle, &ReportIdAndName, &idSeenInside, 0));
    const SystemThreadId idAtCreation = handle.id;
    EXPECT_NE(0u, idAtCreation);
    ASSERT_TRUE(SystemThreadJoin(&handle));
    EXPECT_EQ(idAtCreation, idSeenInside);
    EXPECT_FALSE(handle.valid);
    EXPECT_FALSE(SystemThreadJoin(&handle));

    uint32_t exitCode = 0;
    ASSERT_TRUE(SystemThreadCreate(&handle, &ReturnArgument, reinterpret_cast<void*>(uintptr_t(77)), 256 * 1024));
    ASSERT_TRUE(SystemThreadJoin(&handle, &exitCode));
    EXPECT_EQ(77u, exitCode);
}

TEST(SystemThread, NamesAreCutToWholeCharacters)
{
    std::string seen;
    std::thread(
        [&]
        {
            // 14 ASCII bytes and a two-byte character: the kernel keeps 15 bytes, so the whole
            // character goes.
            SystemThreadSetName(nullptr, "abcdefghijklmn\xC3\xA9xyz");
            char name[32] = "";
            pthread_getname_np(pthread_self(), name, sizeof(name));
            seen = name;
        })
        .join();
    EXPECT_EQ("abcdefghijklmn", seen);
}

TEST(SystemThread, PriorityReadsBackAndAffinityBinds)
{
    int32_t lowered = kSystemThreadPriorityError;
    bool bound = false;
    std::thread(
        [&]
        {
            // Lowering is always allowed.
            SystemThreadSetPriority(nullptr, kSystemThreadPriorityLowest);
            lowered = SystemThreadGetPriority(nullptr);
            bound = SystemThreadSetAffinity(nullptr, 0);
        })
        .join();
    EXPECT_EQ(kSystemThreadPriorityLowest, lowered);
    EXPECT_TRUE(bound);
    EXPECT_FALSE(SystemThreadSetPriority(nullptr, 7));
    EXPECT_GE(GetSystemProcessorCount(), 1u);
}

TEST(DynamicLibrary, OpenFindSymbolAndClose)
{
    DynamicLibraryHandle library = DynamicLibraryOpen("libm.so.6");
    ASSERT_NE(nullptr, library);
    using CosFunction = double (*)(double);
    CosFunction cosine = reinterpret_cast<CosFunction>(DynamicLibrarySymbol(library, "cos"));
    ASSERT_NE(nullptr, cosine);
    EXPECT_DOUBLE_EQ(1.0, cosine(0.0));
    EXPECT_EQ(nullptr, DynamicLibrarySymbol(library, "NoSuchSymbolAnywhere"));
    EXPECT_NE(nullptr, std::strstr(DynamicLibraryLastErrorText(), "NoSuchSymbolAnywhere"));
    EXPECT_TRUE(DynamicLibraryClose(library));

    EXPECT_EQ(nullptr, DynamicLibraryOpen("libDoesNotExist.so"));
    EXPECT_EQ(nullptr, DynamicLibraryOpenIfLoaded("libDoesNotExist.so"));
    DynamicLibraryHandle libc = DynamicLibraryOpenIfLoaded("libc.so.6");
    EXPECT_NE(nullptr, libc);
    EXPECT_TRUE(DynamicLibraryClose(libc));
    EXPECT_STREQ(".so", kDynamicLibraryExtension);
}

TEST(SystemError, TextsOfCodes)
{
    char buffer[128];
    EXPECT_STREQ(std::strerror(ENOENT), GetSystemErrorText(ENOENT, buffer, sizeof(buffer)));
    char tiny[4];
    GetSystemErrorText(ENOENT, tiny, sizeof(tiny));
    EXPECT_EQ(3u, std::strlen(tiny));
    SetLastSystemError(EAGAIN);
    EXPECT_EQ(EAGAIN, GetLastSystemError());
    EXPECT_TRUE(SystemErrorHasText(ENOENT));
    EXPECT_FALSE(SystemErrorHasText(100000));
}
