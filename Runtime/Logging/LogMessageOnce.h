#pragma once
// Small helpers beside the central log: a message reported only the first time it occurs for
// an object, a log entry made from an engine string, and the engine's total reserved memory.

#include <cstdint>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Logging/LogAssert.h"

// Logs message with mode for the object instanceID (0 for none) unless the same three were
// logged before since the seen-set was last emptied. Before the runtime initialises and after
// it cleaned up there is no seen-set, and every call logs.
void LogMessageOnce(const core::string& message, LogMessageFlags mode, int instanceID);
void LogMessageOnce(const core::string& message, uint32_t mode, int instanceID);

// Empties the seen-set of LogMessageOnce when it exists (the clean-up after a scene load calls
// it, so that each scene reports such conditions afresh); does nothing otherwise.
void ClearLogMessageOnceSet();
inline void LogOnceSetClear()
{
    ClearLogMessageOnceSet();
}

// Logs the string's text as one entry with the given source and identity; stack traces empty.
void DebugStringToFileWithMessage(const core::string& message, const char* file, int line, int column, uint32_t mode,
                                  int instanceID, int identifier, void* context);

// Bytes reserved by all of the engine's allocators together.
uint64_t GetReservedHeapSize();
