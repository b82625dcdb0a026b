#pragma once
// Test support: an allocator over one fixed arena, and a capture of log entries.

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Logging/LogAssert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace alloctest
{
// Cuts blocks from one arena in order and never reuses them, so that "full" is easy to reach.
// Every block carries an AllocationHeader, like the heap allocators' blocks. A pointer from
// elsewhere handed to Reallocate or Deallocate is a test failure.
class ArenaAllocator : public BaseAllocator
{
public:
    ArenaAllocator(const char* name, size_t capacity)
        : BaseAllocator(name, false), m_Arena(static_cast<char*>(LowLevelAllocator::Malloc(capacity, 64))),
          m_Capacity(capacity)
    {
    }
    ~ArenaAllocator() override { LowLevelAllocator::Free(m_Arena); }

    void* Allocate(size_t size, int align) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const size_t raw = (m_Used + 15) & ~size_t(15);
        const size_t need = size + static_cast<size_t>(align) + 15;
        if (size > m_Capacity || raw + need > m_Capacity)
            return nullptr;
        m_Used = raw + need;
        AllocationHeader* header = AllocationHeader::Init(m_Arena + raw, size, static_cast<size_t>(align));
        RegisterAllocationData(size, AllocationHeader::kHeaderSize + header->GetPaddingCount());
        return header->GetUserPtr();
    }

    void* Reallocate(void* p, size_t size, int align) override
    {
        if (p != nullptr && !Contains(p))
            ADD_FAILURE() << GetName() << ": Reallocate of a foreign pointer";
        if (p == nullptr)
            return Allocate(size, align);
        if (size == 0)
        {
            Deallocate(p);
            return nullptr;
        }
        void* moved = Allocate(size, align);
        if (moved == nullptr)
            return nullptr;
        const size_t old = GetPtrSize(p);
        std::memcpy(moved, p, old < size ? old : size);
        Deallocate(p);
        return moved;
    }

    void Deallocate(void* p) override
    {
        if (p == nullptr)
            return;
        if (!Contains(p))
        {
            ADD_FAILURE() << GetName() << ": Deallocate of a foreign pointer";
            return;
        }
        AllocationHeader* header = AllocationHeader::GetHeader(p);
        RegisterDeallocationData(header->GetRequestedSize(), AllocationHeader::kHeaderSize + header->GetPaddingCount());
        m_Frees.fetch_add(1);
    }

    bool Contains(const void* p) const override
    {
        return p != nullptr && static_cast<const char*>(p) >= m_Arena &&
               static_cast<const char*>(p) < m_Arena + m_Capacity;
    }
    size_t GetPtrSize(const void* p) const override { return AllocationHeader::GetHeader(p)->GetRequestedSize(); }
    AllocationRootWithSalt* GetOwnerSlot(const void* p) const override
    {
        return AllocationHeader::GetHeader(p)->GetOwnerSlot();
    }
    size_t GetRequestedPtrSize(const void* p) const override { return GetPtrSize(p); }

    int Frees() const { return m_Frees.load(); }
    // The statistics counters as the base keeps them.
    size_t Allocated() const { return GetAllocatedMemorySize(); }
    int32_t Count() const { return GetNumberOfAllocations(); }

private:
    std::mutex m_Mutex;
    char* m_Arena;
    size_t m_Capacity;
    size_t m_Used = 0;
    std::atomic<int> m_Frees{0};
};

// For death tests: the log's console goes to standard output, which a death test does not
// read; this hook repeats each entry on standard error.
inline void EchoLogToStderr(const DebugStringToFileData& data)
{
    std::fprintf(stderr, "%s\n", data.message ? data.message : "");
}

#define EXPECT_DEATH_LOGGED(statement, regex)                                                                          \
    EXPECT_DEATH(                                                                                                      \
        {                                                                                                              \
            SetLogEntryHook(&alloctest::EchoLogToStderr);                                                              \
            statement;                                                                                                 \
        },                                                                                                             \
        regex)

// Collects every log entry (message and mode) while alive and keeps them off the console.
class LogCapture
{
public:
    LogCapture()
    {
        Instance() = this;
        SetLogEntryHook(&Hook);
        SetLogEntryHandler(&Suppress);
    }
    ~LogCapture()
    {
        SetLogEntryHandler(nullptr);
        SetLogEntryHook(nullptr);
        Instance() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Messages;
    }

    // Entries whose message contains text.
    int Count(const char* text)
    {
        int count = 0;
        for (const std::string& message : Messages())
            count += message.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    int CountMode(uint32_t modeBits)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        int count = 0;
        for (uint32_t mode : m_Modes)
            count += (mode & modeBits) != 0 ? 1 : 0;
        return count;
    }

private:
    static LogCapture*& Instance()
    {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void Hook(const DebugStringToFileData& data)
    {
        if (LogCapture* capture = Instance())
        {
            std::lock_guard<std::mutex> lock(capture->m_Mutex);
            capture->m_Messages.emplace_back(data.message ? data.message : "");
            capture->m_Modes.push_back(data.mode);
        }
    }
    static bool Suppress(LogType, const char*, va_list) { return false; }

    std::mutex m_Mutex;
    std::vector<std::string> m_Messages;
    std::vector<uint32_t> m_Modes;
};
} // namespace alloctest
