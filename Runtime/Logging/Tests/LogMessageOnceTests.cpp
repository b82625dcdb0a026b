#include "Runtime/Logging/LogMessageOnce.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
struct RecordedEntry
{
    std::string message;
    std::string file;
    int line;
    int column;
    uint32_t mode;
    int instanceID;
    int identifier;
    void* context;
    bool invokeLogCallbacks;
};

// Every log entry while it lives; entries are kept off the console.
class EntryRecorder
{
public:
    EntryRecorder()
    {
        s_Current = this;
        SetLogEntryHook(&Record);
    }
    ~EntryRecorder()
    {
        SetLogEntryHook(nullptr);
        s_Current = nullptr;
    }
    EntryRecorder(const EntryRecorder&) = delete;
    EntryRecorder& operator=(const EntryRecorder&) = delete;

    std::vector<RecordedEntry> entries;

private:
    static void Record(const DebugStringToFileData& d)
    {
        if (s_Current != nullptr)
            s_Current->entries.push_back({d.message ? d.message : "", d.file ? d.file : "", d.line, d.column, d.mode,
                                          d.instanceID, d.identifier, d.context, d.invokeLogCallbacks});
    }
    static inline EntryRecorder* s_Current = nullptr;
};

constexpr uint32_t kLog = kLogMessageLog;
constexpr uint32_t kWarning = kLogMessageWarning;

TEST(LogMessageOnce, EachMessageModeAndObjectIsLoggedOnceUntilTheSetIsCleared)
{
    ClearLogMessageOnceSet();
    EntryRecorder log;
    struct Call
    {
        const char* message;
        uint32_t mode;
        int instanceID;
        bool logged;
    };
    const Call calls[] = {
        {"texture too large", kLog, 5, true},
        {"texture too large", kLog, 5, false},    // the same three again
        {"texture too large", kLog, 6, true},     // another object
        {"texture too large", kWarning, 5, true}, // another mode
        {"texture too large!", kLog, 5, true},    // one more character
        {"texture too larg", kLog, 5, true},      // one fewer
        {"", kLog, 0, true},                      // empty text, no object
        {"", kLog, 0, false},
        {"texture too large!", kLog, 5, false},
    };
    size_t expected = 0;
    for (const Call& call : calls)
    {
        LogMessageOnce(core::string(call.message), call.mode, call.instanceID);
        expected += call.logged ? 1 : 0;
        ASSERT_EQ(expected, log.entries.size()) << call.message << " mode " << call.mode << " id " << call.instanceID;
        if (call.logged)
        {
            const RecordedEntry& entry = log.entries.back();
            EXPECT_EQ(call.message, entry.message);
            EXPECT_EQ(call.mode, entry.mode);
            EXPECT_EQ(call.instanceID, entry.instanceID);
            EXPECT_EQ("", entry.file);
            EXPECT_EQ(0, entry.line);
            EXPECT_EQ(-1, entry.column);
            EXPECT_EQ(0, entry.identifier);
            EXPECT_EQ(nullptr, entry.context);
            EXPECT_TRUE(entry.invokeLogCallbacks);
        }
    }

    ClearLogMessageOnceSet();
    LogMessageOnce(core::string("texture too large"), kLog, 5);
    LogMessageOnce(core::string("texture too large"), kLog, 5);
    EXPECT_EQ(expected + 1, log.entries.size());
    ClearLogMessageOnceSet();
    LogOnceSetClear();
}

// The set keeps its own copy: a key made from borrowed text still matches after the text changed.
TEST(LogMessageOnce, TheSetKeepsACopyOfBorrowedText)
{
    ClearLogMessageOnceSet();
    EntryRecorder log;
    char text[] = "borrowed";
    LogMessageOnce(core::string::create_from_external(text, 8), kLog, 1);
    text[0] = 'B';
    LogMessageOnce(core::string("borrowed"), kLog, 1);
    LogMessageOnce(core::string("Borrowed"), kLog, 1);
    ASSERT_EQ(2u, log.entries.size());
    EXPECT_EQ("Borrowed", log.entries[1].message);
    ClearLogMessageOnceSet();
}

// Outside the runtime's lifetime there is no seen-set to consult: every call logs. The
// shut-down steps run in a child process so that this program's runtime stays up.
TEST(LogMessageOnceDeathTest, WithoutTheRuntimeEveryCallLogs)
{
    EXPECT_EXIT(
        {
            RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
            size_t logged = 0;
            {
                EntryRecorder log;
                for (int i = 0; i < 3; ++i)
                    LogMessageOnce(core::string("before the runtime"), kLog, 5);
                logged = log.entries.size();
            }
            std::_Exit(static_cast<int>(logged));
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(DebugStringToFileWithMessage, PassesEverythingThroughAndLogsAnEmptyText)
{
    EntryRecorder log;
    int context = 0;
    DebugStringToFileWithMessage(core::string(), "Assets/Scene.cs", 12, 4, kWarning, 7, 99, &context);
    ASSERT_EQ(1u, log.entries.size());
    const RecordedEntry& entry = log.entries[0];
    EXPECT_EQ("", entry.message);
    EXPECT_EQ("Assets/Scene.cs", entry.file);
    EXPECT_EQ(12, entry.line);
    EXPECT_EQ(4, entry.column);
    EXPECT_EQ(kWarning, entry.mode);
    EXPECT_EQ(7, entry.instanceID);
    EXPECT_EQ(99, entry.identifier);
    EXPECT_EQ(&context, entry.context);
    EXPECT_TRUE(entry.invokeLogCallbacks);
}

TEST(GetReservedHeapSize, IsTheManagersTotalReservedMemory)
{
    const uint64_t reserved = GetReservedHeapSize();
    EXPECT_GT(reserved, 0u);
    EXPECT_EQ(reserved, GetMemoryManager().GetTotalReservedMemory());
}
} // namespace
