#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingServer.h"

#include <asio/error.hpp>
#include <asio/socket_base.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/IOService.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingServerClientSession.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Failures after which the listener itself is fine and accepting can go on.
bool IsTransientAcceptError(const std::error_code& error)
{
    if (error.category() != std::system_category() && error.category() != asio::system_category())
        return false;
    switch (error.value())
    {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EINTR:
        return true;
    default:
        return false;
    }
}
} // namespace

TcpMessagingServer::TcpMessagingServer(IOService& ioService, uint16_t port, ITcpMessagingServerHandler* handler,
                                       const char* protocolName, uint16_t protocolVersion)
    : m_IOService(ioService), m_Port(port), m_Handler(handler), m_ProtocolVersion(protocolVersion),
      m_Acceptor(ioService.GetContext()), m_RetryTimer(ioService.GetContext())
{
    std::memcpy(m_ProtocolName, protocolName, sizeof(m_ProtocolName));
}

TcpMessagingServer::~TcpMessagingServer()
{
    std::error_code ignored;
    m_Acceptor.close(ignored);
}

std::error_code TcpMessagingServer::Listen()
{
    std::error_code error;
    Mutex::AutoLock lock(m_AcceptorLock);
    m_Acceptor.open(asio::ip::tcp::v4(), error);
    if (error)
        return error;
    // Without address reuse a second listener on the same port fails to bind.
    m_Acceptor.set_option(asio::socket_base::reuse_address(false), error);
    if (error)
        return error;
    m_Acceptor.bind(asio::ip::tcp::endpoint(m_ListenAddress, m_Port), error);
    if (error)
        return error;
    m_Acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return error;
    asio::ip::tcp::endpoint bound = m_Acceptor.local_endpoint(error);
    if (error)
        return error;
    m_Port = bound.port();
    StartAccept();
    return {};
}

void TcpMessagingServer::StartAccept()
{
    Mutex::AutoLock lock(m_AcceptorLock);
    if (!m_Acceptor.is_open())
        return;
    // A relaxed count is enough for the IO thread itself; Stop reads it under the mutex of
    // the condition it waits on, which orders it with the decrement.
    m_PendingAccepts.fetch_add(1, std::memory_order_relaxed);
    m_Acceptor.async_accept(
        [this](const std::error_code& error, asio::ip::tcp::socket socket)
        {
            OnAccept(error, std::move(socket));
            AcceptCompleted();
        });
}

void TcpMessagingServer::AcceptCompleted()
{
    std::lock_guard<std::mutex> lock(m_AcceptsDoneMutex);
    m_PendingAccepts.fetch_sub(1, std::memory_order_relaxed);
    m_AcceptsDone.notify_all();
}

void TcpMessagingServer::OnAccept(const std::error_code& error, asio::ip::tcp::socket socket)
{
    if (error)
    {
        m_Handler->OnTransportError(error);
        bool listening;
        {
            Mutex::AutoLock lock(m_AcceptorLock);
            listening = m_Acceptor.is_open();
        }
        if (!listening || !IsTransientAcceptError(error))
            return;
        // Running out of descriptors must not end the server for good: accepting resumes
        // once sessions had a moment to close.
        m_PendingAccepts.fetch_add(1, std::memory_order_relaxed);
        m_RetryTimer.expires_after(std::chrono::milliseconds(kAcceptRetryMilliseconds));
        m_RetryTimer.async_wait(
            [this](const std::error_code& waitError)
            {
                if (!waitError)
                    StartAccept();
                AcceptCompleted();
            });
        return;
    }

    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    CacheServerPtr<TcpMessagingServerClientSession> session(CACHE_SERVER_NEW(TcpMessagingServerClientSession)(
        std::move(socket), m_ProtocolName, m_ProtocolVersion, m_Limits));
    m_Handler->OnSessionAccepted(std::move(session));
    StartAccept();
}

void TcpMessagingServer::Stop()
{
    {
        Mutex::AutoLock lock(m_AcceptorLock);
        std::error_code ignored;
        m_Acceptor.cancel(ignored);
        m_Acceptor.close(ignored);
        m_RetryTimer.cancel();
    }
    std::unique_lock<std::mutex> lock(m_AcceptsDoneMutex);
    // The cancelled accept completes on the IO thread; when none runs it never will, so the
    // wait is bounded.
    for (int attempt = 0; attempt < 10 && m_PendingAccepts.load(std::memory_order_relaxed) > 0; ++attempt)
    {
        if (!m_AcceptsDone.wait_for(lock, std::chrono::milliseconds(500),
                                    [this] { return m_PendingAccepts.load(std::memory_order_relaxed) == 0; }))
            ErrorString("Waiting for event failed");
    }
}
