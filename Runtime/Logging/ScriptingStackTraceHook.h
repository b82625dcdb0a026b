#pragma once
// The hook through which the scripting host gives log entries their managed stack trace.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

// Given a copy of the message, fills the stripped and the full managed stack trace and may
// move file, line and column to the managed caller's location.
typedef void (*ScriptingStackTraceHook)(const core::string& message, core::string& strippedStackTrace,
                                        core::string& stackTrace, core::string& file, int32_t& line, int32_t& column,
                                        uint32_t mode, int32_t instanceID);

// Installs the hook, or removes it with null.
void SetScriptingStackTraceHook(ScriptingStackTraceHook hook);
