#pragma once
// One connected TCP socket shared between a messaging session and its pending operations: the
// stream lives until the last operation that holds it has completed.

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <system_error>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"
#include "Runtime/Core/Containers/String.h"

// Receives the completions of a stream's operations and learns when the stream is gone.
class ITcpStreamHandler
{
public:
    virtual void OnReadCompleted(const std::error_code& error, size_t bytes) = 0;
    virtual void OnWriteCompleted(const std::error_code& error, size_t bytes, int tag) = 0;
    // The last holder let go of the stream; called from its destructor.
    virtual void OnStreamReleased() = 0;

protected:
    ~ITcpStreamHandler() = default;
};

class TcpStream
{
public:
    TcpStream(asio::ip::tcp::socket socket, ITcpStreamHandler* handler);
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Receives up to size bytes into buffer; the stream is held until completion.
    static void ReadAsync(const std::shared_ptr<TcpStream>& stream, void* buffer, size_t size);
    // Sends the whole range (or stops at the first error); the range must stay untouched and
    // the stream is held until the single completion.
    static void WriteAsync(const std::shared_ptr<TcpStream>& stream, MessageView data, int tag);
    // Sends count bytes of a file from offset straight from the file system cache; the
    // completion reports the bytes sent, or an error when the file ended first.
    static void SendFileAsync(const std::shared_ptr<TcpStream>& stream, int file, uint64_t offset, size_t count,
                              int tag);
    // Blocking send of the whole range.
    std::error_code Write(MessageView data);

    bool IsOpen() const { return m_Socket.is_open(); }
    // Shuts the connection down in both directions and closes the socket; pending operations
    // complete with operation aborted.
    void Close();
    // "a.b.c.d:port", "[v6]:port", "<unknown>" when the peer cannot be read, "<not connected>"
    // once closed. Computed once while open.
    core::string GetRemoteAddress();

    asio::ip::tcp::socket& GetSocket() { return m_Socket; }

private:
    static void ContinueSendFile(const std::shared_ptr<TcpStream>& stream, int file, uint64_t offset, size_t count,
                                 size_t done, int tag);
    static void PostWriteCompletion(const std::shared_ptr<TcpStream>& stream, const std::error_code& error,
                                    size_t bytes, int tag);

    asio::ip::tcp::socket m_Socket;
    ITcpStreamHandler* m_Handler;
    core::string m_RemoteAddress;
};
