#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingSession.h"

#include <asio/error.hpp>
#include <chrono>
#include <cstring>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileInterfaces.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageFormat.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageWriter.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
bool IsOperationAborted(const std::error_code& error)
{
    return error == asio::error::operation_aborted;
}

// A buffer that once held an unusually large message gives its memory back when it is empty
// again, so one big request does not pin that much memory for the rest of the connection.
void TrimBuffer(dynamic_array<uint8_t>& buffer)
{
    if (buffer.size() == 0 && buffer.capacity() > 2 * TcpMessagingSession::kContentReceiveSize)
    {
        buffer.clear_dealloc();
        buffer.reserve(TcpMessagingSession::kBufferCapacity);
    }
}

void AppendBytes(dynamic_array<uint8_t>& to, const dynamic_array<uint8_t>& from)
{
    if (from.size() == 0)
        return;
    size_t start = to.size();
    to.resize_uninitialized(start + from.size());
    std::memcpy(to.data() + start, from.data(), from.size());
}
} // namespace

TcpMessagingSession::TcpMessagingSession(asio::ip::tcp::socket socket, ITcpMessagingSessionHandlerInternal& handler,
                                         const TcpMessagingLimits& limits)
    : m_Handler(handler), m_MessageReader(limits)
{
    m_Stream = std::make_shared<TcpStream>(std::move(socket), static_cast<ITcpStreamHandler*>(this));
    m_WriteBuffer.reserve(kBufferCapacity);
    m_ReadBuffer.reserve(kBufferCapacity);
}

TcpMessagingSession::~TcpMessagingSession()
{
    Close();
    std::unique_lock<std::mutex> lock(m_ReleasedMutex);
    while (!m_Released)
    {
        if (!m_ReleasedEvent.wait_for(lock, std::chrono::seconds(5), [this] { return m_Released; }))
            ErrorString("Waiting for event failed");
    }
}

std::shared_ptr<TcpStream> TcpMessagingSession::GetStream()
{
    Mutex::AutoLock lock(m_Lock);
    return m_Stream;
}

bool TcpMessagingSession::IsOpen()
{
    std::shared_ptr<TcpStream> stream = GetStream();
    return stream && stream->IsOpen();
}

void TcpMessagingSession::StartReceiving()
{
    std::shared_ptr<TcpStream> stream = GetStream();
    if (stream && !m_ReceiveInFlight)
        StartReceive(stream);
}

void TcpMessagingSession::StartReceive(const std::shared_ptr<TcpStream>& stream)
{
    size_t size = kReceiveSize;
    // Before the peer's handshake receives stay small, so that the byte count of an oversized
    // opening is reported the same whatever the peer sent at once.
    if (!m_MessageReader.IsHandshakeReceived())
        size = kHandshakeReceiveSize;
    else if (m_MessageReader.GetState() == MessageReader::ReadState::ContinueFileTransferRead &&
             m_MessageReader.GetFileBytesRemaining() > kReceiveSize)
        size = m_MessageReader.GetFileBytesRemaining() < kContentReceiveSize
                   ? static_cast<size_t>(m_MessageReader.GetFileBytesRemaining())
                   : kContentReceiveSize;
    m_ReadBuffer.resize_uninitialized(m_UnprocessedBytes + size);
    m_ReceiveInFlight = true;
    TcpStream::ReadAsync(stream, m_ReadBuffer.data() + m_UnprocessedBytes, size);
}

void TcpMessagingSession::OnReadCompleted(const std::error_code& error, size_t bytes)
{
    m_ReceiveInFlight = false;
    if (error)
    {
        if (!IsOperationAborted(error))
            CloseForTransportError(error);
        return;
    }
    m_UnprocessedBytes += bytes;
    ProcessReceivedBytes();
}

void TcpMessagingSession::ProcessReceivedBytes()
{
    if (m_Processing)
        return;
    std::shared_ptr<TcpStream> stream = GetStream();
    if (!stream)
        return;

    // Nothing may follow a handshake before the other side's handshake has arrived, so more
    // than one handshake's worth of bytes is a protocol fault.
    if (!m_MessageReader.IsHandshakeReceived() && m_UnprocessedBytes > kHandshakeMessageSize)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "Invalid Protocol Message Size. Bytes received=%zu. Bytes expected=%zu",
                      m_UnprocessedBytes, kHandshakeMessageSize);
        CloseForProtocolError(core::string(text));
        return;
    }

    m_Processing = true;
    size_t consumed = m_MessageReader.Read(m_ReadBuffer.data(), m_UnprocessedBytes, *this);
    m_Processing = false;
    if (m_MessageReader.HasFailed())
    {
        CloseForProtocolError(core::string(m_MessageReader.GetError()));
        return;
    }
    if (consumed > 0)
    {
        m_UnprocessedBytes -= consumed;
        if (m_UnprocessedBytes > 0)
            std::memmove(m_ReadBuffer.data(), m_ReadBuffer.data() + consumed, m_UnprocessedBytes);
    }
    if (m_UnprocessedBytes == 0)
    {
        m_ReadBuffer.resize_uninitialized(0);
        TrimBuffer(m_ReadBuffer);
    }
    if (!m_ReceiveInFlight && !IsReadingSuspended())
    {
        if (std::shared_ptr<TcpStream> open = GetStream())
            StartReceive(open);
    }
}

bool TcpMessagingSession::IsReadingSuspended()
{
    if (!GetStream())
        return true;
    // While a file goes out nothing else may be sent, so no further request is taken up
    // until its last chunk has left.
    if (m_FileReader != nullptr)
        return true;
    return m_PendingBuffer.size() > kMaxQueuedOutput;
}

void TcpMessagingSession::OnHandshakeMessage(const char* name, uint16_t protocolVersion, uint16_t messagingVersion)
{
    m_Handler.OnHandshake(*this, name, protocolVersion, messagingVersion);
}

void TcpMessagingSession::OnApplicationMessage(MessageView message)
{
    m_Handler.OnMessageReceived(*this, message);
}

IFileWriter* TcpMessagingSession::OnFileMessageBegin(const FileMessageDescription& file, MessageView data)
{
    return m_Handler.OnFileReceiveBegin(*this, file, data);
}

void TcpMessagingSession::OnFileMessageCompleted(IFileWriter* writer)
{
    m_Handler.OnFileReceiveCompleted(*this, writer);
}

void TcpMessagingSession::SendHandshake(const char* protocolName, uint16_t protocolVersion)
{
    std::shared_ptr<TcpStream> stream = GetStream();
    if (!stream)
        return;
    dynamic_array<uint8_t> handshake;
    MessageWriter::WriteHandshake(handshake, protocolName, protocolVersion);
    std::error_code error = stream->Write(MessageView(handshake.data(), handshake.size()));
    if (error)
        m_Handler.OnTransportError(*this, error);
}

void TcpMessagingSession::SendMessage(MessageView message)
{
    std::shared_ptr<TcpStream> stream = GetStream();
    if (!stream)
        return;
    if (message.Size() == 0)
    {
        Assert(message.Size() > 0);
        return;
    }
    MessageWriter::WriteApplicationMessage(m_FileReader != nullptr ? m_AfterFileBuffer : m_PendingBuffer, message);
    FlushWrites(stream);
}

void TcpMessagingSession::SendFileMessage(MessageView message, IFileReader* reader)
{
    std::shared_ptr<TcpStream> stream = GetStream();
    if (!stream)
        return;
    if (m_FileReader != nullptr || reader == nullptr)
    {
        Assert(!m_FileReader && reader);
        return;
    }
    m_FileSize = reader->GetSize();
    core::string fileName = reader->GetFileName();
    size_t headerBytes = MessageWriter::WriteFileMessageHeader(m_PendingBuffer, fileName, message, m_FileSize);
    printf_console("TcpMessagingSession::SendFileMessage - bytes=%zu file name='%s' size=%llu\n", headerBytes,
                   fileName.c_str(), static_cast<unsigned long long>(m_FileSize));
    m_FileReader = reader;
    m_FileBytesSent = 0;
    m_FileOverrun = false;
    m_FileHeaderPending = true;
    FlushWrites(stream);
}

void TcpMessagingSession::FlushWrites(const std::shared_ptr<TcpStream>& stream)
{
    if (m_WriteInFlight || m_FileContentSending || m_PendingBuffer.size() == 0)
        return;
    m_WriteBuffer.swap(m_PendingBuffer);
    m_PendingBuffer.resize_uninitialized(0);
    int tag = kWriteTagMessage;
    if (m_FileHeaderPending)
    {
        // The header is the last thing in the batch; its completion starts the content.
        m_FileHeaderPending = false;
        m_FileContentSending = true;
        tag = kWriteTagFile;
    }
    m_WriteInFlight = true;
    TcpStream::WriteAsync(stream, MessageView(m_WriteBuffer.data(), m_WriteBuffer.size()), tag);
}

void TcpMessagingSession::OnWriteCompleted(const std::error_code& error, size_t, int tag)
{
    m_WriteInFlight = false;
    if (error)
    {
        if (!IsOperationAborted(error))
            CloseForTransportError(error);
        return;
    }
    if (tag == kWriteTagFile)
    {
        ContinueFileSend();
        return;
    }
    m_WriteBuffer.resize_uninitialized(0);
    TrimBuffer(m_WriteBuffer);
    if (std::shared_ptr<TcpStream> stream = GetStream())
        FlushWrites(stream);
    if (!m_ReceiveInFlight && !IsReadingSuspended())
        ProcessReceivedBytes();
}

void TcpMessagingSession::ContinueFileSend()
{
    if (m_FileReader == nullptr)
    {
        Assert(m_FileReader);
        return;
    }

    // A file on disk goes from the file system cache to the socket without a copy through
    // the reader's buffer; the announced size decides where it ends.
    int file = m_FileReader->GetNativeFileHandle();
    if (file >= 0)
    {
        if (m_FileBytesSent == m_FileSize)
        {
            FinishFileSend();
            return;
        }
        std::shared_ptr<TcpStream> stream = GetStream();
        if (!stream)
            return;
        uint64_t remaining = m_FileSize - m_FileBytesSent;
        size_t chunk = remaining < kZeroCopyChunkSize ? static_cast<size_t>(remaining) : kZeroCopyChunkSize;
        uint64_t offset = m_FileBytesSent;
        m_FileBytesSent += chunk;
        m_WriteInFlight = true;
        TcpStream::SendFileAsync(stream, file, offset, chunk, kWriteTagFile);
        return;
    }

    if (m_FileReader->IsEOF() || m_FileOverrun)
    {
        FinishFileSend();
        return;
    }

    // The peer takes exactly the announced number of bytes as content: a file that grew is
    // cut there, and one that cannot be read to that size ends the connection, because
    // anything sent after a short content would be read as content.
    MessageView chunk = m_FileReader->Read(kFileChunkSize);
    uint64_t remaining = m_FileSize - m_FileBytesSent;
    if (chunk.Size() >= remaining)
    {
        m_FileOverrun = chunk.Size() > remaining;
        chunk = MessageView(chunk.Data(), static_cast<size_t>(remaining));
    }
    else if (m_FileReader->IsEOF())
    {
        printf_console("TcpMessagingSession::SendFileMessage - file '%s' ended after %llu of %llu bytes\n",
                       m_FileReader->GetFileName().c_str(),
                       static_cast<unsigned long long>(m_FileBytesSent + chunk.Size()),
                       static_cast<unsigned long long>(m_FileSize));
        CloseForTransportError(std::make_error_code(std::errc::io_error));
        return;
    }
    m_FileBytesSent += chunk.Size();

    std::shared_ptr<TcpStream> stream = GetStream();
    if (!stream)
        return;
    m_WriteInFlight = true;
    TcpStream::WriteAsync(stream, chunk, kWriteTagFile);
}

void TcpMessagingSession::FinishFileSend()
{
    IFileReader* reader = m_FileReader;
    m_FileReader = nullptr;
    m_FileContentSending = false;
    m_WriteBuffer.resize_uninitialized(0);
    AppendBytes(m_PendingBuffer, m_AfterFileBuffer);
    m_AfterFileBuffer.resize_uninitialized(0);
    m_Handler.OnFileSendCompleted(*this, reader);
    if (std::shared_ptr<TcpStream> stream = GetStream())
        FlushWrites(stream);
    if (!m_ReceiveInFlight && !IsReadingSuspended())
        ProcessReceivedBytes();
}

void TcpMessagingSession::Close()
{
    std::shared_ptr<TcpStream> stream;
    {
        Mutex::AutoLock lock(m_Lock);
        stream.swap(m_Stream);
    }
    if (stream)
        stream->Close();
    // Dropping this reference releases the stream now when no operation holds it any more.
}

void TcpMessagingSession::CloseForProtocolError(const core::string& text)
{
    if (!GetStream())
        return;
    Close();
    m_Handler.OnProtocolError(*this, text);
}

void TcpMessagingSession::CloseForTransportError(const std::error_code& error)
{
    if (!GetStream())
        return;
    Close();
    m_Handler.OnTransportError(*this, error);
}

void TcpMessagingSession::OnStreamReleased()
{
    m_Handler.OnSessionClosed(*this);
    std::lock_guard<std::mutex> lock(m_ReleasedMutex);
    m_Released = true;
    m_ReleasedEvent.notify_all();
}

const core::string& TcpMessagingSession::GetRemoteAddress()
{
    static const core::string kNotConnected("<not connected>");
    if (m_RemoteAddress.empty())
    {
        std::shared_ptr<TcpStream> stream = GetStream();
        if (stream && stream->IsOpen())
            m_RemoteAddress = stream->GetRemoteAddress();
    }
    return m_RemoteAddress.empty() ? kNotConnected : m_RemoteAddress;
}
