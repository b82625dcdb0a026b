#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileWriter.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "Runtime/Logging/LogAssert.h"

namespace
{
core::string LastPathComponent(const core::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == core::string::npos ? path : path.substr(slash + 1);
}

// Distinguishes the temporary files of this process; the process id keeps two servers on one
// folder apart.
std::atomic<uint64_t> s_TemporaryFileCounter{0};
} // namespace

FileWriter::FileWriter(const core::string& path) : m_Path(path)
{
}

FileWriter::~FileWriter()
{
    DiscardTemporaryFile();
}

void FileWriter::DiscardTemporaryFile()
{
    if (m_File >= 0)
    {
        ::close(m_File);
        m_File = -1;
    }
    if (m_FileCreated)
    {
        ::unlink(m_TemporaryPath.c_str());
        m_FileCreated = false;
    }
}

bool FileWriter::CreateFile()
{
    DiscardTemporaryFile();
    // The final path with the suffix is the usual name. When another upload of the same file
    // holds it (or an earlier run left it behind) a name unique to this writer is taken, so
    // that two uploads never write into one file. A name taken already (left by a process that
    // had the same id) is skipped; a bounded number of tries keeps a failing folder from
    // spinning.
    for (int attempt = 0; attempt < 17; ++attempt)
    {
        m_TemporaryPath = m_Path;
        if (attempt > 0)
        {
            char unique[48];
            // Only uniqueness matters, so a relaxed increment is enough.
            uint64_t counter = s_TemporaryFileCounter.fetch_add(1, std::memory_order_relaxed);
            std::snprintf(unique, sizeof(unique), ".%ld.%llu", static_cast<long>(::getpid()),
                          static_cast<unsigned long long>(counter));
            m_TemporaryPath += unique;
        }
        m_TemporaryPath += kTemporarySuffix;
        int file = ::open(m_TemporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file >= 0)
        {
            m_File = file;
            m_FileCreated = true;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    printf_console("FileWriter::CreateFile - failed to create file: '%s'\n", m_Path.c_str());
    return false;
}

bool FileWriter::Write(MessageView data)
{
    if (!m_FileCreated || m_File < 0)
    {
        Assert(m_FileCreated);
        return false;
    }
    const uint8_t* at = data.Data();
    size_t left = data.Size();
    while (left > 0)
    {
        ssize_t n = ::write(m_File, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            size_t actual = data.Size() - left;
            Assert(actual == data.Size());
            return false;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void FileWriter::Rewind()
{
    if (m_File >= 0)
        ::lseek(m_File, 0, SEEK_SET);
}

core::string FileWriter::GetFileName()
{
    return LastPathComponent(m_Path);
}

bool FileWriter::WriteCompleted()
{
    if (!m_FileCreated || m_File < 0)
    {
        Assert(m_FileCreated);
        return false;
    }
    int closeResult = ::close(m_File);
    m_File = -1;
    // rename replaces a file already there in one step, so a concurrent download sees either
    // the old complete file or the new one.
    if (closeResult != 0 || ::rename(m_TemporaryPath.c_str(), m_Path.c_str()) != 0)
    {
        printf_console("FileWriter::WriteCompleted - rename of downloaded file failed: '%s'\n", m_Path.c_str());
        DiscardTemporaryFile();
        return false;
    }
    m_FileCreated = false;
    return true;
}
