#pragma once
// Splits the bytes received on a messaging connection into messages and hands each to its
// handler; the content of a file transfer message goes to the writer the handler supplies.

#include <cstddef>
#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"

class IFileWriter;

// Sizes a peer may declare. A body is held in memory until it is complete and a file is
// written to disk, so both are bounded.
struct TcpMessagingLimits
{
    static constexpr uint64_t kDefaultMaxBodySize = 64ull << 20;
    static constexpr uint64_t kDefaultMaxFileSize = 16ull << 30;

    uint64_t maxBodySize = kDefaultMaxBodySize;
    uint64_t maxFileSize = kDefaultMaxFileSize;
};

// What the sender says about a file it transfers. The name points into the received bytes.
struct FileMessageDescription
{
    MessageView name;
    uint64_t fileSize = 0;
};

class MessageReader
{
public:
    class IMessageHandler
    {
    public:
        virtual ~IMessageHandler() = default;
        // name holds exactly 3 characters, not terminated.
        virtual void OnHandshakeMessage(const char* name, uint16_t protocolVersion, uint16_t messagingVersion) = 0;
        virtual void OnApplicationMessage(MessageView message) = 0;
        // Returns the writer of the content, or null to have the content read and dropped.
        virtual IFileWriter* OnFileMessageBegin(const FileMessageDescription& file, MessageView data) = 0;
        // The content has been consumed; the writer is null when there was none or a write failed.
        virtual void OnFileMessageCompleted(IFileWriter* writer) = 0;
        // Asked before each step: true stops the reader where it is until the next Read.
        virtual bool IsReadingSuspended() = 0;
    };

    enum class ReadState : uint8_t
    {
        ReadMessage,
        ContinueFileTransferRead,
        Failed,
    };

    explicit MessageReader(const TcpMessagingLimits& limits) : m_Limits(limits) {}

    // Consumes every complete message at the start of data (and file content up to what has
    // arrived); returns the number of bytes consumed. Views passed to the handler point into
    // data and are valid during the call only. After a framing fault HasFailed is true,
    // GetError tells why and nothing more is read.
    size_t Read(const uint8_t* data, size_t size, IMessageHandler& handler);

    bool IsHandshakeReceived() const { return m_HandshakeReceived; }
    bool HasFailed() const { return m_State == ReadState::Failed; }
    const char* GetError() const { return m_Error; }
    ReadState GetState() const { return m_State; }
    uint64_t GetFileBytesRemaining() const { return m_FileWriteBytesRemain; }

private:
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void CompleteFile(IMessageHandler& handler);

    TcpMessagingLimits m_Limits;
    ReadState m_State = ReadState::ReadMessage;
    bool m_HandshakeReceived = false;
    uint64_t m_FileWriteBytesRemain = 0;
    IFileWriter* m_FileWriter = nullptr;
    char m_Error[160] = {};
};
