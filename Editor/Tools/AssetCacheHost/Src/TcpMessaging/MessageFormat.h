#pragma once
// The framing of a messaging connection: every message is a 9-byte header (kind, body size)
// followed by its body; a file transfer message is followed by the raw file content.

#include <cstddef>
#include <cstdint>

enum MessageKind : uint8_t
{
    kMessageKindHandshake = 0,
    kMessageKindApplication = 1,
    kMessageKindFile = 2,
};

#pragma pack(push, 1)
struct MessageHeader
{
    uint8_t kind;
    uint64_t bodySize; // bytes of body after the header; for a file message the content is not counted
};

struct HandshakeBody
{
    char protocolName[3]; // no terminator
    uint16_t protocolVersion;
    uint16_t messagingVersion;
};

// Fixed start of a file transfer message body; the name and the describing message follow.
struct FileMessageBody
{
    uint16_t nameLength;
    uint16_t dataLength;
    uint64_t fileSize;
};
#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 9 && offsetof(MessageHeader, bodySize) == 1);
static_assert(sizeof(HandshakeBody) == 7 && offsetof(HandshakeBody, protocolVersion) == 3 &&
              offsetof(HandshakeBody, messagingVersion) == 5);
static_assert(sizeof(FileMessageBody) == 12 && offsetof(FileMessageBody, dataLength) == 2 &&
              offsetof(FileMessageBody, fileSize) == 4);

inline constexpr size_t kMessageHeaderSize = sizeof(MessageHeader);
inline constexpr size_t kHandshakeMessageSize = kMessageHeaderSize + sizeof(HandshakeBody); // 16
// Peers write 5 into the handshake's size field although its body has 7 bytes; receivers
// therefore never trust that field and wait for all 16 bytes.
inline constexpr uint64_t kHandshakeSizeField = 5;
inline constexpr uint16_t kTcpMessagingVersion = 1;
inline constexpr size_t kMaxFileMessageNameLength = 0xFFFF;
inline constexpr size_t kMaxFileMessageDataLength = 0xFFFF;
