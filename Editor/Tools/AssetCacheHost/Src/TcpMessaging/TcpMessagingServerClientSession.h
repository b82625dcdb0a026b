#pragma once
// The server side of one accepted connection: answers the peer's handshake and forwards every
// other event of its messaging session to the application's handler.

#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/ITcpMessagingSessionHandler.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingSession.h"

class TcpMessagingServerClientSession : private ITcpMessagingSessionHandlerInternal
{
public:
    TcpMessagingServerClientSession(asio::ip::tcp::socket socket, const char* protocolName, uint16_t protocolVersion,
                                    const TcpMessagingLimits& limits);
    // Closes the connection when still open and waits until it has been released.
    ~TcpMessagingServerClientSession();

    // Attaches the handler and starts receiving; called once, right after the session is
    // handed out.
    void Start(ITcpMessagingSessionHandler* handler);

    void SendMessage(MessageView message) { m_Session.SendMessage(message); }
    void SendFileMessage(MessageView message, IFileReader* reader) { m_Session.SendFileMessage(message, reader); }
    const core::string& GetRemoteAddress() { return m_Session.GetRemoteAddress(); }
    void Close() { m_Session.Close(); }

private:
    void OnSessionReady(TcpMessagingSession& session) override;
    void OnSessionClosed(TcpMessagingSession& session) override;
    void OnProtocolError(TcpMessagingSession& session, const core::string& text) override;
    void OnTransportError(TcpMessagingSession& session, const std::error_code& error) override;
    void OnMessageReceived(TcpMessagingSession& session, MessageView message) override;
    void OnFileSendCompleted(TcpMessagingSession& session, IFileReader* reader) override;
    IFileWriter* OnFileReceiveBegin(TcpMessagingSession& session, const FileMessageDescription& file,
                                    MessageView data) override;
    void OnFileReceiveCompleted(TcpMessagingSession& session, IFileWriter* writer) override;
    void OnConnected(TcpMessagingSession& session) override;
    void OnHandshake(TcpMessagingSession& session, const char* protocolName, uint16_t protocolVersion,
                     uint16_t messagingVersion) override;

    ITcpMessagingSessionHandler* m_Handler = nullptr;
    char m_ProtocolName[3];
    uint16_t m_ProtocolVersion;
    TcpMessagingSession m_Session; // last: destroyed first, while the fields above still stand
};
