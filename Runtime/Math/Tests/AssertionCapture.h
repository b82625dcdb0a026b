#pragma once
// Records the entries that the central log dispatches while a test step runs, so that a test
// can check which assertion messages were reported. Console lines are held back meanwhile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Logging/LogAssert.h"

class AssertionCapture
{
public:
    AssertionCapture()
    {
        Messages().clear();
        m_PreviousHandler = GetLogEntryHandler();
        SetLogEntryHandler(&SuppressConsoleLine);
        SetLogEntryHook(&Record);
    }
    ~AssertionCapture() { Finish(); }

    // Stops recording; the messages stay readable.
    void Finish()
    {
        if (m_Finished)
            return;
        SetLogEntryHook(nullptr);
        SetLogEntryHandler(m_PreviousHandler);
        m_Finished = true;
    }

    const std::vector<std::string>& Entries() const { return Messages(); }
    int Count(const std::string& message) const
    {
        int n = 0;
        for (const std::string& m : Messages())
            n += (m == message) ? 1 : 0;
        return n;
    }
    bool Contains(const std::string& message) const { return Count(message) > 0; }
    bool Empty() const { return Messages().empty(); }

private:
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> s_Messages;
        return s_Messages;
    }
    static void Record(const DebugStringToFileData& data) { Messages().push_back(data.message ? data.message : ""); }
    static bool SuppressConsoleLine(LogType, const char*, va_list) { return false; }

    LogEntryHandler m_PreviousHandler = nullptr;
    bool m_Finished = false;
};
