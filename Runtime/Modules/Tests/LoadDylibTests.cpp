#include "Runtime/Modules/LoadDylib.h"

#include "PlatformDependent/System/DynamicLibrary.h"
#include "Runtime/Logging/LogAssert.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
// Collects the messages of log entries made while an instance lives.
class LogCapture
{
public:
    LogCapture()
    {
        Messages().clear();
        SetLogEntryHook(&Hook);
    }
    ~LogCapture() { SetLogEntryHook(nullptr); }
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> s_Messages;
        return s_Messages;
    }

private:
    static void Hook(const DebugStringToFileData& data) { Messages().push_back(data.message); }
};

// A library of the system that this process has not loaded yet, so that loading and
// unloading it can be observed.
const char* FindUnloadedLibrary()
{
    const char* const candidates[] = {"libz.so.1", "liblz4.so.1", "liblzma.so.5"};
    for (const char* name : candidates)
    {
        DynamicLibraryHandle loaded = DynamicLibraryOpenIfLoaded(name);
        if (loaded == nullptr)
            return name;
        DynamicLibraryClose(loaded);
    }
    return nullptr;
}
} // namespace

TEST(LoadDylib, SameNameGivesSameHandleAndUnloadFreesIt)
{
    const char* name = FindUnloadedLibrary();
    if (name == nullptr)
        GTEST_SKIP() << "every candidate library is loaded already";
    void* first = LoadDynamicLibrary(name);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, LoadDynamicLibrary(name));
    EXPECT_EQ(first, GetLoadedDynamicLibrary(name));
    // The table took one reference only: one unload frees the library.
    UnloadDynamicLibrary(first);
    EXPECT_EQ(nullptr, DynamicLibraryOpenIfLoaded(name));
    EXPECT_EQ(nullptr, GetLoadedDynamicLibrary(name));
}

TEST(LoadDylib, LoadedByOthersIsFoundWithoutLoading)
{
    void* libc = GetLoadedDynamicLibrary("libc.so.6");
    ASSERT_NE(nullptr, libc);
    EXPECT_NE(nullptr, LoadDynamicLibrarySymbol(libc, "strlen"));
    // Unloading through the table gives back only the table's own reference.
    UnloadDynamicLibrary(libc);
    EXPECT_NE(nullptr, GetLoadedDynamicLibrary("libc.so.6"));
    EXPECT_EQ(nullptr, LoadDynamicLibrary("libNoSuchLibraryAnywhere.so"));
}

TEST(LoadDylib, MissingSymbolsAreLoggedUnlessOptional)
{
    void* libm = LoadDynamicLibrary("libm.so.6");
    ASSERT_NE(nullptr, libm);
    LogCapture log;
    EXPECT_EQ(nullptr, LoadDynamicLibrarySymbol(libm, "NoSuchSymbolAnywhere", true));
    EXPECT_TRUE(LogCapture::Messages().empty());
    EXPECT_EQ(nullptr, LoadDynamicLibrarySymbol(nullptr, "cos"));
    EXPECT_TRUE(LogCapture::Messages().empty());
    EXPECT_EQ(nullptr, LoadDynamicLibrarySymbol(libm, "NoSuchSymbolAnywhere"));
    ASSERT_EQ(1u, LogCapture::Messages().size());
    EXPECT_EQ(0u, LogCapture::Messages()[0].find("Could not load symbol NoSuchSymbolAnywhere : "));
    EXPECT_NE(nullptr, LoadDynamicLibrarySymbol(libm, "cos"));
}

TEST(LoadDylib, UnknownHandlesAreIgnored)
{
    int notALibrary = 0;
    UnloadDynamicLibrary(&notALibrary);
    UnloadDynamicLibrary(nullptr);
    EXPECT_EQ(core::string("Plugin.so"), GetDynamicLibraryFileName(core::string("Plugin")));
}
