#include "Runtime/Utilities/VersionText.h"

const char* GetVersionText()
{
    // Builds are not stamped yet, so every build carries the same hash.
    return "0.1.0a1 (000000000000)";
}
