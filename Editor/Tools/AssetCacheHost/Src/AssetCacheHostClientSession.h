#pragma once
// Serves one client connection of the cache server: decodes its requests, asks the store and
// sends each answer back on the connection.

#include "Editor/Tools/AssetCacheHost/Src/AssetCache.h"
#include "Editor/Tools/AssetCacheHost/Src/CacheServerMemory.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/ITcpMessagingSessionHandler.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingServerClientSession.h"
#include "Runtime/Core/Function.h"
#include "Runtime/Utilities/DynamicArray.h"

class AssetCacheHost;
class BlobBuilder;

class AssetCacheHostClientSession : public ITcpMessagingSessionHandler
{
public:
    AssetCacheHostClientSession(CacheServerPtr<TcpMessagingServerClientSession> session, AssetCacheHost* owner,
                                IAssetCache* assetCache, const TcpMessagingLimits& limits);
    ~AssetCacheHostClientSession() override;

    TcpMessagingServerClientSession& GetConnection() { return *m_Session; }

    void OnSessionReady(TcpMessagingServerClientSession& session) override;
    void OnSessionClosed(TcpMessagingServerClientSession& session) override;
    void OnProtocolError(TcpMessagingServerClientSession& session, const core::string& text) override;
    void OnTransportError(TcpMessagingServerClientSession& session, const std::error_code& error) override;
    void OnMessageReceived(TcpMessagingServerClientSession& session, MessageView message) override;
    void OnFileSendCompleted(TcpMessagingServerClientSession& session, IFileReader* reader) override;
    IFileWriter* OnFileReceiveBegin(TcpMessagingServerClientSession& session, const FileMessageDescription& file,
                                    MessageView data) override;
    void OnFileReceiveCompleted(TcpMessagingServerClientSession& session, IFileWriter* writer) override;

private:
    // False when the message was not one of the handled requests.
    bool HandleMessage(TcpMessagingServerClientSession& session, MessageView message);
    void HandleDownloadArtifactFileRequest(TcpMessagingServerClientSession& session, const FileRequestView& request);
    IFileWriter* HandleFileReceiveMessage(TcpMessagingServerClientSession& session, const FileMessageDescription& file,
                                          const FileRequestView& request);
    void SendBlob(TcpMessagingServerClientSession& session, const BlobBuilder& builder);
    // A request that does not hold together ends the connection; the server goes on.
    void RejectMalformedRequest(TcpMessagingServerClientSession& session, const char* request, const char* reason);

    CacheServerPtr<TcpMessagingServerClientSession> m_Session;
    AssetCacheHost* m_Owner;
    IAssetCache* m_AssetCache;
    dynamic_array<uint8_t> m_SendBuffer;
    CacheServerPtr<IFileReader> m_FileReader;
    CacheServerPtr<IFileWriter> m_FileWriter;
    // Sends the upload's answer once its content is complete; the argument tells whether it
    // was written and published.
    core::mutable_function<void(bool)> m_FileReceiveCompletionHandler;
    TcpMessagingLimits m_Limits;
};
