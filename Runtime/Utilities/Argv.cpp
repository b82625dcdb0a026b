#include "Runtime/Utilities/Argv.h"

#include <cstring>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/DisplayDialog.h"
#include "Runtime/Utilities/ProcessExit.h"
#include "Runtime/Utilities/RuntimeStatic.h"
#include "Runtime/Utilities/StoreLink.h"
#include "Runtime/Utilities/VersionText.h"
#include "Runtime/Utilities/Word.h"

namespace
{
// The stored command line. Plain data without locks: SetupCommandLine writes it before the
// threads that read it are started, and nothing writes it afterwards.
struct CommandLineFlagBlock
{
    int argumentCount;
    const char* const* argumentArray;
    bool flags[kStartupFlagCount];
};

CommandLineFlagBlock gCommandLine = {};

RuntimeStatic<dynamic_array<core::string>> gRelaunchArguments(kMemUtility);

const char* const kPersistentRelaunchOptions[] = {"CacheServerIPAddress", "mpmServerPort", "noMpm",
                                                  "enablePackageManagerTraces"};

// Indexed by StackTraceLogType and LogType, as "stackTraceLogType" and "forceFullStacktrace"
// spell them.
constexpr int kStackTraceKindCount = 3;
const char* const kStackTraceKindNames[kStackTraceKindCount] = {"None", "ScriptOnly", "Full"};
const char* const kLogTypeNames[kLogTypeCount] = {"Error", "Assert", "Warning", "Log", "Exception", "Debug"};

// The stored entry, or the empty text for a null one: the array stays the caller's, and a
// caller may change it after it was checked (an argument parser that removes its own options
// in place leaves null entries behind the new end).
const char* Argument(int index)
{
    const char* argument = gCommandLine.argumentArray[index];
    return argument != nullptr ? argument : "";
}

bool IsOption(core::string_ref argument, core::string_ref name)
{
    if (argument.size() != name.size() + 1 || argument[0] != '-')
        return false;
    for (size_t i = 0; i < name.size(); ++i)
    {
        if (ToLower(argument[i + 1]) != ToLower(name[i]))
            return false;
    }
    return true;
}

bool IsOptionValue(const char* argument)
{
    if (argument[0] == '\0')
        return false;
    if (argument[0] != '-')
        return true;
    return argument[1] == '\0' || IsDigit(argument[1]);
}

// Index of the option's first occurrence, or -1.
int FindOption(core::string_ref name)
{
    for (int i = 0; i < gCommandLine.argumentCount; ++i)
    {
        if (IsOption(Argument(i), name))
            return i;
    }
    return -1;
}

// The text of the option's first value inside the stored arguments, or null.
const char* FindFirstValue(core::string_ref name)
{
    const int option = FindOption(name);
    if (option < 0 || option + 1 >= gCommandLine.argumentCount)
        return nullptr;
    const char* value = Argument(option + 1);
    return IsOptionValue(value) ? value : nullptr;
}

// The number of entries to keep: those before the first fault of a malformed vector, which is
// reported. A caller's broken vector must not take the program down.
int CountUsableArguments(int argc, const char* const* argv)
{
    if (argc < 0)
    {
        ErrorStringMsg("Command line rejected: the argument count %d is negative.", argc);
        return 0;
    }
    if (argc > 0 && argv == nullptr)
    {
        ErrorStringMsg("Command line rejected: %d arguments were announced without an argument array.", argc);
        return 0;
    }
    for (int i = 0; i < argc; ++i)
    {
        if (argv[i] == nullptr)
        {
            ErrorStringMsg("Command line argument %d of %d is missing; it and the arguments after it are ignored.", i,
                           argc);
            return i;
        }
    }
    return argc;
}

// Another program may start the editor with a store link; anything else riding along with it
// could smuggle options in, so the editor refuses to start.
void CheckOpenURL(int linkIndex, int count)
{
    const bool validLink = IsStoreLink(Argument(linkIndex));
    const bool moreArguments = count != linkIndex + 1;
    if (validLink && !moreArguments)
        return;

    core::string message("An external application attempted to start Morvo with the argument `openurl`.\n");
    if (!validLink)
        message += "# An invalid URL was provided, only valid Wareloft URLs are accepted.\n";
    if (moreArguments)
        message += "# For security reasons we do not allow any additional arguments to follow when using `openurl`.\n";
    message += "Morvo will now quit.";
    DisplayDialog("Morvo Command Line Argument Error", message, "OK", "");
    ExitDontLaunchBugReporter(1);
}

[[noreturn]] void PrintVersionAndExit()
{
    const char* version = GetVersionText();
    WriteToSavedConsole(version, std::strlen(version), true);
    WriteToSavedConsole("\n", 1, true);
    ExitDontLaunchBugReporter(0);
}

void ApplyStackTraceOptions()
{
    if (const char* kind = FindFirstValue("stackTraceLogType"))
    {
        for (int i = 0; i < kStackTraceKindCount; ++i)
        {
            if (std::strcmp(kind, kStackTraceKindNames[i]) == 0)
                SetStackTraceLogTypeOverrideForAll(static_cast<StackTraceLogType>(i));
        }
    }

    const int option = FindOption("forceFullStacktrace");
    if (option < 0)
        return;
    for (int i = option + 1; i < gCommandLine.argumentCount && IsOptionValue(Argument(i)); ++i)
    {
        for (int type = 0; type < kLogTypeCount; ++type)
        {
            if (std::strcmp(Argument(i), kLogTypeNames[type]) == 0)
                SetStackTraceLogTypeOverride(static_cast<LogType>(type), kStackTraceLogFull);
        }
    }
}
} // namespace

void SetupCommandLine(int argc, const char* const* argv)
{
    const int count = CountUsableArguments(argc, argv);
    gCommandLine.argumentCount = count;
    gCommandLine.argumentArray = argc >= 0 ? argv : nullptr;

    for (int i = 0; i < count; ++i)
    {
        if (IsOption(argv[i], "openurl") && i + 1 < count)
            CheckOpenURL(i + 1, count);
        if (IsOption(argv[i], "version"))
            PrintVersionAndExit();
    }

    bool* flags = gCommandLine.flags;
    flags[kStartupBatchmode] = HasARGV("batchmode");
    flags[kStartupHeadless] = HasARGV("headless");
    flags[kStartupNoGraphics] = HasARGV("nographics");
    flags[kStartupTestRun] = HasARGV("runTests") || HasARGV("runEditorTests") || HasARGV("runNativeTests");
    flags[kStartupAutomated] = HasARGV("automated");
    flags[kStartupBuildBuiltinResources] = HasARGV("buildBuiltinMorvoResources") || HasARGV("buildBuiltinExtras");
    flags[kStartupBuildEditorResources] = HasARGV("buildEditorMorvoResources");
    flags[kStartupBuildBuiltinPreviews] = HasARGV("buildBuiltinPreviews");

    ApplyStackTraceOptions();
}

bool HasARGV(core::string_ref name)
{
    return FindOption(name) >= 0;
}

dynamic_array<core::string> GetValuesForARGV(core::string_ref name)
{
    dynamic_array<core::string> values;
    values.reserve(static_cast<size_t>(gCommandLine.argumentCount));
    const int option = FindOption(name);
    if (option < 0)
        return values;
    for (int i = option + 1; i < gCommandLine.argumentCount && IsOptionValue(Argument(i)); ++i)
        values.push_back(core::string(Argument(i)));
    return values;
}

core::string GetFirstValueForARGV(core::string_ref name)
{
    const char* value = FindFirstValue(name);
    return value != nullptr ? core::string(value) : core::string();
}

dynamic_array<core::string> GetCommandLineArguments()
{
    dynamic_array<core::string> arguments;
    if (gCommandLine.argumentCount > 1)
        arguments.reserve(static_cast<size_t>(gCommandLine.argumentCount - 1));
    for (int i = 1; i < gCommandLine.argumentCount; ++i)
        arguments.push_back(core::string(Argument(i)));
    return arguments;
}

int GetArgumentCount()
{
    return gCommandLine.argumentCount;
}

const char* const* GetArgumentArray()
{
    return gCommandLine.argumentArray;
}

bool IsStartupFlagSet(StartupFlag flag)
{
    if (flag < 0 || flag >= kStartupFlagCount)
    {
        AssertFormatMsg(false, "Unknown start-up flag %d.", static_cast<int>(flag));
        return false;
    }
    return gCommandLine.flags[flag];
}

bool IsBatchmode()
{
    return gCommandLine.flags[kStartupBatchmode];
}

bool IsHeadless()
{
    return gCommandLine.flags[kStartupHeadless] ||
           (gCommandLine.flags[kStartupBatchmode] && gCommandLine.flags[kStartupNoGraphics]);
}

bool IsAutomated()
{
    return gCommandLine.flags[kStartupAutomated];
}

bool IsTestRun()
{
    return gCommandLine.flags[kStartupTestRun];
}

bool IsBuildingBuiltinResources()
{
    return gCommandLine.flags[kStartupBuildBuiltinResources];
}

bool IsBuildingEditorResources()
{
    return gCommandLine.flags[kStartupBuildEditorResources];
}

bool IsBuildingAnyResources()
{
    return gCommandLine.flags[kStartupBuildBuiltinResources] || gCommandLine.flags[kStartupBuildEditorResources] ||
           gCommandLine.flags[kStartupBuildBuiltinPreviews];
}

bool IsHumanControllingUs()
{
    return !(gCommandLine.flags[kStartupBatchmode] || gCommandLine.flags[kStartupAutomated] ||
             gCommandLine.flags[kStartupTestRun]);
}

void AppendPersistentRelaunchArguments(dynamic_array<core::string>& arguments)
{
    const MemLabelId label = arguments.get_memory_label();
    for (const char* name : kPersistentRelaunchOptions)
    {
        if (!HasARGV(name))
            continue;
        bool listed = false;
        for (const core::string& argument : arguments)
            listed = listed || IsOption(argument, name);
        if (listed)
            continue;

        core::string option("-", label);
        option += name;
        arguments.push_back(option);
        if (const char* value = FindFirstValue(name))
            arguments.push_back(core::string(value, label));
    }
}

void SetRelaunchArguments(const dynamic_array<core::string>& arguments)
{
    dynamic_array<core::string>& relaunch = *gRelaunchArguments;
    if (&arguments == &relaunch)
        return;
    relaunch.clear();
    relaunch.reserve(arguments.size());
    for (const core::string& argument : arguments)
        relaunch.push_back(core::string(argument, relaunch.get_memory_label()));
}

dynamic_array<core::string> GetRelaunchArguments()
{
    return *gRelaunchArguments;
}

void PrintCommandLine()
{
    for (int i = 0; i < gCommandLine.argumentCount; ++i)
    {
        // Whatever the case the option was written in: HasARGV finds it in any case, so its
        // value is a password in any case too.
        if (i > 0 && IsOption(Argument(i - 1), "password"))
            printf_console("(hidden)\n");
        else
            printf_console("%s\n", Argument(i));
    }
}

void ReportErrorAndQuitInBatchmode(const core::string& message)
{
    if (message.empty())
        return;
    ErrorString(message.c_str());
    if (!IsBatchmode())
        return;

    core::string text("\nAborting batchmode due to failure:\n");
    text += message;
    text += "\n\n";
    WriteToSavedConsole(text.c_str(), text.size(), true);
    ExitDontLaunchBugReporter(1);
}
