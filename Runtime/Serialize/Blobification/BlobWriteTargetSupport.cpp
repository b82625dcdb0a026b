#include "Runtime/Serialize/Blobification/BlobWriteTargetSupport.h"

#include "Runtime/Logging/LogAssert.h"

bool BlobWriteTargetUses64BitOffsets(int32_t target)
{
    if (target == kBlobWriteAnyPlayerData)
    {
        AssertString(MORVO_ASSERTION_TEXT("target != kBuildAnyPlayerData"));
        return false;
    }
    return target == kBlobWriteNoTarget || target == 19 || target == 24;
}
