#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string g_Steps;

void Initialize(void* userData)
{
    g_Steps += "+";
    g_Steps += static_cast<const char*>(userData);
}

void Cleanup(void* userData)
{
    g_Steps += "-";
    g_Steps += static_cast<const char*>(userData);
}

// Registered from static initialisers, as engine code does, in an order unlike their order
// values.
RegisterRuntimeInitializeAndCleanup g_Late(Initialize, Cleanup, 5, const_cast<char*>("L"));
RegisterRuntimeInitializeAndCleanup g_First(Initialize, Cleanup, -1, const_cast<char*>("A"));
RegisterRuntimeInitializeAndCleanup g_MiddleOne(Initialize, nullptr, 0, const_cast<char*>("M1"));
RegisterRuntimeInitializeAndCleanup g_MiddleTwo(nullptr, Cleanup, 0, const_cast<char*>("M2"));

TEST(RuntimeInitializeAndCleanup, RunsStartUpByOrderAndShutdownInReverse)
{
    const bool wasInitialized = RegisterRuntimeInitializeAndCleanup::IsInitialized();
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    g_Steps.clear();

    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    EXPECT_TRUE(RegisterRuntimeInitializeAndCleanup::IsInitialized());
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    EXPECT_EQ("+A+M1+L", g_Steps);

    g_Steps.clear();
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    EXPECT_FALSE(RegisterRuntimeInitializeAndCleanup::IsInitialized());
    EXPECT_EQ("-L-M2-A", g_Steps);

    if (wasInitialized)
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
}
} // namespace
