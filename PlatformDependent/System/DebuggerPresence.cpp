#include "PlatformDependent/System/DebuggerPresence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool IsSystemDebuggerAttached()
{
    // A tracing debugger shows as a non-zero TracerPid in the process status.
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof(line), file))
    {
        if (std::strncmp(line, "TracerPid:", 10) == 0)
        {
            attached = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(file);
    return attached;
}
