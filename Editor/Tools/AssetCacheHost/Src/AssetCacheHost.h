#pragma once
// The server object of the cache server: owns the listener and one client session per live
// connection.

#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHostSettings.h"
#include "Editor/Tools/AssetCacheHost/Src/CacheServerMemory.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingServer.h"
#include "Runtime/Core/Containers/HashSet.h"
#include "Runtime/Threads/Mutex.h"

class AssetCacheHostClientSession;
class IAssetCache;
class IOService;

class AssetCacheHost : public ITcpMessagingServerHandler
{
public:
    AssetCacheHost(IOService& ioService, IAssetCache& assetCache, AssetCacheHostSettings& settings);
    // Stops the server (closing every remaining session).
    ~AssetCacheHost() override;

    // Listens on the configured port; false (after printing why) when that failed.
    bool Start();
    // Stops accepting and deletes the live sessions; called while the IO service does not run
    // on this thread.
    void Stop();
    bool IsRunning() const { return m_Running; }
    uint16_t GetPort() const;

    void OnSessionAccepted(CacheServerPtr<TcpMessagingServerClientSession> session) override;
    void OnTransportError(const std::error_code& error) override;
    // A session's connection has gone: it is deleted once its callback has returned.
    void OnSessionClosed(AssetCacheHostClientSession* session);

private:
    CacheServerPtr<TcpMessagingServer> m_TcpServer;
    IOService& m_IOService;
    IAssetCache& m_AssetCache;
    AssetCacheHostSettings* m_Settings;
    Mutex m_SessionsMutex;
    core::hash_set<AssetCacheHostClientSession*> m_Sessions;
    bool m_Running = false;
};
