#pragma once
// Whether a debugger is attached to the process, asked before breaking into one.

bool IsSystemDebuggerAttached();
