#pragma once
// Loading dynamic libraries by name: a process-wide table remembers each library's handle
// under the name it was loaded with, symbols are resolved with a logged error for missing
// required ones, and libraries are unloaded through the table.

#include "Runtime/Core/Containers/String.h"

// The library's handle, loading it when the table does not know the name yet; null when it
// cannot be loaded (the caller reports).
void* LoadDynamicLibrary(const core::string& name);
// The handle of a library that the table or the process already has loaded; nothing is
// loaded. Null otherwise.
void* GetLoadedDynamicLibrary(const core::string& name);
// The symbol's address or null; a missing symbol that is not optional is logged.
void* LoadDynamicLibrarySymbol(void* handle, const char* symbol, bool optional = false);
// Unloads a library loaded through the table; other handles are ignored.
void UnloadDynamicLibrary(void* handle);
// The file name of a library of that name on this system (name + ".so").
core::string GetDynamicLibraryFileName(const core::string& name);
