#pragma once
// The listening endpoint of the messaging protocol: accepts connections and hands each, wrapped
// in a server-side session, to its handler.

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>

#include "Editor/Tools/AssetCacheHost/Src/CacheServerMemory.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageReader.h"
#include "Runtime/Threads/Mutex.h"

class IOService;
class TcpMessagingServerClientSession;

class ITcpMessagingServerHandler
{
public:
    virtual ~ITcpMessagingServerHandler() = default;
    // Nothing is received on the session before TcpMessagingServerClientSession::Start.
    virtual void OnSessionAccepted(CacheServerPtr<TcpMessagingServerClientSession> session) = 0;
    virtual void OnTransportError(const std::error_code& error) = 0;
};

class TcpMessagingServer
{
public:
    // How long accepting pauses after a failure that may pass (descriptors or memory running
    // out, a connection reset before it was taken).
    static constexpr int kAcceptRetryMilliseconds = 100;

    TcpMessagingServer(IOService& ioService, uint16_t port, ITcpMessagingServerHandler* handler,
                       const char* protocolName, uint16_t protocolVersion);
    ~TcpMessagingServer();
    TcpMessagingServer(const TcpMessagingServer&) = delete;
    TcpMessagingServer& operator=(const TcpMessagingServer&) = delete;

    // The interface to listen on; all interfaces unless set before Listen.
    void SetListenAddress(const asio::ip::address_v4& address) { m_ListenAddress = address; }
    void SetLimits(const TcpMessagingLimits& limits) { m_Limits = limits; }

    std::error_code Listen();
    uint16_t GetPort() const { return m_Port; }
    // Closes the listener and waits for the cancelled accept to complete; called while the IO
    // service does not run on the calling thread.
    void Stop();

private:
    void StartAccept();
    void OnAccept(const std::error_code& error, asio::ip::tcp::socket socket);
    void AcceptCompleted();

    IOService& m_IOService;
    uint16_t m_Port;
    ITcpMessagingServerHandler* m_Handler;
    char m_ProtocolName[3];
    uint16_t m_ProtocolVersion;
    TcpMessagingLimits m_Limits;
    asio::ip::address_v4 m_ListenAddress = asio::ip::address_v4::any();

    Mutex m_AcceptorLock;
    asio::ip::tcp::acceptor m_Acceptor;
    asio::steady_timer m_RetryTimer;
    // Outstanding accepts and retry waits; Stop waits for it to reach zero.
    std::atomic<int> m_PendingAccepts{0};
    std::mutex m_AcceptsDoneMutex;
    std::condition_variable m_AcceptsDone;
};
