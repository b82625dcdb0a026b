#pragma once
// The process-wide list of start-up and shut-down steps: a static record registers a step pair
// from its static initialiser, and the engine runs every start-up step at initialisation and
// every shut-down step at shutdown, ordered by the records' order values.

#include <cstdint>

class RegisterRuntimeInitializeAndCleanup
{
public:
    typedef void (*InitializeFunction)(void* userData);
    typedef void (*CleanupFunction)(void* userData);

    // Either function may be null. Steps with a lower order run first at start-up and last at
    // shutdown; steps of equal order keep their registration order (reversed at shutdown).
    RegisterRuntimeInitializeAndCleanup(InitializeFunction initialize, CleanupFunction cleanup, int order = 0,
                                        void* userData = nullptr);
    RegisterRuntimeInitializeAndCleanup(const RegisterRuntimeInitializeAndCleanup&) = delete;
    RegisterRuntimeInitializeAndCleanup& operator=(const RegisterRuntimeInitializeAndCleanup&) = delete;

    // Runs the start-up steps once; later calls do nothing until the shut-down steps have run.
    static void ExecuteInitializations();
    // Runs the shut-down steps of an initialised list once.
    static void ExecuteCleanup();
    static bool IsInitialized();

private:
    InitializeFunction m_Initialize;
    CleanupFunction m_Cleanup;
    void* m_UserData;
    int m_Order;
    RegisterRuntimeInitializeAndCleanup* m_Next;
    RegisterRuntimeInitializeAndCleanup* m_Previous;
};
