#pragma once
// Helpers of the cache server tests: temporary folders and the real server program run as a
// child process on a free loopback port, with its console output collected.

#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// A folder below the system's temporary folder, removed with its contents at the end.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& relative) const { return m_Path + "/" + relative; }

private:
    std::string m_Path;
};

bool FileExists(const std::string& path);
std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Names below folder (recursively) that contain text.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& text);
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

class ServerProcess
{
public:
    struct Options
    {
        std::vector<std::string> arguments;
        std::string workingDirectory;
        // Open-descriptor limit of the child; 0 keeps the inherited one.
        unsigned long descriptorLimit = 0;
        // Largest file the child may write (bytes); writes beyond it fail instead of ending
        // the program. 0 keeps the inherited limit.
        unsigned long long fileSizeLimit = 0;
    };

    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Runs the server program; false when it could not be started.
    bool Launch(const Options& options);
    // Launch, then wait until it prints where it listens.
    bool Start(const Options& options, int timeoutMilliseconds = 10000);
    uint16_t GetPort() const { return m_Port; }

    // Waits for the program to end by itself; its exit code, or -1000 on timeout.
    int WaitForExit(int timeoutMilliseconds);
    // Ends the program (SIGTERM, then SIGKILL) and returns its exit status.
    int Stop();
    bool IsRunning();

    std::string GetOutput();
    bool WaitForOutput(const std::string& text, int timeoutMilliseconds = 5000);
    // How often text occurs in the output so far.
    size_t CountOutput(const std::string& text);

private:
    void ReadOutput();

    pid_t m_Pid = -1;
    int m_OutputPipe = -1;
    int m_ExitCode = -1000;
    uint16_t m_Port = 0;
    std::thread m_Reader;
    std::mutex m_OutputLock;
    std::string m_Output;
};

// The standard options of a test server: a free loopback port and a database folder.
ServerProcess::Options TestServerOptions(const std::string& dbPath, std::vector<std::string> extra = {});
