#include "Runtime/Utilities/ProcessExit.h"

#include <cstdio>
#include <cstdlib>

void ExitDontLaunchBugReporter(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
