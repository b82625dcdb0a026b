#pragma once
// The runtime module registry: what every statically linked engine module registers at
// start-up (its module record and its lifecycle callbacks), and the one-time pass that has
// all of them register.

#include <cstdint>

#include "Runtime/Core/Callbacks/CallbackArray.h"
#include "Runtime/Utilities/DynamicArray.h"

// One of a module's component requirements: a component type and a type it requires (type
// records of the object model).
struct RuntimeModuleTypePair
{
    const void* type;
    const void* requiredType;
};

// What a module adds to the registry's list.
struct RuntimeModuleRecord
{
    const RuntimeModuleTypePair* typePairs;
    uint64_t count;
};

class RuntimeModuleRegistry
{
public:
    RuntimeModuleRegistry();
    RuntimeModuleRegistry(const RuntimeModuleRegistry&) = delete;
    RuntimeModuleRegistry& operator=(const RuntimeModuleRegistry&) = delete;

    // Has every module register, once; later calls return at once.
    void RegisterModules();
    bool IsRegistered() const { return m_Registered; }

    CallbackArray m_InitializeCallbacks; // engine initialisation, after the registration pass
    CallbackArray m_ScriptingCallbacks;  // once the managed scripting runtime is set up
    CallbackArray m_CleanupCallbacks;    // engine shutdown
    // Invoked once at the end of the registration pass, with the registry.
    CallbackArray1<RuntimeModuleRegistry&> m_RegisteredCallbacks;
    dynamic_array<RuntimeModuleRecord*> m_Modules; // in registration order

private:
    bool m_Registered = false;
    bool m_Registering = false;
};

// The registry, created on first use.
RuntimeModuleRegistry& GetRuntimeModuleRegistry();

// When a registration function runs within the pass: the engine modules in the order of
// their names, then the job system, then the core registrations of the object model.
enum RuntimeModuleRegistrationPhase : int32_t
{
    kRuntimeModuleRegistrationModules = 0,
    kRuntimeModuleRegistrationJobs = 1,
    kRuntimeModuleRegistrationCore = 2,
};

// A static object per module that puts the module's registration function into the pass's
// fixed order. Defined at namespace scope; the list is complete before main runs.
class RuntimeModuleRegistration
{
public:
    using RegisterFunction = void (*)();

    RuntimeModuleRegistration(const char* name, RegisterFunction function,
                              RuntimeModuleRegistrationPhase phase = kRuntimeModuleRegistrationModules);
    RuntimeModuleRegistration(const RuntimeModuleRegistration&) = delete;
    RuntimeModuleRegistration& operator=(const RuntimeModuleRegistration&) = delete;

    // The registrations in pass order.
    static const RuntimeModuleRegistration* GetFirst();
    const RuntimeModuleRegistration* GetNext() const { return m_Next; }
    const char* GetName() const { return m_Name; }
    RuntimeModuleRegistrationPhase GetPhase() const { return m_Phase; }
    void Run() const { m_Function(); }

private:
    const char* m_Name;
    RegisterFunction m_Function;
    RuntimeModuleRegistrationPhase m_Phase;
    RuntimeModuleRegistration* m_Next;
};
