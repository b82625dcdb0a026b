#include "PlatformDependent/Kernlib/Kernlib_Debug.h"

#include "PlatformDependent/System/DebuggerPresence.h"

bool Kernlib_Debug_IsDebuggerPresent()
{
    return IsSystemDebuggerAttached();
}
