// Load client of the cache server: uploads and then downloads many small and some large
// artifacts over 1, 8 and 32 connections, prints requests per second and MB/s of each phase,
// and compares large downloads with a raw loopback socket transfer of the same bytes measured
// in the same run.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Editor/Tools/AssetCacheHost/Client/AssetCacheClient.h"

namespace
{
using Clock = std::chrono::steady_clock;

struct Options
{
    std::string server; // server program to start; empty: use --port
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    int smallCount = 1000;
    size_t smallSize = 4096;
    int largeCount = 100;
    size_t largeSize = 8u << 20;
    std::vector<int> connections = {1, 8, 32};
    // Large downloads and raw transfers are measured this often, alternately, and compared by
    // their medians, so that a burst of other work on the machine does not decide the ratio.
    int repeat = 3;
    double minRatio = 0; // exit code 2 when a large-download ratio is below it
};

struct PhaseResult
{
    double seconds = 0;
    int requests = 0;
    uint64_t bytes = 0;
    int failures = 0;
};

// The server program on a free loopback port, its output in a log file next to its database.
class ServerChild
{
public:
    bool Start(const std::string& program)
    {
        char folder[] = "/tmp/AssetCacheLoad.XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return false;
        m_Folder = folder;
        std::string log = m_Folder + "/server.log";
        m_Pid = ::fork();
        if (m_Pid == 0)
        {
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::string db = m_Folder + "/db";
            ::execl(program.c_str(), program.c_str(), "--port", "0", "--bind", "127.0.0.1", "--dbpath", db.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const char* marker = "AssetCacheHost started. Listen port=";
        for (int i = 0; i < 1000; ++i)
        {
            FILE* file = std::fopen(log.c_str(), "r");
            if (file != nullptr)
            {
                char line[512];
                while (std::fgets(line, sizeof(line), file) != nullptr)
                {
                    if (const char* at = std::strstr(line, marker))
                    {
                        m_Port = static_cast<uint16_t>(std::atoi(at + std::strlen(marker)));
                        std::fclose(file);
                        return m_Port != 0;
                    }
                }
                std::fclose(file);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ~ServerChild()
    {
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
        if (!m_Folder.empty())
        {
            std::string command = "rm -rf '" + m_Folder + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", m_Folder.c_str());
        }
    }

    uint16_t GetPort() const { return m_Port; }

private:
    pid_t m_Pid = -1;
    uint16_t m_Port = 0;
    std::string m_Folder;
};

Hash128 ArtifactHash(int round, int kind, int index)
{
    return AssetCacheClientRecords::MakeHash(0x10AD000000000000ull | (static_cast<uint64_t>(round) << 32) |
                                                 static_cast<uint64_t>(index),
                                             static_cast<uint64_t>(kind) + 1);
}

// Runs work(connection, client) on every connection at once and times the whole phase.
template<typename Work>
PhaseResult RunPhase(const Options& options, std::vector<AssetCacheClient>& clients, int count, size_t size, Work work)
{
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    int connections = static_cast<int>(clients.size());
    for (int c = 0; c < connections; ++c)
    {
        threads.emplace_back(
            [&, c]
            {
                ready++;
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                for (int i = c; i < count; i += connections)
                {
                    if (!work(clients[c], i))
                        failures++;
                }
            });
    }
    while (ready.load() < connections)
        std::this_thread::yield();
    Clock::time_point start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();
    PhaseResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.requests = count;
    result.bytes = static_cast<uint64_t>(count) * size;
    result.failures = failures.load();
    (void)options;
    return result;
}

bool Upload(AssetCacheClient& client, const Hash128& hash, const std::vector<uint8_t>& content, uint32_t id)
{
    if (!client.SendFileMessage("load.bin", AssetCacheClientRequests::Upload(hash, id), content.data(), content.size()))
        return false;
    AssetCacheClient::Message reply;
    FileResponse response;
    return client.ReceiveMessage(reply, 60000) && AssetCacheClientResponses::ParseFile(reply.body, response) &&
           response.requestId == id && response.status == kUploadFileStored;
}

bool Download(AssetCacheClient& client, const Hash128& hash, size_t size, uint32_t id)
{
    if (!client.SendApplicationMessage(AssetCacheClientRequests::Download(hash, id)))
        return false;
    AssetCacheClient::Message reply;
    FileResponse response;
    return client.ReceiveMessage(reply, 60000, false) && AssetCacheClientResponses::ParseFile(reply.body, response) &&
           response.requestId == id && response.status == kDownloadFileFound && reply.fileSize == size;
}

void Print(const char* phase, int connections, const PhaseResult& result)
{
    double megabytes = static_cast<double>(result.bytes) / (1024.0 * 1024.0);
    std::printf("connections=%-3d %-15s %6d requests in %8.3f s: %10.0f requests/s %9.1f MB/s%s\n", connections, phase,
                result.requests, result.seconds, result.requests / result.seconds, megabytes / result.seconds,
                result.failures != 0 ? "  FAILURES" : "");
    if (result.failures != 0)
        std::printf("  %d requests failed\n", result.failures);
}

// The same bytes over one plain loopback TCP connection: sent in the server's chunk size from
// memory and received into a buffer of the client's receive size.
double RawLoopbackMegabytesPerSecond(uint64_t total)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    int sender = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return 0;
    int receiver = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

    Clock::time_point start = Clock::now();
    std::thread send(
        [&]
        {
            std::vector<uint8_t> chunk(131072, 0x5A);
            uint64_t left = total;
            while (left > 0)
            {
                size_t piece = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
                ssize_t sent = ::send(sender, chunk.data(), piece, MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                left -= static_cast<uint64_t>(sent);
            }
        });
    // Received the way the client receives: what is there at once, else wait for it.
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t received = 0;
    while (received < total)
    {
        ssize_t got = ::recv(receiver, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd wait = {receiver, POLLIN, 0};
            if (::poll(&wait, 1, 10000) != 1)
                break;
            continue;
        }
        if (got <= 0)
            break;
        received += static_cast<uint64_t>(got);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    send.join();
    ::close(sender);
    ::close(receiver);
    ::close(listener);
    return static_cast<double>(received) / (1024.0 * 1024.0) / seconds;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        std::string value = argv[++i];
        if (option == "--server")
            options.server = value;
        else if (option == "--address")
            options.address = value;
        else if (option == "--port")
            options.port = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (option == "--small")
            options.smallCount = std::atoi(value.c_str());
        else if (option == "--small-size")
            options.smallSize = std::strtoull(value.c_str(), nullptr, 10);
        else if (option == "--large")
            options.largeCount = std::atoi(value.c_str());
        else if (option == "--large-size")
            options.largeSize = std::strtoull(value.c_str(), nullptr, 10);
        else if (option == "--repeat")
            options.repeat = std::max(1, std::atoi(value.c_str()));
        else if (option == "--min-ratio")
            options.minRatio = std::atof(value.c_str());
        else if (option == "--connections")
        {
            options.connections.clear();
            for (size_t at = 0; at < value.size();)
            {
                size_t comma = value.find(',', at);
                options.connections.push_back(std::atoi(value.substr(at, comma - at).c_str()));
                at = comma == std::string::npos ? value.size() : comma + 1;
            }
        }
        else
            return false;
    }
    return (!options.server.empty() || options.port != 0) && options.smallCount >= 0 && options.largeCount >= 0;
}
} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(
            stderr, "usage: AssetCacheLoadClient (--server <AssetCacheHost program> | --port <port> [--address <ip>])\n"
                    "       [--small 1000] [--small-size 4096] [--large 100] [--large-size 8388608]\n"
                    "       [--connections 1,8,32] [--min-ratio 0.7]\n");
        return 1;
    }
    ServerChild child;
    if (!options.server.empty())
    {
        if (!child.Start(options.server))
        {
            std::fprintf(stderr, "could not start %s\n", options.server.c_str());
            return 1;
        }
        options.port = child.GetPort();
    }

    std::vector<uint8_t> smallContent(options.smallSize, 0x11);
    std::vector<uint8_t> largeContent(options.largeSize);
    for (size_t i = 0; i < largeContent.size(); ++i)
        largeContent[i] = static_cast<uint8_t>(i * 131 + 7);

    int failures = 0;
    uint64_t largeBytes = static_cast<uint64_t>(options.largeCount) * options.largeSize;
    bool belowMinimum = false;
    auto median = [](std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (size_t round = 0; round < options.connections.size(); ++round)
    {
        int connections = options.connections[round];
        std::vector<AssetCacheClient> clients(static_cast<size_t>(connections));
        for (AssetCacheClient& client : clients)
        {
            if (!client.Connect(options.address.c_str(), options.port) || !client.Handshake())
            {
                std::fprintf(stderr, "could not connect to %s:%u\n", options.address.c_str(), options.port);
                return 1;
            }
        }
        int r = static_cast<int>(round);
        PhaseResult smallUp =
            RunPhase(options, clients, options.smallCount, options.smallSize,
                     [&](AssetCacheClient& client, int i)
                     { return Upload(client, ArtifactHash(r, 0, i), smallContent, static_cast<uint32_t>(i)); });
        PhaseResult smallDown =
            RunPhase(options, clients, options.smallCount, options.smallSize,
                     [&](AssetCacheClient& client, int i)
                     { return Download(client, ArtifactHash(r, 0, i), options.smallSize, static_cast<uint32_t>(i)); });
        PhaseResult largeUp =
            RunPhase(options, clients, options.largeCount, options.largeSize,
                     [&](AssetCacheClient& client, int i)
                     { return Upload(client, ArtifactHash(r, 1, i), largeContent, static_cast<uint32_t>(i)); });
        Print("small upload", connections, smallUp);
        Print("small download", connections, smallDown);
        Print("large upload", connections, largeUp);
        failures += smallUp.failures + smallDown.failures + largeUp.failures;
        if (options.largeCount == 0)
            continue;

        // Written data reaches the disk before the downloads, so that write-back does not run
        // inside one measurement and not the other.
        ::sync();
        std::vector<double> downloadRates;
        std::vector<double> rawRates;
        for (int repeat = 0; repeat < options.repeat; ++repeat)
        {
            rawRates.push_back(RawLoopbackMegabytesPerSecond(largeBytes));
            PhaseResult largeDown = RunPhase(
                options, clients, options.largeCount, options.largeSize,
                [&](AssetCacheClient& client, int i)
                { return Download(client, ArtifactHash(r, 1, i), options.largeSize, static_cast<uint32_t>(i)); });
            Print("large download", connections, largeDown);
            failures += largeDown.failures;
            downloadRates.push_back(static_cast<double>(largeDown.bytes) / (1024.0 * 1024.0) / largeDown.seconds);
        }
        double raw = median(rawRates);
        double download = median(downloadRates);
        double ratio = raw > 0 ? download / raw : 0;
        std::printf("connections=%-3d raw loopback transfer of %.1f MB (median of %d): %.1f MB/s; large download "
                    "median %.1f MB/s; ratio %.2f\n",
                    connections, static_cast<double>(largeBytes) / (1024.0 * 1024.0), options.repeat, raw, download,
                    ratio);
        belowMinimum = belowMinimum || ratio < options.minRatio;
    }
    if (failures != 0)
        return 1;
    return belowMinimum ? 2 : 0;
}
