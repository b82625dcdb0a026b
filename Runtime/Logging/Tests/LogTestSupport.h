#pragma once
// Test support: captures console lines through the log entry handler and puts the log's
// process-wide settings back after each test.

#include "Runtime/Logging/LogAssert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace logtest
{
struct ConsoleLine
{
    LogType type;
    std::string format;
    std::string text;
};

// Lines seen by the capturing handler, in order, from every thread.
class ConsoleCapture
{
public:
    static ConsoleCapture& Get()
    {
        static ConsoleCapture capture;
        return capture;
    }

    // Captures and swallows every console line (nothing reaches the log stream).
    static bool CaptureAndSuppress(LogType type, const char* format, va_list args)
    {
        Get().Add(type, format, args);
        return false;
    }

    // Captures and lets the line through to the log stream.
    static bool CaptureAndPass(LogType type, const char* format, va_list args)
    {
        Get().Add(type, format, args);
        return true;
    }

    std::vector<ConsoleLine> Lines()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }

    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const ConsoleLine& line : Lines())
            texts.push_back(line.text);
        return texts;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.clear();
    }

private:
    void Add(LogType type, const char* format, va_list args)
    {
        va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0)
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.push_back({type, format, text});
    }

    std::mutex m_Mutex;
    std::vector<ConsoleLine> m_Lines;
};

inline void RestoreDefaultLogSettings()
{
    SetLogEntryHandler(nullptr);
    SetLogEntryHook(nullptr);
    SetConsoleLogEntryHook(nullptr);
    SetRemoveErrorWithIdentifierHook(nullptr);
    SetShowConsoleRowHook(nullptr);
    SetStackTraceLogTypeOverrideForAll(kStackTraceLogNoOverride);
    const StackTraceLogType defaults[kLogTypeCount] = {kStackTraceLogScriptOnly, kStackTraceLogScriptOnly,
                                                       kStackTraceLogScriptOnly, kStackTraceLogNone,
                                                       kStackTraceLogScriptOnly, kStackTraceLogScriptOnly};
    for (int type = 0; type < kLogTypeCount; ++type)
        SetStackTraceLogType(static_cast<LogType>(type), defaults[type]);
    CleanupLogging();
}

// Every test starts with the default settings and a capturing handler that swallows lines.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RestoreDefaultLogSettings();
        ConsoleCapture::Get().Clear();
        SetLogEntryHandler(ConsoleCapture::CaptureAndSuppress);
    }

    void TearDown() override
    {
        RestoreDefaultLogSettings();
        ConsoleCapture::Get().Clear();
    }
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::string content;
    if (std::FILE* file = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        size_t read;
        while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            content.append(buffer, read);
        std::fclose(file);
    }
    return content;
}

inline std::string ReadWholeStream(std::FILE* stream)
{
    std::fflush(stream);
    std::rewind(stream);
    std::string content;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof(buffer), stream)) > 0)
        content.append(buffer, read);
    return content;
}
} // namespace logtest
