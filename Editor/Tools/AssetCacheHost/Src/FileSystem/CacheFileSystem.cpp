#include "Editor/Tools/AssetCacheHost/Src/FileSystem/CacheFileSystem.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Mutex.h"

namespace CacheFileSystem
{
namespace
{
Mutex s_CurrentDirectoryLock;
core::string s_CurrentDirectory;

bool IsFolder(const char* path)
{
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

core::string SetCurrentDirectory(const core::string& path)
{
    Mutex::AutoLock lock(s_CurrentDirectoryLock);
    core::string previous = s_CurrentDirectory;
    s_CurrentDirectory.assign(path.c_str(), path.size() > kMaxPathLength ? kMaxPathLength : path.size());
    return previous;
}

core::string GetCurrentDirectory()
{
    Mutex::AutoLock lock(s_CurrentDirectoryLock);
    return s_CurrentDirectory;
}

core::string GetProcessWorkingDirectory()
{
    char buffer[4096];
    if (::getcwd(buffer, sizeof(buffer)) == nullptr)
        return core::string();
    return core::string(buffer);
}

core::string ToAbsolute(const core::string& path)
{
    if ((path.size() >= 2 && path[1] == ':') || (path.size() >= 1 && (path[0] == '/' || path[0] == '\\')))
        return path;
    core::string absolute = GetCurrentDirectory();
    absolute += "/";
    absolute += path;
    return absolute;
}

bool CreateDirectory(const core::string& path)
{
    core::string absolute = ToAbsolute(path);
    if (IsFolder(absolute.c_str()))
        return true;
    if (::mkdir(absolute.c_str(), 0755) == 0)
        return true;
    int error = errno;
    // Someone else may have created it meanwhile.
    if (error == EEXIST && IsFolder(absolute.c_str()))
        return true;
    core::string current = GetCurrentDirectory();
    printf_console("CreateDirectory '%s' failed: %s (current dir: %s)\n", absolute.c_str(), std::strerror(error),
                   current.c_str());
    return false;
}

bool CreateDirectoryRecursive(const core::string& path)
{
    core::string trimmed = path;
    while (trimmed.size() > 1 && trimmed[trimmed.size() - 1] == '/')
        trimmed.resize(trimmed.size() - 1);
    size_t slash = trimmed.find_last_of('/');
    if (slash != core::string::npos && slash > 0)
    {
        core::string parent = trimmed.substr(0, slash);
        if (!IsFolder(ToAbsolute(parent).c_str()) && !CreateDirectoryRecursive(parent))
            return false;
    }
    return CreateDirectory(trimmed);
}

bool IsFileCreated(const core::string& path)
{
    struct stat info;
    return ::stat(ToAbsolute(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Exists(const core::string& path)
{
    struct stat info;
    return ::stat(ToAbsolute(path).c_str(), &info) == 0;
}

uint64_t GetAvailableDiskSpace(const core::string& path)
{
    struct statvfs info;
    if (::statvfs(ToAbsolute(path).c_str(), &info) != 0)
        return UINT64_MAX;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}
} // namespace CacheFileSystem
