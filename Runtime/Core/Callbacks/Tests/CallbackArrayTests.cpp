#include "Runtime/Core/Callbacks/CallbackArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
// What the callbacks of a test did, in order.
std::vector<std::string> gCalls;

CallbackArray1<int>* gArray = nullptr;

void First(int v)
{
    gCalls.push_back("first " + std::to_string(v));
}
void Second(int v)
{
    gCalls.push_back("second " + std::to_string(v));
}
void Third(int v)
{
    gCalls.push_back("third " + std::to_string(v));
}
void WithUserData(void* userData, int v)
{
    gCalls.push_back(std::string(static_cast<const char*>(userData)) + " " + std::to_string(v));
}
void UnregistersItself(int v)
{
    gCalls.push_back("self " + std::to_string(v));
    gArray->Unregister(&UnregistersItself);
}
void UnregistersSecond(int v)
{
    gCalls.push_back("remover " + std::to_string(v));
    gArray->Unregister(&Second);
}
void RegistersThird(int v)
{
    gCalls.push_back("adder " + std::to_string(v));
    gArray->Unregister(&RegistersThird);
    gArray->Register(&Third);
}
void InvokesAgain(int v)
{
    gCalls.push_back("outer " + std::to_string(v));
    if (v == 1)
    {
        gArray->Unregister(&InvokesAgain);
        gArray->Invoke(2);
    }
}

bool ReturnsFalse()
{
    return false;
}
bool ReturnsTrue()
{
    return true;
}
bool ReturnsUserData(void* userData)
{
    return userData != nullptr;
}

class CallbackArrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gCalls.clear();
        gArray = &m_Array;
    }
    void TearDown() override { gArray = nullptr; }

    CallbackArray1<int> m_Array;
};
} // namespace

TEST_F(CallbackArrayTest, InvokesInRegistrationOrderWithUserDataFirst)
{
    static char kName[] = "user data";
    m_Array.Register(&First);
    m_Array.Register(&WithUserData, kName);
    m_Array.Register(&First); // twice: called twice
    EXPECT_EQ(m_Array.GetNumRegistered(), 3u);
    m_Array.Invoke(7);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"first 7", "user data 7", "first 7"}));
    EXPECT_TRUE(m_Array.IsRegistered(&WithUserData, kName));
    EXPECT_FALSE(m_Array.IsRegistered(&WithUserData, nullptr));
}

TEST_F(CallbackArrayTest, UnregistrationDuringInvokeIsPackedAfterwards)
{
    struct Case
    {
        std::vector<CallbackArray1<int>::FunctionType> registered;
        std::vector<std::string> firstPass;
        std::vector<std::string> secondPass;
    };
    const Case cases[] = {
        // A callback that removes itself is not called again; the ones after it still run.
        {{&First, &UnregistersItself, &Second}, {"first 1", "self 1", "second 1"}, {"first 2", "second 2"}},
        // A callback that removes a later one stops it in the same pass.
        {{&UnregistersSecond, &First, &Second}, {"remover 1", "first 1"}, {"remover 2", "first 2"}},
        // A callback registered during the invoke runs later in the same pass.
        {{&RegistersThird, &First}, {"adder 1", "first 1", "third 1"}, {"first 2", "third 2"}},
    };
    for (const Case& c : cases)
    {
        CallbackArray1<int> array;
        gArray = &array;
        for (CallbackArray1<int>::FunctionType f : c.registered)
            array.Register(f);
        gCalls.clear();
        array.Invoke(1);
        EXPECT_EQ(gCalls, c.firstPass);
        EXPECT_EQ(array.GetNumRegistered(), c.secondPass.size());
        gCalls.clear();
        array.Invoke(2);
        EXPECT_EQ(gCalls, c.secondPass);
        if (c.registered[0] == &UnregistersSecond)
        {
            // Unregistering the remover outside an invoke packs the list at once.
            array.Unregister(&UnregistersSecond);
            EXPECT_EQ(array.GetNumRegistered(), 1u);
        }
    }
    gArray = &m_Array;
}

TEST_F(CallbackArrayTest, NestedInvokeLeavesPackingToTheOuterOne)
{
    m_Array.Register(&InvokesAgain);
    m_Array.Register(&First);
    m_Array.Invoke(1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"outer 1", "first 2", "first 1"}));
    EXPECT_EQ(m_Array.GetNumRegistered(), 1u);
}

TEST_F(CallbackArrayTest, SameFunctionWithDifferentUserDataUnregistersOneAtATime)
{
    static char kA[] = "a";
    static char kB[] = "b";
    m_Array.Register(&WithUserData, kA);
    m_Array.Register(&WithUserData, kB);
    m_Array.Unregister(&WithUserData, kA);
    m_Array.Invoke(1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"b 1"}));
    m_Array.Unregister(&WithUserData, kB);
    EXPECT_EQ(m_Array.GetNumRegistered(), 0u);
}

TEST_F(CallbackArrayTest, FullListAndUnknownCallbackAreReported)
{
    LoggedMessages log;
    for (int i = 0; i < kMaxCallback; ++i)
        m_Array.Register(&First);
    EXPECT_EQ(log.Count(), 0u);
    m_Array.Register(&Second);
    EXPECT_EQ(m_Array.GetNumRegistered(), 128u);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Entries()[0].message, "Callback registration failed. Increase kMaxCallback.");
    EXPECT_EQ(log.Entries()[0].mode, static_cast<uint32_t>(kLogMessageError));

    m_Array.Unregister(&Third);
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Entries()[1].message, "Callback unregistration failed. Callback not registered.");
    EXPECT_EQ(m_Array.GetNumRegistered(), 128u);
}

TEST(CallbackArrayReturnsAnyTrue, TellsWhetherAnyCallbackSaidYes)
{
    CallbackArrayReturnsAnyTrue<> array;
    EXPECT_FALSE(array.Invoke());
    array.Register(&ReturnsFalse);
    EXPECT_FALSE(array.Invoke());
    array.Register(&ReturnsUserData, nullptr);
    EXPECT_FALSE(array.Invoke());
    static int kSomething = 0;
    array.Register(&ReturnsUserData, &kSomething);
    EXPECT_TRUE(array.Invoke());
    array.Unregister(&ReturnsUserData, &kSomething);
    array.Register(&ReturnsTrue);
    EXPECT_TRUE(array.Invoke());
}
