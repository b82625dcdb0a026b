#pragma once
// Encodes messages in the framing of a messaging connection, appending them to a byte buffer.

#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageFormat.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/DynamicArray.h"

class MessageWriter
{
public:
    // The 16-byte handshake: name (3 characters), protocol version, messaging version.
    static void WriteHandshake(dynamic_array<uint8_t>& out, const char* protocolName, uint16_t protocolVersion);
    // Header kind 1 and the message; the message is never empty.
    static void WriteApplicationMessage(dynamic_array<uint8_t>& out, MessageView message);
    // Header kind 2 and the body describing a file of fileSize bytes; the content is sent
    // separately. Returns the number of bytes appended.
    static size_t WriteFileMessageHeader(dynamic_array<uint8_t>& out, const core::string& fileName, MessageView message,
                                         uint64_t fileSize);
};
