#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
core::string LastPathComponent(const core::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == core::string::npos ? path : path.substr(slash + 1);
}
} // namespace

FileReader::FileReader(const core::string& path) : m_Path(path)
{
}

FileReader::~FileReader()
{
    if (m_File >= 0)
        ::close(m_File);
    if (m_Buffer != nullptr)
        MORVO_FREE(kMemFile, m_Buffer);
}

bool FileReader::Open()
{
    if (m_FileOpen)
    {
        Assert(!m_FileOpen);
        return false;
    }
    int file = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat info;
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(file);
        return false;
    }
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_File = file;
    m_FileOpen = true;
    m_Size = static_cast<uint64_t>(info.st_size);
    m_Position = 0;
    m_EOF = false;
    return true;
}

MessageView FileReader::Read(size_t maxBytes)
{
    if (!m_FileOpen)
    {
        m_EOF = true;
        return MessageView();
    }
    if (maxBytes > kBufferSize)
        maxBytes = kBufferSize;
    // Files sent straight from the file system never need the buffer.
    if (m_Buffer == nullptr)
        m_Buffer = static_cast<uint8_t*>(MORVO_MALLOC(kMemFile, kBufferSize));
    size_t got = 0;
    while (got < maxBytes)
    {
        ssize_t n = ::read(m_File, m_Buffer + got, maxBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            m_EOF = true;
            return MessageView();
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    m_Position += got;
    m_EOF = got < maxBytes;
    return MessageView(m_Buffer, got);
}

uint64_t FileReader::GetSize()
{
    Assert(m_FileOpen);
    return m_Size;
}

void FileReader::Rewind()
{
    if (m_FileOpen && m_Position != 0)
    {
        ::lseek(m_File, 0, SEEK_SET);
        m_Position = 0;
    }
    m_EOF = false;
}

core::string FileReader::GetFileName()
{
    return LastPathComponent(m_Path);
}
