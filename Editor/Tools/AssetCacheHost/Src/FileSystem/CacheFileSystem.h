#pragma once
// The file system services the cache server needs: the current directory against which
// relative paths resolve, folder creation and existence tests.

#include "Runtime/Core/Containers/String.h"

namespace CacheFileSystem
{
// At most kMaxPathLength bytes are kept.
inline constexpr size_t kMaxPathLength = 1039;

// Stores path as the current directory and returns the previous one.
core::string SetCurrentDirectory(const core::string& path);
core::string GetCurrentDirectory();
// The process's working directory as the system reports it.
core::string GetProcessWorkingDirectory();
// A path starting with '/' or '\', or with a drive letter, unchanged; any other joined to the
// current directory with one '/'.
core::string ToAbsolute(const core::string& path);

// Creates that one folder (not its parents); true when a folder is there afterwards.
bool CreateDirectory(const core::string& path);
// Creates missing parents first; each failing level prints its own message.
bool CreateDirectoryRecursive(const core::string& path);
// Something that is not a folder exists at the path.
bool IsFileCreated(const core::string& path);
// Something (a file or a folder) exists at the path.
bool Exists(const core::string& path);
// Bytes that may still be written below path; a very large number when unknown.
uint64_t GetAvailableDiskSpace(const core::string& path);
} // namespace CacheFileSystem
