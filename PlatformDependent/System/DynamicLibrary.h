#pragma once
// Loading shared libraries by name, finding their symbols and unloading them.

using DynamicLibraryHandle = void*;

// File name suffix of a shared library on this system.
inline constexpr const char kDynamicLibraryExtension[] = ".so";

// Loads the library (or takes another reference to it); null on failure.
DynamicLibraryHandle DynamicLibraryOpen(const char* fileName);
// The library when the process has it loaded already, without loading it; null otherwise.
// The handle holds a reference, released by DynamicLibraryClose like any other.
DynamicLibraryHandle DynamicLibraryOpenIfLoaded(const char* fileName);
// Address of a symbol, or null when the library does not export it.
void* DynamicLibrarySymbol(DynamicLibraryHandle library, const char* symbol);
// Drops one reference; the library unloads with the last.
bool DynamicLibraryClose(DynamicLibraryHandle library);
// The system's text for the calling thread's last failed call of this file ("" when none).
const char* DynamicLibraryLastErrorText();
