#include "Runtime/Logging/LogMessageOnce.h"

#include <cstring>
#include <set>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
struct LogOnceKey
{
    core::string message;
    uint32_t mode;
    int32_t instanceID;
};

// Byte-wise on unsigned bytes; a prefix sorts first.
bool StringLess(const core::string& a, const core::string& b)
{
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    const int order = common != 0 ? std::memcmp(a.data(), b.data(), common) : 0;
    return order != 0 ? order < 0 : a.size() < b.size();
}

struct LogOnceKeyLess
{
    bool operator()(const LogOnceKey& a, const LogOnceKey& b) const
    {
        if (a.instanceID != b.instanceID)
            return a.instanceID < b.instanceID;
        if (a.mode != b.mode)
            return static_cast<int32_t>(a.mode) < static_cast<int32_t>(b.mode);
        return StringLess(a.message, b.message);
    }
};

// Messages are logged from any thread, so the set is guarded although the log itself needs no
// lock of ours.
struct LogOnceSeenSet
{
    Mutex lock;
    std::set<LogOnceKey, LogOnceKeyLess, stl_allocator<LogOnceKey, kMemUtilityId>> keys;
};

// Created by the runtime's initialisation steps and destroyed by its clean-up.
RuntimeStatic<LogOnceSeenSet> s_LogMessages(kMemUtility, "Log System", "LogMessages", 0);

void LogEntry(const char* message, const char* file, int line, int column, uint32_t mode, int instanceID,
              int identifier, void* context)
{
    DebugStringToFileData data;
    data.message = message;
    data.file = file;
    data.line = line;
    data.column = column;
    data.mode = mode;
    data.instanceID = instanceID;
    data.identifier = identifier;
    data.context = context;
    data.invokeLogCallbacks = true;
    DebugStringToFile(data);
}
} // namespace

void LogMessageOnce(const core::string& message, uint32_t mode, int instanceID)
{
    if (LogOnceSeenSet* seen = s_LogMessages.GetIfExists())
    {
        // The set keeps a copy of its own, also of borrowed text.
        LogOnceKey key{core::string(message.data(), message.size(), message.get_memory_label()), mode, instanceID};
        Mutex::AutoLock lock(seen->lock);
        if (!seen->keys.insert(std::move(key)).second)
            return;
    }
    LogEntry(message.c_str(), "", 0, -1, mode, instanceID, 0, nullptr);
}

void LogMessageOnce(const core::string& message, LogMessageFlags mode, int instanceID)
{
    LogMessageOnce(message, static_cast<uint32_t>(mode), instanceID);
}

void ClearLogMessageOnceSet()
{
    if (LogOnceSeenSet* seen = s_LogMessages.GetIfExists())
    {
        Mutex::AutoLock lock(seen->lock);
        seen->keys.clear();
    }
}

void DebugStringToFileWithMessage(const core::string& message, const char* file, int line, int column, uint32_t mode,
                                  int instanceID, int identifier, void* context)
{
    LogEntry(message.c_str(), file, line, column, mode, instanceID, identifier, context);
}

uint64_t GetReservedHeapSize()
{
    return GetMemoryManager().GetTotalReservedMemory();
}
