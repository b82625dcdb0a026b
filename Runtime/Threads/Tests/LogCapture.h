#pragma once
// Test support: collects the messages of log entries made while an instance lives.

#include "Runtime/Logging/LogAssert.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture
{
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Messages().clear();
        SetLogEntryHook(&Hook);
    }
    ~LogCapture() { SetLogEntryHook(nullptr); }

    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<std::string> messages;
        messages.swap(Messages());
        return messages;
    }

    bool Contains(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        for (const std::string& message : Messages())
        {
            if (message.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex s_Mutex;
        return s_Mutex;
    }
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> s_Messages;
        return s_Messages;
    }
    static void Hook(const DebugStringToFileData& data)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Messages().push_back(data.message);
    }
};
