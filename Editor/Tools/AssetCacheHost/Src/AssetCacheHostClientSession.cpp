#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHostClientSession.h"

#include <cstring>

#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHost.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileInterfaces.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/Blobification/BlobBuilder.h"

namespace
{
int MessageIdForLog(uint8_t id)
{
    return static_cast<int>(static_cast<int8_t>(id));
}
} // namespace

AssetCacheHostClientSession::AssetCacheHostClientSession(CacheServerPtr<TcpMessagingServerClientSession> session,
                                                         AssetCacheHost* owner, IAssetCache* assetCache,
                                                         const TcpMessagingLimits& limits)
    : m_Session(std::move(session)), m_Owner(owner), m_AssetCache(assetCache), m_SendBuffer(kMemNetwork),
      m_Limits(limits)
{
}

AssetCacheHostClientSession::~AssetCacheHostClientSession()
{
    m_Session->Close();
    m_Session.reset();
    m_FileReceiveCompletionHandler = nullptr;
    m_FileWriter.reset();
    m_FileReader.reset();
}

void AssetCacheHostClientSession::OnSessionReady(TcpMessagingServerClientSession& session)
{
    printf_console("Session Ready: %s\n", session.GetRemoteAddress().c_str());
}

void AssetCacheHostClientSession::OnSessionClosed(TcpMessagingServerClientSession& session)
{
    printf_console("Session Closed: %s\n", session.GetRemoteAddress().c_str());
    m_Owner->OnSessionClosed(this);
}

void AssetCacheHostClientSession::OnProtocolError(TcpMessagingServerClientSession& session, const core::string& text)
{
    printf_console("AssetCacheHostClientSession::OnProtocolError - %s - %s\n", session.GetRemoteAddress().c_str(),
                   text.c_str());
}

void AssetCacheHostClientSession::OnTransportError(TcpMessagingServerClientSession& session,
                                                   const std::error_code& error)
{
    printf_console("Transport Error: %s. reason: code=%i error=%s\n", session.GetRemoteAddress().c_str(), error.value(),
                   error.message().c_str());
}

void AssetCacheHostClientSession::RejectMalformedRequest(TcpMessagingServerClientSession& session, const char* request,
                                                         const char* reason)
{
    core::string text("Malformed ");
    text += request;
    text += ": ";
    text += reason;
    OnProtocolError(session, text);
    session.Close();
}

void AssetCacheHostClientSession::SendBlob(TcpMessagingServerClientSession& session, const BlobBuilder& builder)
{
    builder.CreateBlob(m_SendBuffer);
    session.SendMessage(MessageView(m_SendBuffer.data(), m_SendBuffer.size()));
}

void AssetCacheHostClientSession::OnMessageReceived(TcpMessagingServerClientSession& session, MessageView message)
{
    if (!HandleMessage(session, message))
        printf_console("AssetCacheHostClientSession::OnMessageReceived - Unknown message received id=%i\n",
                       MessageIdForLog(message.Data()[0]));
}

bool AssetCacheHostClientSession::HandleMessage(TcpMessagingServerClientSession& session, MessageView message)
{
    switch (static_cast<AssetCacheMessageId>(message.Data()[0]))
    {
    case AssetCacheMessageId::ResolveArtifactMetaDataBatchRequest:
    {
        ResolveRequestView request;
        if (const char* error = DecodeResolveRequest(message, request))
        {
            RejectMalformedRequest(session, "ResolveArtifactMetaDataBatchRequest", error);
            return true;
        }
        printf_console("AssetCacheHostClientSession::HandleMessage - ResolveArtifactMetaDataBatchRequest (guid "
                       "count=%i) received\n",
                       static_cast<int>(request.keyCount));
        BlobBuilder builder(BlobBuilder::kDefaultPageSize, kMemTempAlloc);
        ResolveArtifactMetaDataBatchResponse* response = builder.Allocate<ResolveArtifactMetaDataBatchResponse>();
        response->id = AssetCacheMessageId::ResolveArtifactMetaDataBatchResponse;
        response->requestId = request.requestId;
        if (!m_AssetCache->ResolveArtifactMetaDataBatch(request, builder, response->results, m_Limits.maxBodySize))
        {
            RejectMalformedRequest(session, "ResolveArtifactMetaDataBatchRequest",
                                   "its answer would exceed the message size limit");
            return true;
        }
        SendBlob(session, builder);
        return true;
    }
    case AssetCacheMessageId::DownloadArtifactFileRequest:
    {
        FileRequestView request;
        if (const char* error = DecodeDownloadRequest(message, request))
        {
            RejectMalformedRequest(session, "DownloadArtifactFileRequest", error);
            return true;
        }
        HandleDownloadArtifactFileRequest(session, request);
        return true;
    }
    case AssetCacheMessageId::AddArtifactVersionRequest:
    {
        VersionRequestView request;
        if (const char* error = DecodeAddVersionRequest(message, request))
        {
            RejectMalformedRequest(session, "AddArtifactVersionRequest", error);
            return true;
        }
        printf_console("AssetCacheHostClientSession::HandleMessage - AddArtifactVersionRequest received\n");
        BlobBuilder builder(BlobBuilder::kDefaultPageSize, kMemTempAlloc);
        AddArtifactVersionResponse* response = builder.Allocate<AddArtifactVersionResponse>();
        response->id = AssetCacheMessageId::AddArtifactVersionResponse;
        response->key.nativeImporterType = -1;
        response->key = request.key;
        response->requestId = request.requestId;
        bool stored = m_AssetCache->AddArtifactVersion(request.key, request.version);
        response->status = stored ? kAddArtifactVersionStored : kAddArtifactVersionNotStored;
        SendBlob(session, builder);
        return true;
    }
    case AssetCacheMessageId::ReliabilityCheckRequest:
    {
        VersionRequestView request;
        if (const char* error = DecodeReliabilityCheckRequest(message, request))
        {
            RejectMalformedRequest(session, "ReliabilityCheckRequest", error);
            return true;
        }
        printf_console("AssetCacheHostClientSession::HandleMessage - ReliabilityCheckRequest received\n");
        BlobBuilder builder(BlobBuilder::kDefaultPageSize, kMemTempAlloc);
        ReliabilityCheckResponse* response = builder.Allocate<ReliabilityCheckResponse>();
        response->id = AssetCacheMessageId::ReliabilityCheckResponse;
        response->requestId = request.requestId;
        m_AssetCache->ReliabilityCheck(request.key, request.version, builder, response->result);
        SendBlob(session, builder);
        return true;
    }
    default:
        return false;
    }
}

void AssetCacheHostClientSession::HandleDownloadArtifactFileRequest(TcpMessagingServerClientSession& session,
                                                                    const FileRequestView& request)
{
    printf_console("AssetCacheHostClientSession::HandleMessage - DownloadArtifactFileRequest received\n");
    BlobBuilder builder(BlobBuilder::kDefaultPageSize, kMemTempAlloc);
    DownloadArtifactFileResponse* response = builder.Allocate<DownloadArtifactFileResponse>();
    response->id = AssetCacheMessageId::DownloadArtifactFileResponse;
    response->contentHash = request.contentHash;
    response->requestId = request.requestId;

    // Requests wait while a file goes out, so a reader is never held here.
    CacheServerPtr<IFileReader> reader;
    if (m_FileReader)
        Assert(!m_FileReader);
    else
        reader = m_AssetCache->GetArtifactFile(request.contentHash);

    if (reader)
    {
        response->status = kDownloadFileFound;
        m_FileReader = std::move(reader);
        builder.CreateBlob(m_SendBuffer);
        session.SendFileMessage(MessageView(m_SendBuffer.data(), m_SendBuffer.size()), m_FileReader.get());
        return;
    }
    printf_console(
        "AssetCacheHostClientSession::HandleMessage - DownloadArtifactFileRequest - tifactar file not found. "
        "Content hash='%s'\n",
        Hash128ToString(request.contentHash).c_str());
    response->status = kDownloadFileNotFound;
    SendBlob(session, builder);
}

void AssetCacheHostClientSession::OnFileSendCompleted(TcpMessagingServerClientSession&, IFileReader* reader)
{
    printf_console("AssetCacheHostClientSession::OnFileSendCompleted - sent file : '%s'\n",
                   reader != nullptr ? reader->GetFileName().c_str() : "");
    if (!m_FileReader)
        Assert(m_FileReader);
    m_FileReader.reset();
}

IFileWriter* AssetCacheHostClientSession::OnFileReceiveBegin(TcpMessagingServerClientSession& session,
                                                             const FileMessageDescription& file, MessageView data)
{
    if (data.Size() == 0)
    {
        RejectMalformedRequest(session, "file transfer", "it carries no message");
        return nullptr;
    }
    if (static_cast<AssetCacheMessageId>(data.Data()[0]) != AssetCacheMessageId::UploadArtifactFileRequest)
    {
        printf_console("AssetCacheHostClientSession::OnFileReceiveBegin - Unknown message received id=%i\n",
                       MessageIdForLog(data.Data()[0]));
        return nullptr;
    }
    FileRequestView request;
    if (const char* error = DecodeUploadRequest(data, request))
    {
        RejectMalformedRequest(session, "UploadArtifactFileRequest", error);
        return nullptr;
    }
    return HandleFileReceiveMessage(session, file, request);
}

IFileWriter* AssetCacheHostClientSession::HandleFileReceiveMessage(TcpMessagingServerClientSession& session,
                                                                   const FileMessageDescription& file,
                                                                   const FileRequestView& request)
{
    if (m_FileWriter)
        Assert(!m_FileWriter);
    if (m_FileReceiveCompletionHandler)
        Assert(!m_FileReceiveCompletionHandler);

    AddArtifactFileResult result = m_AssetCache->AddArtifactFile(request.contentHash, file.fileSize);
    core::string senderName(reinterpret_cast<const char*>(file.name.Data()), file.name.Size());
    if (result.writer)
    {
        printf_console("AssetCacheHostClientSession::HandleFileReceiveMessage(UploadArtifactFileRequest) - Sender File "
                       "Name='%s'. Local file name='%s'. Size=%llu\n",
                       senderName.c_str(), result.writer->GetFileName().c_str(),
                       static_cast<unsigned long long>(file.fileSize));
        m_FileWriter = std::move(result.writer);
    }
    else if (result.code != kUploadFileAlreadyStored)
    {
        printf_console("AssetCacheHostClientSession::HandleFileReceiveMessage - artifact asset file not added. File "
                       "Name='%s'. Size=%llu. Error code=%i\n",
                       senderName.c_str(), static_cast<unsigned long long>(file.fileSize),
                       static_cast<int>(result.code));
    }

    Hash128 contentHash = request.contentHash;
    uint32_t requestId = request.requestId;
    UploadArtifactFileStatus code = result.code;
    TcpMessagingServerClientSession* connection = &session;
    m_FileReceiveCompletionHandler = [this, contentHash, requestId, code, connection](bool success)
    {
        UploadArtifactFileStatus status = code;
        if (status == kUploadFileStored && !success)
            status = kUploadFileWriteFailed;
        BlobBuilder builder(BlobBuilder::kDefaultPageSize, kMemTempAlloc);
        UploadArtifactFileResponse* response = builder.Allocate<UploadArtifactFileResponse>();
        response->id = AssetCacheMessageId::UploadArtifactFileResponse;
        response->contentHash = contentHash;
        response->requestId = requestId;
        response->status = status;
        SendBlob(*connection, builder);
    };
    return m_FileWriter.get();
}

void AssetCacheHostClientSession::OnFileReceiveCompleted(TcpMessagingServerClientSession&, IFileWriter* writer)
{
    if (!m_FileReceiveCompletionHandler)
        Assert(m_FileReceiveCompletionHandler);
    else
        m_FileReceiveCompletionHandler(writer != nullptr);
    m_FileWriter.reset();
    m_FileReceiveCompletionHandler = nullptr;
}
