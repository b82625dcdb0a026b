#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpStream.h"

#include <asio/buffer.hpp>
#include <asio/write.hpp>
#include <cstdio>

TcpStream::TcpStream(asio::ip::tcp::socket socket, ITcpStreamHandler* handler)
    : m_Socket(std::move(socket)), m_Handler(handler)
{
}

TcpStream::~TcpStream()
{
    std::error_code ignored;
    m_Socket.close(ignored);
    if (m_Handler != nullptr)
        m_Handler->OnStreamReleased();
}

void TcpStream::ReadAsync(const std::shared_ptr<TcpStream>& stream, void* buffer, size_t size)
{
    TcpStream* self = stream.get();
    self->m_Socket.async_read_some(asio::buffer(buffer, size),
                                   [holder = stream](const std::error_code& error, size_t bytes) {
                                       holder->m_Handler->OnReadCompleted(error, bytes);
                                   });
}

void TcpStream::WriteAsync(const std::shared_ptr<TcpStream>& stream, MessageView data, int tag)
{
    TcpStream* self = stream.get();
    asio::async_write(self->m_Socket, asio::buffer(data.Data(), data.Size()),
                      [holder = stream, tag](const std::error_code& error, size_t bytes) {
                          holder->m_Handler->OnWriteCompleted(error, bytes, tag);
                      });
}

std::error_code TcpStream::Write(MessageView data)
{
    std::error_code error;
    asio::write(m_Socket, asio::buffer(data.Data(), data.Size()), error);
    return error;
}

void TcpStream::Close()
{
    std::error_code ignored;
    if (!m_Socket.is_open())
        return;
    m_Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_Socket.close(ignored);
}

core::string TcpStream::GetRemoteAddress()
{
    if (!m_RemoteAddress.empty())
        return m_RemoteAddress;
    if (!m_Socket.is_open())
        return core::string("<not connected>");

    std::error_code error;
    asio::ip::tcp::endpoint endpoint = m_Socket.remote_endpoint(error);
    if (error)
    {
        m_RemoteAddress = "<unknown>";
        return m_RemoteAddress;
    }
    std::string address = endpoint.address().to_string(error);
    if (error)
    {
        m_RemoteAddress = "<unknown>";
        return m_RemoteAddress;
    }
    char port[8];
    std::snprintf(port, sizeof(port), "%u", static_cast<unsigned>(endpoint.port()));
    if (endpoint.address().is_v6())
    {
        m_RemoteAddress = "[";
        m_RemoteAddress.append(address.c_str(), address.size());
        m_RemoteAddress += "]";
    }
    else
    {
        m_RemoteAddress.assign(address.c_str(), address.size());
    }
    m_RemoteAddress += ":";
    m_RemoteAddress += port;
    return m_RemoteAddress;
}
