#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpStream.h"

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <sys/sendfile.h>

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
                                   [holder = stream](const std::error_code& error, size_t bytes)
                                   { holder->m_Handler->OnReadCompleted(error, bytes); });
}

void TcpStream::WriteAsync(const std::shared_ptr<TcpStream>& stream, MessageView data, int tag)
{
    TcpStream* self = stream.get();
    asio::async_write(self->m_Socket, asio::buffer(data.Data(), data.Size()),
                      [holder = stream, tag](const std::error_code& error, size_t bytes)
                      { holder->m_Handler->OnWriteCompleted(error, bytes, tag); });
}

void TcpStream::PostWriteCompletion(const std::shared_ptr<TcpStream>& stream, const std::error_code& error,
                                    size_t bytes, int tag)
{
    // Completions never run inside the call that started the operation.
    asio::post(stream->m_Socket.get_executor(),
               [holder = stream, error, bytes, tag] { holder->m_Handler->OnWriteCompleted(error, bytes, tag); });
}

void TcpStream::SendFileAsync(const std::shared_ptr<TcpStream>& stream, int file, uint64_t offset, size_t count,
                              int tag)
{
    std::error_code error;
    stream->m_Socket.non_blocking(true, error);
    if (error)
    {
        PostWriteCompletion(stream, error, 0, tag);
        return;
    }
    ContinueSendFile(stream, file, offset, count, 0, tag);
}

void TcpStream::ContinueSendFile(const std::shared_ptr<TcpStream>& stream, int file, uint64_t offset, size_t count,
                                 size_t done, int tag)
{
    // Each pass sends what the socket takes now and waits for room for the rest.
    while (done < count)
    {
        off_t position = static_cast<off_t>(offset + done);
        ssize_t sent = ::sendfile(stream->m_Socket.native_handle(), file, &position, count - done);
        if (sent > 0)
        {
            done += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            stream->m_Socket.async_wait(asio::ip::tcp::socket::wait_write,
                                        [holder = stream, file, offset, count, done, tag](const std::error_code& error)
                                        {
                                            if (error)
                                                holder->m_Handler->OnWriteCompleted(error, done, tag);
                                            else
                                                ContinueSendFile(holder, file, offset, count, done, tag);
                                        });
            return;
        }
        // The file ended before the range did, or the send failed.
        std::error_code error =
            sent == 0 ? std::make_error_code(std::errc::io_error) : std::error_code(errno, std::system_category());
        PostWriteCompletion(stream, error, done, tag);
        return;
    }
    PostWriteCompletion(stream, std::error_code(), done, tag);
}

std::error_code TcpStream::Write(MessageView data)
{
    // File sends switch the socket to non-blocking calls; this send waits for room instead.
    std::error_code error;
    m_Socket.non_blocking(false, error);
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
