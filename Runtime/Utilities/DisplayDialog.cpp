#include "Runtime/Utilities/DisplayDialog.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Utilities/Argv.h"

bool DisplayDialog(const core::string& title, const core::string& message, const core::string& /*okButton*/,
                   const core::string& /*cancelButton*/)
{
    if (!CurrentThreadIsMainThread())
    {
        AssertFormatMsg(
            false, "Cancelling DisplayDialog because it was run from a thread that is not the main thread: %s %s\n",
            title.c_str(), message.c_str());
        return false;
    }
    if (IsBatchmode())
    {
        AssertFormatMsg(false, "Cancelling DisplayDialog: %s %s\nThis should not be called in batch mode.",
                        title.c_str(), message.c_str());
        return false;
    }
    printf_console("%s\n%s\n", title.c_str(), message.c_str());
    return false;
}
