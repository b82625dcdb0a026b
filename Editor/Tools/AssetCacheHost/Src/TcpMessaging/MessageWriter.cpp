#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageWriter.h"

#include <cstring>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
uint8_t* Grow(dynamic_array<uint8_t>& out, size_t bytes)
{
    size_t start = out.size();
    out.resize_uninitialized(start + bytes);
    return out.data() + start;
}

void WriteHeader(uint8_t* at, MessageKind kind, uint64_t bodySize)
{
    at[0] = kind;
    StoreLittleEndian<uint64_t>(at + offsetof(MessageHeader, bodySize), bodySize);
}
} // namespace

void MessageWriter::WriteHandshake(dynamic_array<uint8_t>& out, const char* protocolName, uint16_t protocolVersion)
{
    uint8_t* at = Grow(out, kHandshakeMessageSize);
    WriteHeader(at, kMessageKindHandshake, kHandshakeSizeField);
    uint8_t* body = at + kMessageHeaderSize;
    std::memcpy(body + offsetof(HandshakeBody, protocolName), protocolName, 3);
    StoreLittleEndian<uint16_t>(body + offsetof(HandshakeBody, protocolVersion), protocolVersion);
    StoreLittleEndian<uint16_t>(body + offsetof(HandshakeBody, messagingVersion), kTcpMessagingVersion);
}

void MessageWriter::WriteApplicationMessage(dynamic_array<uint8_t>& out, MessageView message)
{
    Assert(message.Size() > 0);
    uint8_t* at = Grow(out, kMessageHeaderSize + message.Size());
    WriteHeader(at, kMessageKindApplication, message.Size());
    if (message.Size() > 0)
        std::memcpy(at + kMessageHeaderSize, message.Data(), message.Size());
}

size_t MessageWriter::WriteFileMessageHeader(dynamic_array<uint8_t>& out, const core::string& fileName,
                                             MessageView message, uint64_t fileSize)
{
    // Both lengths travel as 16-bit fields; longer texts cannot be described.
    AssertMsg(fileName.size() <= kMaxFileMessageNameLength, "File transfer name longer than 65535 bytes");
    AssertMsg(message.Size() <= kMaxFileMessageDataLength, "File transfer message longer than 65535 bytes");
    uint16_t nameLength = static_cast<uint16_t>(fileName.size());
    uint16_t dataLength = static_cast<uint16_t>(message.Size());

    size_t total = kMessageHeaderSize + sizeof(FileMessageBody) + nameLength + dataLength;
    uint8_t* at = Grow(out, total);
    WriteHeader(at, kMessageKindFile, sizeof(FileMessageBody) + nameLength + dataLength);
    uint8_t* body = at + kMessageHeaderSize;
    StoreLittleEndian<uint16_t>(body + offsetof(FileMessageBody, nameLength), nameLength);
    StoreLittleEndian<uint16_t>(body + offsetof(FileMessageBody, dataLength), dataLength);
    StoreLittleEndian<uint64_t>(body + offsetof(FileMessageBody, fileSize), fileSize);
    uint8_t* name = body + sizeof(FileMessageBody);
    if (nameLength > 0)
        std::memcpy(name, fileName.c_str(), nameLength);
    if (dataLength > 0)
        std::memcpy(name + nameLength, message.Data(), dataLength);
    return total;
}
