#pragma once
// One framed messaging connection: keeps a receive outstanding, splits what arrives into
// messages for its handler, and sends messages and files in the order they are given.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/ITcpMessagingSessionHandler.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageReader.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpStream.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/DynamicArray.h"

class IFileReader;

class TcpMessagingSession : private MessageReader::IMessageHandler, private ITcpStreamHandler
{
public:
    static constexpr size_t kBufferCapacity = 131072;
    // Bytes asked for by one receive. Only memory use and the number of system calls depend
    // on it; the peer cannot tell.
    static constexpr size_t kReceiveSize = 65536;
    static constexpr size_t kHandshakeReceiveSize = 1024;
    // While file content arrives, receives take up to this much at once.
    static constexpr size_t kContentReceiveSize = 1u << 20;
    static constexpr size_t kFileChunkSize = 131072;
    static constexpr size_t kZeroCopyChunkSize = 1u << 20;
    // While more output than this waits behind a slow peer, no further requests are read, so
    // a client that sends without reading cannot make the server queue without bound.
    static constexpr size_t kMaxQueuedOutput = 4u << 20;

    enum WriteTag : int
    {
        kWriteTagMessage = 0,
        kWriteTagFile = 2, // the header or a chunk of a file being sent
    };

    TcpMessagingSession(asio::ip::tcp::socket socket, ITcpMessagingSessionHandlerInternal& handler,
                        const TcpMessagingLimits& limits);
    // Closes the connection and waits until the connection object has been released, so it
    // runs after OnSessionClosed or on a thread other than the one inside IOService::Run.
    ~TcpMessagingSession();

    void StartReceiving();
    void SendHandshake(const char* protocolName, uint16_t protocolVersion);
    void SendMessage(MessageView message);
    // Announces the file and streams its content from the reader, which the caller keeps
    // until OnFileSendCompleted (or the end of the session).
    void SendFileMessage(MessageView message, IFileReader* reader);
    void Close();
    const core::string& GetRemoteAddress();
    bool IsOpen();

private:
    std::shared_ptr<TcpStream> GetStream();
    void StartReceive(const std::shared_ptr<TcpStream>& stream);
    void ProcessReceivedBytes();
    void FlushWrites(const std::shared_ptr<TcpStream>& stream);
    void ContinueFileSend();
    void FinishFileSend();
    void CloseForProtocolError(const core::string& text);
    void CloseForTransportError(const std::error_code& error);

    // MessageReader::IMessageHandler
    void OnHandshakeMessage(const char* name, uint16_t protocolVersion, uint16_t messagingVersion) override;
    void OnApplicationMessage(MessageView message) override;
    IFileWriter* OnFileMessageBegin(const FileMessageDescription& file, MessageView data) override;
    void OnFileMessageCompleted(IFileWriter* writer) override;
    bool IsReadingSuspended() override;

    // ITcpStreamHandler
    void OnReadCompleted(const std::error_code& error, size_t bytes) override;
    void OnWriteCompleted(const std::error_code& error, size_t bytes, int tag) override;
    void OnStreamReleased() override;

    ITcpMessagingSessionHandlerInternal& m_Handler;
    Mutex m_Lock; // guards m_Stream against a Close from another thread
    std::shared_ptr<TcpStream> m_Stream;

    // Set once the stream has been released (auto-reset event of the connection object).
    std::mutex m_ReleasedMutex;
    std::condition_variable m_ReleasedEvent;
    bool m_Released = false;

    IFileReader* m_FileReader = nullptr;
    uint64_t m_FileSize = 0;
    uint64_t m_FileBytesSent = 0;
    bool m_FileHeaderPending = false;  // the header waits in m_PendingBuffer
    bool m_FileContentSending = false; // the header has gone, chunks follow
    bool m_FileOverrun = false;        // the file grew: everything announced has been sent

    dynamic_array<uint8_t> m_WriteBuffer;     // owned by the send in flight
    dynamic_array<uint8_t> m_PendingBuffer;   // encoded messages waiting for the next send
    dynamic_array<uint8_t> m_AfterFileBuffer; // messages given while a file is being sent
    bool m_WriteInFlight = false;

    dynamic_array<uint8_t> m_ReadBuffer;
    size_t m_UnprocessedBytes = 0;
    bool m_ReceiveInFlight = false;
    bool m_Processing = false;
    MessageReader m_MessageReader;

    core::string m_RemoteAddress;
};
