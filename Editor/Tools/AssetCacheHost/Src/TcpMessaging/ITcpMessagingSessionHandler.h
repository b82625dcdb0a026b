#pragma once
// The callbacks of a messaging session: what the application is told about one connection.
// Every callback runs on the thread inside IOService::Run.

#include <system_error>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageReader.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"
#include "Runtime/Core/Containers/String.h"

class IFileReader;
class IFileWriter;
class TcpMessagingSession;
class TcpMessagingServerClientSession;

class ITcpMessagingSessionHandler
{
public:
    virtual ~ITcpMessagingSessionHandler() = default;
    // The peer's handshake matched ours.
    virtual void OnSessionReady(TcpMessagingServerClientSession& session) = 0;
    // The connection object is gone; the last callback of a session.
    virtual void OnSessionClosed(TcpMessagingServerClientSession& session) = 0;
    // The session was closed for a handshake mismatch or a framing fault.
    virtual void OnProtocolError(TcpMessagingServerClientSession& session, const core::string& text) = 0;
    // The session was closed for a receive or send error (or, without closing, the handshake
    // could not be sent).
    virtual void OnTransportError(TcpMessagingServerClientSession& session, const std::error_code& error) = 0;
    virtual void OnMessageReceived(TcpMessagingServerClientSession& session, MessageView message) = 0;
    // The last chunk of a file sent with SendFileMessage has gone out.
    virtual void OnFileSendCompleted(TcpMessagingServerClientSession& session, IFileReader* reader) = 0;
    // A file transfer message arrived; the returned writer (kept by the handler) receives the
    // content, null drops it.
    virtual IFileWriter* OnFileReceiveBegin(TcpMessagingServerClientSession& session,
                                            const FileMessageDescription& file, MessageView data) = 0;
    // The content has been consumed; null when there was no writer or writing failed.
    virtual void OnFileReceiveCompleted(TcpMessagingServerClientSession& session, IFileWriter* writer) = 0;
};

// The same callbacks as the messaging session itself delivers them, plus the two steps of
// setting a connection up, which the server or client side answers in its own way.
class ITcpMessagingSessionHandlerInternal
{
public:
    virtual ~ITcpMessagingSessionHandlerInternal() = default;
    virtual void OnSessionReady(TcpMessagingSession& session) = 0;
    virtual void OnSessionClosed(TcpMessagingSession& session) = 0;
    virtual void OnProtocolError(TcpMessagingSession& session, const core::string& text) = 0;
    virtual void OnTransportError(TcpMessagingSession& session, const std::error_code& error) = 0;
    virtual void OnMessageReceived(TcpMessagingSession& session, MessageView message) = 0;
    virtual void OnFileSendCompleted(TcpMessagingSession& session, IFileReader* reader) = 0;
    virtual IFileWriter* OnFileReceiveBegin(TcpMessagingSession& session, const FileMessageDescription& file,
                                            MessageView data) = 0;
    virtual void OnFileReceiveCompleted(TcpMessagingSession& session, IFileWriter* writer) = 0;
    virtual void OnConnected(TcpMessagingSession& session) = 0;
    virtual void OnHandshake(TcpMessagingSession& session, const char* protocolName, uint16_t protocolVersion,
                             uint16_t messagingVersion) = 0;
};
