#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"

namespace
{
// Constant-initialised, so that registrations from any static initialiser find the list ready.
// The list is kept sorted by order as it grows; it is only changed before main starts.
RegisterRuntimeInitializeAndCleanup* g_FirstStep = nullptr;
RegisterRuntimeInitializeAndCleanup* g_LastStep = nullptr;
bool g_Initialized = false;
} // namespace

RegisterRuntimeInitializeAndCleanup::RegisterRuntimeInitializeAndCleanup(InitializeFunction initialize,
                                                                         CleanupFunction cleanup, int order,
                                                                         void* userData)
    : m_Initialize(initialize), m_Cleanup(cleanup), m_UserData(userData), m_Order(order), m_Next(nullptr),
      m_Previous(nullptr)
{
    RegisterRuntimeInitializeAndCleanup* after = g_LastStep;
    while (after != nullptr && after->m_Order > order)
        after = after->m_Previous;
    m_Previous = after;
    m_Next = after != nullptr ? after->m_Next : g_FirstStep;
    if (m_Next != nullptr)
        m_Next->m_Previous = this;
    else
        g_LastStep = this;
    if (after != nullptr)
        after->m_Next = this;
    else
        g_FirstStep = this;
}

void RegisterRuntimeInitializeAndCleanup::ExecuteInitializations()
{
    if (g_Initialized)
        return;
    g_Initialized = true;
    for (RegisterRuntimeInitializeAndCleanup* step = g_FirstStep; step != nullptr; step = step->m_Next)
    {
        if (step->m_Initialize != nullptr)
            step->m_Initialize(step->m_UserData);
    }
}

void RegisterRuntimeInitializeAndCleanup::ExecuteCleanup()
{
    if (!g_Initialized)
        return;
    for (RegisterRuntimeInitializeAndCleanup* step = g_LastStep; step != nullptr; step = step->m_Previous)
    {
        if (step->m_Cleanup != nullptr)
            step->m_Cleanup(step->m_UserData);
    }
    g_Initialized = false;
}

bool RegisterRuntimeInitializeAndCleanup::IsInitialized()
{
    return g_Initialized;
}
