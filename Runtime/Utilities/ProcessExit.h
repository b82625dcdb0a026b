#pragma once
// Ending the editor process on purpose (a refused command line, a failed batch run), where a
// crash report would only be noise.

// Flushes the console and log streams and ends the process with the code at once, without
// starting the bug reporter and without running static destructors, which other threads may
// still be using.
[[noreturn]] void ExitDontLaunchBugReporter(int exitCode);
