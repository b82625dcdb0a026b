#include "Editor/Tools/AssetCacheHost/Tests/AssetCacheHostTestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef ASSET_CACHE_HOST_BINARY
#define ASSET_CACHE_HOST_BINARY "AssetCacheHost"
#endif

namespace
{
using Clock = std::chrono::steady_clock;

void RemoveTree(const std::string& path)
{
    DIR* folder = ::opendir(path.c_str());
    if (folder != nullptr)
    {
        while (dirent* entry = ::readdir(folder))
        {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "/" + name;
            struct stat info;
            if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                RemoveTree(child);
            else
                ::unlink(child.c_str());
        }
        ::closedir(folder);
    }
    ::rmdir(path.c_str());
}

void CollectFiles(const std::string& path, const std::string& text, std::vector<std::string>& found)
{
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr)
        return;
    while (dirent* entry = ::readdir(folder))
    {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string child = path + "/" + name;
        struct stat info;
        if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            CollectFiles(child, text, found);
        else if (name.find(text) != std::string::npos)
            found.push_back(child);
    }
    ::closedir(folder);
}
} // namespace

TemporaryFolder::TemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/AssetCacheHostTest.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (::mkdtemp(name.data()) != nullptr)
        m_Path = name.data();
}

TemporaryFolder::~TemporaryFolder()
{
    if (!m_Path.empty())
        RemoveTree(m_Path);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& text)
{
    std::vector<std::string> found;
    CollectFiles(folder, text, found);
    return found;
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

ServerProcess::~ServerProcess()
{
    Stop();
}

bool ServerProcess::Launch(const Options& options)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> arguments;
    arguments.push_back(ASSET_CACHE_HOST_BINARY);
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
    {
        ::close(output[0]);
        ::close(output[1]);
        return false;
    }
    if (pid == 0)
    {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
            ::_exit(120);
        if (options.descriptorLimit != 0)
        {
            struct rlimit limit = {options.descriptorLimit, options.descriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.fileSizeLimit != 0)
        {
            // An ignored signal stays ignored across exec, so the write fails with EFBIG.
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    ::close(output[1]);
    m_Pid = pid;
    m_OutputPipe = output[0];
    m_ExitCode = -1000;
    m_Reader = std::thread([this] { ReadOutput(); });
    return true;
}

bool ServerProcess::Start(const Options& options, int timeoutMilliseconds)
{
    if (!Launch(options))
        return false;
    const std::string marker = "AssetCacheHost started. Listen port=";
    if (!WaitForOutput(marker, timeoutMilliseconds))
        return false;
    std::string output = GetOutput();
    m_Port = static_cast<uint16_t>(std::atoi(output.c_str() + output.find(marker) + marker.size()));
    return m_Port != 0;
}

void ServerProcess::ReadOutput()
{
    char buffer[65536];
    for (;;)
    {
        ssize_t got = ::read(m_OutputPipe, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_OutputLock);
        m_Output.append(buffer, static_cast<size_t>(got));
    }
}

std::string ServerProcess::GetOutput()
{
    std::lock_guard<std::mutex> lock(m_OutputLock);
    return m_Output;
}

size_t ServerProcess::CountOutput(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_OutputLock);
    size_t count = 0;
    for (size_t at = m_Output.find(text); at != std::string::npos; at = m_Output.find(text, at + text.size()))
        ++count;
    return count;
}

bool ServerProcess::WaitForOutput(const std::string& text, int timeoutMilliseconds)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (Clock::now() < deadline)
    {
        {
            std::lock_guard<std::mutex> lock(m_OutputLock);
            if (m_Output.find(text) != std::string::npos)
                return true;
        }
        if (!IsRunning())
        {
            std::lock_guard<std::mutex> lock(m_OutputLock);
            return m_Output.find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool ServerProcess::IsRunning()
{
    if (m_Pid < 0)
        return false;
    int status = 0;
    pid_t done = ::waitpid(m_Pid, &status, WNOHANG);
    if (done == m_Pid)
    {
        m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_Pid = -1;
        if (m_Reader.joinable())
            m_Reader.join();
        ::close(m_OutputPipe);
        m_OutputPipe = -1;
        return false;
    }
    return true;
}

int ServerProcess::WaitForExit(int timeoutMilliseconds)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (IsRunning())
    {
        if (Clock::now() >= deadline)
            return -1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_ExitCode;
}

int ServerProcess::Stop()
{
    if (IsRunning())
    {
        ::kill(m_Pid, SIGTERM);
        if (WaitForExit(5000) == -1000 && m_Pid > 0)
        {
            ::kill(m_Pid, SIGKILL);
            WaitForExit(5000);
        }
    }
    return m_ExitCode;
}

ServerProcess::Options TestServerOptions(const std::string& dbPath, std::vector<std::string> extra)
{
    ServerProcess::Options options;
    options.arguments = {"--port", "0", "--bind", "127.0.0.1", "--dbpath", dbPath};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    return options;
}
