#pragma once
// The process-wide command line: stored once at start-up, then asked for options, their values
// and the start-up flags from any thread.
//
// An option is one argument made of a single '-' and the option's name, compared without
// regard to the case of A-Z ("-BatchMode" is the option batchmode; "--batchmode", "/batchmode"
// and "-batchmode=1" are not). Its values are the arguments after its first occurrence up to
// the first argument that is not a value: a value is not empty and does not begin with '-',
// unless it is a lone "-" or a negative number ('-' and a digit).
//
// Queries never allocate except for the strings and lists they return, so the memory manager
// can read its options while it builds its allocators.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StringRef.h"
#include "Runtime/Utilities/DynamicArray.h"

// The options that decide the editor's mode, recorded by SetupCommandLine.
enum StartupFlag : int
{
    kStartupBatchmode = 0,         // "batchmode"
    kStartupHeadless,              // "headless"
    kStartupNoGraphics,            // "nographics"
    kStartupTestRun,               // "runTests", "runEditorTests" or "runNativeTests"
    kStartupAutomated,             // "automated"
    kStartupBuildBuiltinResources, // "buildBuiltinMorvoResources" or "buildBuiltinExtras"
    kStartupBuildEditorResources,  // "buildEditorMorvoResources"
    kStartupBuildBuiltinPreviews,  // "buildBuiltinPreviews"
    kStartupFlagCount,
};

// Stores the arguments (entry 0 is the program path) and interprets them: "-openurl" with a bad
// link or with arguments after the link ends the process with code 1 after a dialog, "-version"
// prints the version text and ends it with code 0, the start-up flags are set and the
// stack-trace options applied. The texts are not copied: they must stay alive for the rest of
// the process. Runs before the threads that read the command line start; a later call replaces
// the stored command line. A malformed vector (negative count, null array, null entry) is
// reported and only its entries before the fault are kept; an entry the caller sets to null
// afterwards reads as an empty argument.
void SetupCommandLine(int argc, const char* const* argv);

// Whether any argument, the program path included, is the option.
bool HasARGV(core::string_ref name);
// The values of the option's first occurrence; empty when it is absent or has none.
dynamic_array<core::string> GetValuesForARGV(core::string_ref name);
// The first value of the option, or the empty string (which callers take as "no value").
core::string GetFirstValueForARGV(core::string_ref name);
// Every argument but the program path, in order.
dynamic_array<core::string> GetCommandLineArguments();
int GetArgumentCount();
const char* const* GetArgumentArray();

bool IsStartupFlagSet(StartupFlag flag);
bool IsBatchmode();
bool IsAutomated();
bool IsTestRun();
bool IsBuildingBuiltinResources();
bool IsBuildingEditorResources();
// Any of the built-in resources, editor resources or built-in previews options.
bool IsBuildingAnyResources();
// None of batch mode, automated or test run.
bool IsHumanControllingUs();
// "headless", or both "batchmode" and "nographics". (The boot configuration's "headless" key
// will count too once the editor reads a boot configuration.)
bool IsHeadless();

// Appends the options of this process that a child or relaunched editor must keep
// ("-CacheServerIPAddress", "-mpmServerPort", "-noMpm", "-enablePackageManagerTraces", each
// with its first value when it has one), except those the list holds already.
void AppendPersistentRelaunchArguments(dynamic_array<core::string>& arguments);

// A non-empty list asks the editor's main loop to close the editor and start it again with these
// arguments; an empty one withdraws the request. Not locked: one thread at a time.
void SetRelaunchArguments(const dynamic_array<core::string>& arguments);
dynamic_array<core::string> GetRelaunchArguments();

// Prints every argument as a console line; the argument after each "-password" option is
// printed as "(hidden)".
void PrintCommandLine();

// Logs a non-empty message as an error; in batch mode then aborts the run with exit code 1.
void ReportErrorAndQuitInBatchmode(const core::string& message);
