#include "Editor/Tools/AssetCacheHost/Src/FileSystem/CacheFileSystem.h"

#include <cerrno>
#include <cstdio>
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

namespace
{
int EntryErrorFromErrno(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return FileSystemEntry::kErrorNotFound;
    case EEXIST:
    case ENOTEMPTY:
        return FileSystemEntry::kErrorAlreadyExists;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
        return FileSystemEntry::kErrorAccessDenied;
    case EXDEV:
        return FileSystemEntry::kErrorNotSameDevice;
    case ENOSYS:
    case EOPNOTSUPP:
        return FileSystemEntry::kErrorNotSupported;
    default:
        return FileSystemEntry::kErrorFailure;
    }
}
} // namespace

FileSystemEntry::FileSystemEntry(const core::string& path)
{
    size_t length = path.size() > CacheFileSystem::kMaxPathLength ? CacheFileSystem::kMaxPathLength : path.size();
    m_Path.assign(path.c_str(), length);
    for (size_t i = 0; i < m_Path.size(); ++i)
    {
        if (m_Path[i] == '\\')
            m_Path[i] = '/';
    }
}

core::string FileSystemEntry::GetName() const
{
    size_t slash = m_Path.find_last_of('/');
    return slash == core::string::npos ? m_Path : m_Path.substr(slash + 1);
}

bool FileSystemEntry::Exists()
{
    struct stat info;
    if (::stat(CacheFileSystem::ToAbsolute(m_Path).c_str(), &info) == 0)
    {
        m_LastError = kErrorNone;
        return true;
    }
    m_LastError = EntryErrorFromErrno(errno);
    return false;
}

bool FileSystemEntry::Move(FileSystemEntry& destination, int flags)
{
    core::string from = CacheFileSystem::ToAbsolute(m_Path);
    core::string to = CacheFileSystem::ToAbsolute(destination.m_Path);
    struct stat info;
    // rename would replace the destination silently; without the flag that is refused.
    if ((flags & kMoveReplace) == 0 && ::stat(to.c_str(), &info) == 0)
    {
        m_LastError = kErrorAlreadyExists;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0)
    {
        m_LastError = kErrorNone;
        return true;
    }
    m_LastError = EntryErrorFromErrno(errno);
    return false;
}
