// Entry point of every test program: brings the runtime up as a program does, then runs the
// tests of the area.
//
// The command line is stored before the memory manager starts, so that a test program run with
// "-systemallocator" or "-debugallocator" builds that allocator set (CTest runs some programs
// so). GoogleTest ignores arguments that are not its own; it removes its own from argv, so the
// command line is stored again afterwards.
#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Utilities/Argv.h"

int main(int argc, char** argv)
{
    CurrentThread::RegisterAsMainThread();
    SetupCommandLine(argc, argv);
    GetMemoryManager().StartUp();
    testing::InitGoogleTest(&argc, argv);
    SetupCommandLine(argc, argv);
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    const int result = RUN_ALL_TESTS();
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    ShutdownMemory();
    return result;
}
