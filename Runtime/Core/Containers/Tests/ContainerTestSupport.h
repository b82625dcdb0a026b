#pragma once
// Test support of the container tests: a recorder of the messages that reach the log, so that
// tests can check which assertions and errors a container reported, and readable strings in
// test failure output.

#include <ostream>
#include <string>
#include <vector>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Logging/LogAssert.h"

namespace core
{
inline void PrintTo(const string& s, std::ostream* os)
{
    *os << '"' << std::string(s.data(), s.size()) << '"';
}
} // namespace core

namespace containertest
{
// Records every log entry while it lives.
class LoggedMessages
{
public:
    struct Entry
    {
        std::string message;
        uint32_t mode;
        std::string file;
    };

    LoggedMessages()
    {
        s_Current = this;
        SetLogEntryHook(&Record);
    }
    ~LoggedMessages()
    {
        SetLogEntryHook(nullptr);
        s_Current = nullptr;
    }
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    const std::vector<Entry>& Entries() const { return m_Entries; }
    size_t Count() const { return m_Entries.size(); }
    bool Contains(const std::string& text) const
    {
        for (const Entry& e : m_Entries)
        {
            if (e.message.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    void Clear() { m_Entries.clear(); }

private:
    static void Record(const DebugStringToFileData& data)
    {
        if (s_Current != nullptr)
            s_Current->m_Entries.push_back(
                {data.message != nullptr ? data.message : "", data.mode, data.file != nullptr ? data.file : ""});
    }

    static inline LoggedMessages* s_Current = nullptr;
    std::vector<Entry> m_Entries;
};
} // namespace containertest
