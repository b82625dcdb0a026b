#include "Runtime/Core/Callbacks/CallbackArray.h"

#include "Runtime/Logging/LogAssert.h"

namespace callback_array_detail
{
// A full list drops the registration and goes on: the report is an ordinary error, without
// the fatal flag that would stop the program.
void ReportRegistrationFailed()
{
    DebugStringToFileData data;
    data.message = "Callback registration failed. Increase kMaxCallback.";
    data.file = "Runtime/Core/Callbacks/CallbackArray";
    data.line = 191;
    data.mode = kLogMessageError;
    DebugStringToFile(data);
}

void ReportUnregistrationFailed()
{
    ReportAssertionFailure("runtime/core/callbacks/CallbackArray", 218, -1,
                           "Callback unregistration failed. Callback not registered.");
}
} // namespace callback_array_detail
