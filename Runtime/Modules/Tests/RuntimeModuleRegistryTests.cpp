#include "Runtime/Modules/RuntimeModuleRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_Calls;
RuntimeModuleRecord g_AlphaRecord = {nullptr, 0};
RuntimeModuleRecord g_ZuluRecord = {nullptr, 0};

void RegisterZulu()
{
    g_Calls.push_back("ZuluTestModule");
    RuntimeModuleRegistry& registry = GetRuntimeModuleRegistry();
    registry.m_Modules.push_back(&g_ZuluRecord);
    registry.m_InitializeCallbacks.Register([] { g_Calls.push_back("ZuluTestModule.Initialize"); });
    // Asking for the pass from inside it changes nothing.
    registry.RegisterModules();
}

void RegisterAlpha()
{
    g_Calls.push_back("AlphaTestModule");
    RuntimeModuleRegistry& registry = GetRuntimeModuleRegistry();
    registry.m_Modules.push_back(&g_AlphaRecord);
    registry.m_InitializeCallbacks.Register([] { g_Calls.push_back("AlphaTestModule.Initialize"); });
    registry.m_RegisteredCallbacks.Register(
        [](RuntimeModuleRegistry& r)
        { g_Calls.push_back(r.IsRegistered() ? "Registered.After" : "Registered.During"); });
}

void RegisterJobsLike()
{
    g_Calls.push_back("JobsPhase");
}

void RegisterCoreLike()
{
    g_Calls.push_back("CorePhase");
}

// Declared out of order on purpose: the pass orders by phase, then by name.
RuntimeModuleRegistration s_Core("CoreTestRegistration", &RegisterCoreLike, kRuntimeModuleRegistrationCore);
RuntimeModuleRegistration s_Zulu("ZuluTestModule", &RegisterZulu);
RuntimeModuleRegistration s_Jobs("JobsTestRegistration", &RegisterJobsLike, kRuntimeModuleRegistrationJobs);
RuntimeModuleRegistration s_Alpha("AlphaTestModule", &RegisterAlpha);

std::vector<std::string> Only(const std::vector<std::string>& calls, const std::vector<std::string>& wanted)
{
    std::vector<std::string> result;
    for (const std::string& call : calls)
    {
        for (const std::string& w : wanted)
        {
            if (call == w)
                result.push_back(call);
        }
    }
    return result;
}
} // namespace

TEST(RuntimeModuleRegistry, PassRunsOnceInFixedOrder)
{
    RuntimeModuleRegistry& registry = GetRuntimeModuleRegistry();
    EXPECT_EQ(&registry, &GetRuntimeModuleRegistry());
    registry.RegisterModules();
    registry.RegisterModules();
    EXPECT_TRUE(registry.IsRegistered());

    const std::vector<std::string> expected = {"AlphaTestModule", "ZuluTestModule", "JobsPhase", "CorePhase",
                                               "Registered.During"};
    EXPECT_EQ(expected, Only(g_Calls, {"AlphaTestModule", "ZuluTestModule", "JobsPhase", "CorePhase",
                                       "Registered.During", "Registered.After"}));

    // Records are listed in registration order.
    int alphaIndex = -1;
    int zuluIndex = -1;
    for (size_t i = 0; i < registry.m_Modules.size(); ++i)
    {
        if (registry.m_Modules[i] == &g_AlphaRecord)
            alphaIndex = static_cast<int>(i);
        if (registry.m_Modules[i] == &g_ZuluRecord)
            zuluIndex = static_cast<int>(i);
    }
    ASSERT_GE(alphaIndex, 0);
    EXPECT_GT(zuluIndex, alphaIndex);

    registry.m_InitializeCallbacks.Invoke();
    const std::vector<std::string> initialized = {"AlphaTestModule.Initialize", "ZuluTestModule.Initialize"};
    EXPECT_EQ(initialized, Only(g_Calls, initialized));
}

TEST(RuntimeModuleRegistry, RegistrationListIsSortedByPhaseThenName)
{
    const RuntimeModuleRegistration* previous = nullptr;
    for (const RuntimeModuleRegistration* r = RuntimeModuleRegistration::GetFirst(); r; r = r->GetNext())
    {
        if (previous)
        {
            EXPECT_TRUE(previous->GetPhase() < r->GetPhase() ||
                        (previous->GetPhase() == r->GetPhase() && std::strcmp(previous->GetName(), r->GetName()) <= 0))
                << previous->GetName() << " before " << r->GetName();
        }
        previous = r;
    }
}
