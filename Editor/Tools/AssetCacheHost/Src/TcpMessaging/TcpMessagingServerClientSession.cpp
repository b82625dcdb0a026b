#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingServerClientSession.h"

#include <cstdio>
#include <cstring>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageFormat.h"

TcpMessagingServerClientSession::TcpMessagingServerClientSession(asio::ip::tcp::socket socket, const char* protocolName,
                                                                 uint16_t protocolVersion,
                                                                 const TcpMessagingLimits& limits)
    : m_ProtocolVersion(protocolVersion), m_Session(std::move(socket), *this, limits)
{
    std::memcpy(m_ProtocolName, protocolName, sizeof(m_ProtocolName));
}

TcpMessagingServerClientSession::~TcpMessagingServerClientSession()
{
    m_Session.Close();
}

void TcpMessagingServerClientSession::Start(ITcpMessagingSessionHandler* handler)
{
    m_Handler = handler;
    m_Session.StartReceiving();
}

void TcpMessagingServerClientSession::OnConnected(TcpMessagingSession&)
{
}

void TcpMessagingServerClientSession::OnHandshake(TcpMessagingSession& session, const char* protocolName,
                                                  uint16_t protocolVersion, uint16_t messagingVersion)
{
    if (std::memcmp(protocolName, m_ProtocolName, sizeof(m_ProtocolName)) == 0 &&
        protocolVersion == m_ProtocolVersion && messagingVersion == kTcpMessagingVersion)
    {
        session.SendHandshake(m_ProtocolName, m_ProtocolVersion);
        if (m_Handler != nullptr)
            m_Handler->OnSessionReady(*this);
        return;
    }

    char text[256];
    std::snprintf(text, sizeof(text),
                  "Protocol mismatch. Local: ProtocolName='%.3s', ProtocolVersion=%u, TcpMessagingVersion=%u Peer: "
                  "ProtocolName='%.3s', ProtocolVersion=%u, TcpMessagingVersion=%u",
                  m_ProtocolName, m_ProtocolVersion, kTcpMessagingVersion, protocolName, protocolVersion,
                  messagingVersion);
    // Our handshake still goes out so that the peer sees the mismatch too.
    session.SendHandshake(m_ProtocolName, m_ProtocolVersion);
    session.Close();
    if (m_Handler != nullptr)
        m_Handler->OnProtocolError(*this, core::string(text));
}

void TcpMessagingServerClientSession::OnSessionReady(TcpMessagingSession&)
{
    if (m_Handler != nullptr)
        m_Handler->OnSessionReady(*this);
}

void TcpMessagingServerClientSession::OnSessionClosed(TcpMessagingSession&)
{
    if (m_Handler != nullptr)
        m_Handler->OnSessionClosed(*this);
}

void TcpMessagingServerClientSession::OnProtocolError(TcpMessagingSession&, const core::string& text)
{
    if (m_Handler != nullptr)
        m_Handler->OnProtocolError(*this, text);
}

void TcpMessagingServerClientSession::OnTransportError(TcpMessagingSession&, const std::error_code& error)
{
    if (m_Handler != nullptr)
        m_Handler->OnTransportError(*this, error);
}

void TcpMessagingServerClientSession::OnMessageReceived(TcpMessagingSession&, MessageView message)
{
    if (m_Handler != nullptr)
        m_Handler->OnMessageReceived(*this, message);
}

void TcpMessagingServerClientSession::OnFileSendCompleted(TcpMessagingSession&, IFileReader* reader)
{
    if (m_Handler != nullptr)
        m_Handler->OnFileSendCompleted(*this, reader);
}

IFileWriter* TcpMessagingServerClientSession::OnFileReceiveBegin(TcpMessagingSession&,
                                                                 const FileMessageDescription& file, MessageView data)
{
    return m_Handler != nullptr ? m_Handler->OnFileReceiveBegin(*this, file, data) : nullptr;
}

void TcpMessagingServerClientSession::OnFileReceiveCompleted(TcpMessagingSession&, IFileWriter* writer)
{
    if (m_Handler != nullptr)
        m_Handler->OnFileReceiveCompleted(*this, writer);
}
