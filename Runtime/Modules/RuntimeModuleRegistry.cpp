#include "Runtime/Modules/RuntimeModuleRegistry.h"

#include "Runtime/Utilities/RuntimeStatic.h"

#include <cstring>
#include <new>

namespace
{
// Constant-initialised, so registrations from any static initialiser find it ready.
RuntimeModuleRegistration* g_FirstRegistration = nullptr;

// Created on first use, also when that is a static initialiser of another unit. The registry
// goes only with the runtime's clean-up pass, not with the statics torn down at exit, during
// which modules may still reach it.
RuntimeStatic<RuntimeModuleRegistry> g_Registry(kMemDefault);

bool RunsBefore(const RuntimeModuleRegistration& a, const RuntimeModuleRegistration& b)
{
    if (a.GetPhase() != b.GetPhase())
        return a.GetPhase() < b.GetPhase();
    return std::strcmp(a.GetName(), b.GetName()) < 0;
}
} // namespace

RuntimeModuleRegistration::RuntimeModuleRegistration(const char* name, RegisterFunction function,
                                                     RuntimeModuleRegistrationPhase phase)
    : m_Name(name ? name : ""), m_Function(function), m_Phase(phase), m_Next(nullptr)
{
    // Kept sorted as it grows: static initialisers run in no fixed order across units, the
    // pass must.
    RuntimeModuleRegistration** link = &g_FirstRegistration;
    while (*link != nullptr && !RunsBefore(*this, **link))
        link = &(*link)->m_Next;
    m_Next = *link;
    *link = this;
}

const RuntimeModuleRegistration* RuntimeModuleRegistration::GetFirst()
{
    return g_FirstRegistration;
}

RuntimeModuleRegistry::RuntimeModuleRegistry() : m_Modules(kMemDynamicArray)
{
}

void RuntimeModuleRegistry::RegisterModules()
{
    // A registration function that asks for the pass again gets the registry as it stands.
    if (m_Registered || m_Registering)
        return;
    m_Registering = true;
    for (const RuntimeModuleRegistration* registration = RuntimeModuleRegistration::GetFirst(); registration;
         registration = registration->GetNext())
    {
        registration->Run();
    }
    m_RegisteredCallbacks.Invoke(*this);
    m_Registering = false;
    m_Registered = true;
}

RuntimeModuleRegistry& GetRuntimeModuleRegistry()
{
    return *g_Registry;
}
