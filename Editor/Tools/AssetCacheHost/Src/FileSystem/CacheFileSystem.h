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

// The file system's current directory and absolute paths under the names the rest of the
// engine knows them by.
namespace File
{
inline core::string SetCurrentDirectory(const core::string& path)
{
    return CacheFileSystem::SetCurrentDirectory(path);
}
inline core::string GetCurrentDirectory()
{
    return CacheFileSystem::GetCurrentDirectory();
}
} // namespace File

namespace FileSystem
{
inline core::string ToAbsolute(const core::string& path)
{
    return CacheFileSystem::ToAbsolute(path);
}
} // namespace FileSystem

// The folder helpers under the names the rest of the engine calls them by.
inline bool CreateDirectory(const core::string& path)
{
    return CacheFileSystem::CreateDirectory(path);
}
inline bool CreateDirectoryRecursive(const core::string& path)
{
    return CacheFileSystem::CreateDirectoryRecursive(path);
}
inline bool IsFileCreated(const core::string& path)
{
    return CacheFileSystem::IsFileCreated(path);
}

// One path of the local file system with the error of the last operation on it.
class FileSystemEntry
{
public:
    enum Error
    {
        kErrorNone = 0,
        kErrorNotFound = 2,
        kErrorAlreadyExists = 7,
        kErrorAccessDenied = 9,
        kErrorNotSameDevice = 10,
        kErrorFailure = 14,
        kErrorNotSupported = 15,
    };
    enum MoveFlags
    {
        kMoveReplace = 2,
    };

    // At most CacheFileSystem::kMaxPathLength characters are kept; every '\' becomes '/'.
    explicit FileSystemEntry(const core::string& path);

    const core::string& GetPath() const { return m_Path; }
    // The text after the path's last separator (the whole path when there is none).
    core::string GetName() const;
    int GetLastError() const { return m_LastError; }

    // Something (a file or a folder) exists at the path.
    bool Exists();
    // Renames the file onto destination within one volume; an existing destination is
    // replaced only with kMoveReplace. Another volume fails with kErrorNotSameDevice.
    bool Move(FileSystemEntry& destination, int flags);

private:
    core::string m_Path;
    int m_LastError = kErrorNone;
};
