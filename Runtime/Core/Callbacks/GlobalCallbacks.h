#pragma once
// The process-wide record of callback lists for engine events: modules register into a list
// from their start-up code, and the subsystem that raises the event invokes it. A subsystem
// that raises a new event adds its list here.

#include "Runtime/Core/Callbacks/CallbackArray.h"
#include "Runtime/Logging/LogAssert.h"

class GlobalCallbacks
{
public:
    // The one record; it comes into being on first use, so that static registration code may
    // reach it, and is never destroyed, so that late events at exit find it.
    static GlobalCallbacks& Get();

    GlobalCallbacks(const GlobalCallbacks&) = delete;
    GlobalCallbacks& operator=(const GlobalCallbacks&) = delete;

    // Every dispatched log entry: the record, its log type and whether it was logged on the
    // main thread. Entries are logged on any thread, so this list takes a lock.
    typedef CallbackArray3<const DebugStringToFileData&, LogType, bool> LogCallbacks;
    ThreadSafeCallbackArray<LogCallbacks> logCallback;

private:
    GlobalCallbacks() = default;
};
