#pragma once
// The base library's question whether a debugger is attached, asked before breaking into one.

bool Kernlib_Debug_IsDebuggerPresent();
