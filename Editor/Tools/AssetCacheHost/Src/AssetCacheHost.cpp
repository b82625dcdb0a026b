#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHost.h"

#include <asio/ip/address_v4.hpp>

#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHostClientSession.h"
#include "Editor/Tools/AssetCacheHost/Src/AssetCacheProtocol.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/IOService.h"
#include "Runtime/Logging/LogAssert.h"

AssetCacheHost::AssetCacheHost(IOService& ioService, IAssetCache& assetCache, AssetCacheHostSettings& settings)
    : m_IOService(ioService), m_AssetCache(assetCache), m_Settings(&settings)
{
}

AssetCacheHost::~AssetCacheHost()
{
    Stop();
    m_TcpServer.reset();
}

uint16_t AssetCacheHost::GetPort() const
{
    return m_TcpServer ? m_TcpServer->GetPort() : m_Settings->port;
}

bool AssetCacheHost::Start()
{
    m_TcpServer.reset(CACHE_SERVER_NEW(TcpMessagingServer)(m_IOService, m_Settings->port, this, kAssetCacheProtocolName,
                                                           kAssetCacheProtocolVersion));
    std::error_code error;
    asio::ip::address_v4 address = asio::ip::make_address_v4(m_Settings->bindAddress.c_str(), error);
    if (!error)
    {
        m_TcpServer->SetListenAddress(address);
        m_TcpServer->SetLimits(m_Settings->limits);
        error = m_TcpServer->Listen();
    }
    if (error)
    {
        printf_console("AssetCacheHost failed to start. Listen port=%i - code=%i error=%s\n",
                       static_cast<int>(m_Settings->port), error.value(), error.message().c_str());
        return false;
    }
    m_Running = true;
    printf_console("AssetCacheHost started. Listen port=%d\n", static_cast<int>(m_TcpServer->GetPort()));
    return true;
}

void AssetCacheHost::OnSessionAccepted(CacheServerPtr<TcpMessagingServerClientSession> connection)
{
    printf_console("Incoming TCP connection: %s\n", connection->GetRemoteAddress().c_str());
    Mutex::AutoLock lock(m_SessionsMutex);
    TcpMessagingServerClientSession* raw = connection.get();
    AssetCacheHostClientSession* session =
        CACHE_SERVER_NEW(AssetCacheHostClientSession)(std::move(connection), this, &m_AssetCache, m_Settings->limits);
    raw->Start(session);
    m_Sessions.insert(session);
}

void AssetCacheHost::OnTransportError(const std::error_code& error)
{
    printf_console("AssetCacheHost::OnTransportError - code=%i error=%s\n", error.value(), error.message().c_str());
}

void AssetCacheHost::OnSessionClosed(AssetCacheHostClientSession* session)
{
    bool removed;
    {
        Mutex::AutoLock lock(m_SessionsMutex);
        // After Stop the remaining sessions belong to Stop.
        if (!m_Running)
            return;
        removed = m_Sessions.erase(session) != 0;
    }
    if (removed)
        m_IOService.Post([session] { MORVO_DELETE(session, kMemNetwork); });
}

void AssetCacheHost::Stop()
{
    {
        Mutex::AutoLock lock(m_SessionsMutex);
        if (!m_Running)
            return;
        m_Running = false;
    }
    if (m_TcpServer)
        m_TcpServer->Stop();
    core::hash_set<AssetCacheHostClientSession*> sessions;
    {
        Mutex::AutoLock lock(m_SessionsMutex);
        sessions.swap(m_Sessions);
    }
    for (AssetCacheHostClientSession* session : sessions)
        MORVO_DELETE(session, kMemNetwork);
}
