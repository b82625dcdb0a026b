#include "PlatformDependent/Kernlib/Kernlib_ErrorState.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace
{
std::string Explain(const Kernlib_ErrorState& state, Kernlib_ErrorState_Verbosity verbosity, uint32_t* result = nullptr)
{
    char buffer[512];
    const uint32_t length = Kernlib_ErrorState_Explain(&state, buffer, sizeof(buffer), verbosity);
    if (result)
        *result = length;
    return buffer;
}

Kernlib_ErrorState MakeState(uint32_t code, uint8_t kind = 0, int64_t native = 0)
{
    Kernlib_ErrorState state = {};
    state.code = static_cast<Kernlib_ErrorCode>(code);
    state.nativeErrorKind = static_cast<Kernlib_NativeErrorKind>(kind);
    state.nativeErrorCode = native;
    return state;
}
} // namespace

TEST(Kernlib_ErrorState, ExplainTexts)
{
    struct Case
    {
        uint32_t code;
        uint8_t kind;
        int64_t native;
        Kernlib_ErrorState_Verbosity verbosity;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0, Kernlib_ErrorState_Verbosity_Simple, "Success (0x00000000)"},
        {0, 0, 0, Kernlib_ErrorState_Verbosity_Detailed, "Success (0x00000000)"},
        {0x01000003, 0, 0, Kernlib_ErrorState_Verbosity_Simple, "Invalid argument (0x01000003)"},
        {0x01000003, 0, 0, Kernlib_ErrorState_Verbosity_Detailed, "<stripped>: Invalid argument (0x01000003)"},
        {0x7F000000, 0, 0, Kernlib_ErrorState_Verbosity_Simple, " (0x7f000000)"},
        {0x03000002, 0, 0, Kernlib_ErrorState_Verbosity_Simple, "Thread can not join it self (0x03000002)"},
        {0xFFFFFFFF, 1, 10054, Kernlib_ErrorState_Verbosity_Simple,
         "Unexpected error (0xffffffff) (WinError:0x00002746)"},
        // The system's message joins only at the detailed level, and only for codes it knows.
        {0xFFFFFFFF, 1, 100000, Kernlib_ErrorState_Verbosity_Detailed,
         "<stripped>: Unexpected error (0xffffffff) (WinError:0x000186a0)"},
        // Native codes are ignored while no error is raised.
        {0, 1, ENOENT, Kernlib_ErrorState_Verbosity_Detailed, "Success (0x00000000)"},
    };
    for (const Case& c : cases)
    {
        uint32_t result = 0;
        EXPECT_EQ(c.text, Explain(MakeState(c.code, c.kind, c.native), c.verbosity, &result)) << std::hex << c.code;
        EXPECT_EQ(std::strlen(c.text) + 1, result) << std::hex << c.code;
    }
}

TEST(Kernlib_ErrorState, DetailedTextCarriesLocationAndSystemMessage)
{
    Kernlib_ErrorState state = MakeState(0x01000001, 1, ENOENT);
    state.sourceFile = "File.c";
    state.function = "Open";
    state.line = 12;
    const std::string expected = std::string("File.c(12):Open: Out of system resources (0x01000001) - ") +
                                 std::strerror(ENOENT) + " (WinError:0x00000002)";
    EXPECT_EQ(expected, Explain(state, Kernlib_ErrorState_Verbosity_Detailed));
}

TEST(Kernlib_ErrorState, SmallOrMissingBufferStillCountsEverything)
{
    const Kernlib_ErrorState state = MakeState(0x01000003);
    char buffer[10];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(30u, Kernlib_ErrorState_Explain(&state, buffer, sizeof(buffer), Kernlib_ErrorState_Verbosity_Simple));
    EXPECT_STREQ("Invalid a", buffer);
    char untouched[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(30u, Kernlib_ErrorState_Explain(&state, untouched, 0, Kernlib_ErrorState_Verbosity_Simple));
    EXPECT_EQ('a', untouched[0]);
    EXPECT_EQ(30u, Kernlib_ErrorState_Explain(&state, nullptr, 100, Kernlib_ErrorState_Verbosity_Simple));
}

TEST(Kernlib_ErrorState, FirstRaisedErrorWins)
{
    Kernlib_ErrorState state = {};
    EXPECT_FALSE(Kernlib_ErrorState_HasError(&state));
    Kernlib_ErrorState_Raise(&state, Kernlib_ErrorCode_InvalidArgument);
    Kernlib_ErrorState_Raise(&state, Kernlib_ErrorCode_OutOfMemory, Kernlib_NativeErrorKind_SystemError, 12);
    EXPECT_EQ(Kernlib_ErrorCode_InvalidArgument, state.code);
    EXPECT_EQ(0, state.nativeErrorCode);
    EXPECT_TRUE(Kernlib_ErrorState_HasError(&state));
}

TEST(Kernlib_ErrorStateDeathTest, FailedCheckReportsAndStops)
{
    EXPECT_DEATH(KERNLIB_ASSERT(1 + 1 == 3), "\\([0-9]+\\): Assertion failed \\(1 \\+ 1 == 3\\)");
    EXPECT_DEATH(KERNLIB_ASSERT_MSG(false, "why"), "Assertion failed \\(false\\) - why");
}

TEST(Kernlib_ErrorState, RecordAndVerbosityTakePlainNumbersAsInTheCInterface)
{
    Kernlib_ErrorState state = {};
    state.code = 0x01000003;
    state.nativeErrorKind = 1;
    state.nativeErrorCode = 10054;
    char buffer[128];
    const uint32_t length = Kernlib_ErrorState_Explain(&state, buffer, sizeof(buffer), 0);
    EXPECT_STREQ("Invalid argument (0x01000003) (WinError:0x00002746)", buffer);
    EXPECT_EQ(std::strlen(buffer) + 1, length);
    // Only 1 adds detail; any other value explains as 0 does.
    EXPECT_EQ(length, Kernlib_ErrorState_Explain(&state, buffer, sizeof(buffer), 2));
    EXPECT_STREQ("Invalid argument (0x01000003) (WinError:0x00002746)", buffer);
}
