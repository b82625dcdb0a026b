#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageReader.h"

#include <cstdarg>
#include <cstdio>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileInterfaces.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageFormat.h"

void MessageReader::Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_Error, sizeof(m_Error), format, args);
    va_end(args);
    m_State = ReadState::Failed;
}

void MessageReader::CompleteFile(IMessageHandler& handler)
{
    IFileWriter* writer = m_FileWriter;
    m_FileWriter = nullptr;
    m_State = ReadState::ReadMessage;
    // A writer that cannot publish the file counts as a failed write: the sender must not be
    // told that the file was stored.
    if (writer != nullptr && !writer->WriteCompleted())
        writer = nullptr;
    handler.OnFileMessageCompleted(writer);
}

size_t MessageReader::Read(const uint8_t* data, size_t size, IMessageHandler& handler)
{
    size_t consumed = 0;
    while (m_State != ReadState::Failed && !handler.IsReadingSuspended())
    {
        size_t available = size - consumed;
        const uint8_t* at = data + consumed;

        if (m_State == ReadState::ContinueFileTransferRead)
        {
            size_t take = m_FileWriteBytesRemain < available ? static_cast<size_t>(m_FileWriteBytesRemain) : available;
            if (take > 0 && m_FileWriter != nullptr && !m_FileWriter->Write(MessageView(at, take)))
                m_FileWriter = nullptr; // the rest of the content is read and dropped
            consumed += take;
            m_FileWriteBytesRemain -= take;
            if (m_FileWriteBytesRemain != 0)
                break;
            CompleteFile(handler);
            continue;
        }

        if (!m_HandshakeReceived)
        {
            if (available == 0)
                break;
            if (at[0] != kMessageKindHandshake)
            {
                Fail("Invalid Message Format");
                break;
            }
            if (available < kHandshakeMessageSize)
                break;
            const uint8_t* body = at + kMessageHeaderSize;
            char name[3] = {static_cast<char>(body[0]), static_cast<char>(body[1]), static_cast<char>(body[2])};
            uint16_t protocolVersion = LoadLittleEndian<uint16_t>(body + offsetof(HandshakeBody, protocolVersion));
            uint16_t messagingVersion = LoadLittleEndian<uint16_t>(body + offsetof(HandshakeBody, messagingVersion));
            consumed += kHandshakeMessageSize;
            m_HandshakeReceived = true;
            handler.OnHandshakeMessage(name, protocolVersion, messagingVersion);
            continue;
        }

        if (available < kMessageHeaderSize)
            break;
        uint8_t kind = at[0];
        uint64_t bodySize = LoadLittleEndian<uint64_t>(at + offsetof(MessageHeader, bodySize));
        if (kind == kMessageKindHandshake)
        {
            Fail("Invalid Message Format: handshake received twice");
            break;
        }
        if (kind != kMessageKindApplication && kind != kMessageKindFile)
        {
            Fail("Invalid Message Format");
            break;
        }
        if (bodySize > m_Limits.maxBodySize)
        {
            Fail("Invalid Message Format: body of %llu bytes exceeds the limit of %llu bytes",
                 static_cast<unsigned long long>(bodySize), static_cast<unsigned long long>(m_Limits.maxBodySize));
            break;
        }
        if (kind == kMessageKindApplication && bodySize == 0)
        {
            Fail("Invalid Message Format: empty application message");
            break;
        }
        if (kind == kMessageKindFile && bodySize < sizeof(FileMessageBody))
        {
            Fail("Invalid Message Format: file message body of %llu bytes", static_cast<unsigned long long>(bodySize));
            break;
        }
        if (available - kMessageHeaderSize < bodySize)
            break; // incomplete: wait for the rest of the body
        const uint8_t* body = at + kMessageHeaderSize;
        size_t messageSize = kMessageHeaderSize + static_cast<size_t>(bodySize);

        if (kind == kMessageKindApplication)
        {
            consumed += messageSize;
            handler.OnApplicationMessage(MessageView(body, static_cast<size_t>(bodySize)));
            continue;
        }

        uint16_t nameLength = LoadLittleEndian<uint16_t>(body + offsetof(FileMessageBody, nameLength));
        uint16_t dataLength = LoadLittleEndian<uint16_t>(body + offsetof(FileMessageBody, dataLength));
        uint64_t fileSize = LoadLittleEndian<uint64_t>(body + offsetof(FileMessageBody, fileSize));
        if (sizeof(FileMessageBody) + nameLength + dataLength != bodySize)
        {
            Fail("Invalid Message Format: file message lengths (name %u, data %u) do not match its body of %llu bytes",
                 nameLength, dataLength, static_cast<unsigned long long>(bodySize));
            break;
        }
        if (fileSize > m_Limits.maxFileSize)
        {
            Fail("Invalid Message Format: file of %llu bytes exceeds the limit of %llu bytes",
                 static_cast<unsigned long long>(fileSize), static_cast<unsigned long long>(m_Limits.maxFileSize));
            break;
        }
        consumed += messageSize;
        FileMessageDescription file;
        file.name = MessageView(body + sizeof(FileMessageBody), nameLength);
        file.fileSize = fileSize;
        MessageView describing(body + sizeof(FileMessageBody) + nameLength, dataLength);
        m_FileWriter = handler.OnFileMessageBegin(file, describing);
        m_FileWriteBytesRemain = fileSize;
        m_State = ReadState::ContinueFileTransferRead;
    }
    return consumed;
}
