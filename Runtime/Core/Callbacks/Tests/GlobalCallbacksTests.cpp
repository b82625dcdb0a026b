#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> gCalls{0};
std::atomic<bool> gUnregistered{false};
std::atomic<int> gCallsAfterUnregister{0};

void CountEntry(const DebugStringToFileData& data, LogType type, bool)
{
    if (data.line == 1234 && type == kLogTypeLog)
        ++gCalls;
}

void CheckNotUnregistered(void*, const DebugStringToFileData&, LogType, bool)
{
    if (gUnregistered.load())
        ++gCallsAfterUnregister;
}
} // namespace

TEST(GlobalCallbacks, IsOneRecord)
{
    EXPECT_EQ(&GlobalCallbacks::Get(), &GlobalCallbacks::Get());
}

TEST(GlobalCallbacks, LogCallbacksReceiveTheEntry)
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    gCalls = 0;
    callbacks.logCallback.Register(&CountEntry);
    DebugStringToFileData data;
    data.line = 1234;
    callbacks.logCallback.Invoke(data, kLogTypeLog, true);
    callbacks.logCallback.Unregister(&CountEntry);
    callbacks.logCallback.Invoke(data, kLogTypeLog, true);
    EXPECT_EQ(gCalls.load(), 1);
}

// Entries are logged on many threads while the main thread changes the list: no callback runs
// after Unregister has returned.
TEST(GlobalCallbacks, LogCallbacksAreSafeAcrossThreads)
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    static int kUserData = 0;
    gUnregistered = false;
    gCallsAfterUnregister = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
    {
        loggers.emplace_back(
            [&]
            {
                DebugStringToFileData data;
                while (!stop.load())
                    callbacks.logCallback.Invoke(data, kLogTypeLog, false);
            });
    }
    for (int round = 0; round < 2000; ++round)
    {
        callbacks.logCallback.Register(&CountEntry);
        callbacks.logCallback.Unregister(&CountEntry);
    }
    callbacks.logCallback.Register(&CheckNotUnregistered, &kUserData);
    callbacks.logCallback.Unregister(&CheckNotUnregistered, &kUserData);
    gUnregistered = true;
    stop = true;
    for (std::thread& t : loggers)
        t.join();
    EXPECT_EQ(gCallsAfterUnregister.load(), 0);
    EXPECT_EQ(callbacks.logCallback.GetNumRegistered(), 0u);
}
