#pragma once
// A blocking client of the cache server protocol over one TCP connection, for the end-to-end
// tests and the load client: it frames, sends and receives messages and builds and reads the
// request and response blobs. Every wait is bounded by a timeout.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "Editor/Tools/AssetCacheHost/Src/AssetCacheProtocol.h"

namespace AssetCacheClientRecords
{
// A dependencies record whose first 16 bytes are versionHash and which names its source asset.
std::vector<uint8_t> MakeDependencies(const Hash128& versionHash, const std::string& assetName);
// A meta-info record whose first 16 bytes are metaInfoHash, with typed properties.
std::vector<uint8_t> MakeMetaInfo(const Hash128& metaInfoHash,
                                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& properties = {});
// Import statistics of size bytes (at least 34) with the reliability index at byte 32.
std::vector<uint8_t> MakeImportStats(uint16_t reliabilityIndex, size_t size = 40, uint8_t fill = 0);
uint16_t ReadReliabilityIndex(const std::vector<uint8_t>& importStats);
Hash128 MakeHash(uint64_t low, uint64_t high = 0);
BlobArtifactKey MakeKey(uint32_t guidSeed, int32_t nativeImporterType = 1);
} // namespace AssetCacheClientRecords

struct ClientVersionRecords
{
    std::vector<uint8_t> dependencies;
    std::vector<uint8_t> metaInfo;
    std::vector<uint8_t> importStats;
};

namespace AssetCacheClientRequests
{
std::vector<uint8_t> Resolve(const std::vector<BlobArtifactKey>& keys, uint32_t requestId,
                             uint16_t minReliabilityIndex);
std::vector<uint8_t> Download(const Hash128& contentHash, uint32_t requestId);
std::vector<uint8_t> Upload(const Hash128& contentHash, uint32_t requestId);
std::vector<uint8_t> AddVersion(const BlobArtifactKey& key, const ClientVersionRecords& version, uint32_t requestId);
std::vector<uint8_t> ReliabilityCheck(const BlobArtifactKey& key, const ClientVersionRecords& version,
                                      uint32_t requestId);
} // namespace AssetCacheClientRequests

struct ResolveResponse
{
    uint32_t requestId = 0;
    std::vector<std::vector<ClientVersionRecords>> results;
};

struct FileResponse
{
    AssetCacheMessageId id = AssetCacheMessageId::DownloadArtifactFileResponse;
    Hash128 contentHash;
    uint32_t requestId = 0;
    uint32_t status = 0;
};

struct AddVersionResponse
{
    BlobArtifactKey key{};
    uint32_t requestId = 0;
    uint32_t status = 0;
};

struct ReliabilityResponse
{
    uint32_t requestId = 0;
    bool hasMessage = false;
    std::string message;
    uint16_t reliabilityIndex = 0;
    uint32_t status = 0;
};

namespace AssetCacheClientResponses
{
bool ParseResolve(const std::vector<uint8_t>& body, ResolveResponse& response);
bool ParseFile(const std::vector<uint8_t>& body, FileResponse& response);
bool ParseAddVersion(const std::vector<uint8_t>& body, AddVersionResponse& response);
bool ParseReliability(const std::vector<uint8_t>& body, ReliabilityResponse& response);
} // namespace AssetCacheClientResponses

class AssetCacheClient
{
public:
    struct Message
    {
        uint8_t kind = 0;
        std::vector<uint8_t> body;    // application message, or the data part of a file message
        std::string fileName;         // file messages only
        uint64_t fileSize = 0;        // file messages only
        std::vector<uint8_t> content; // file content, when kept
        // Handshake fields.
        char protocolName[3] = {};
        uint16_t protocolVersion = 0;
        uint16_t messagingVersion = 0;
    };

    AssetCacheClient() = default;
    ~AssetCacheClient();
    AssetCacheClient(const AssetCacheClient&) = delete;
    AssetCacheClient& operator=(const AssetCacheClient&) = delete;

    bool Connect(const char* address, uint16_t port, int timeoutMilliseconds = 5000);
    void Close();
    bool IsConnected() const { return m_Socket >= 0; }
    int GetSocket() const { return m_Socket; }

    bool SendHandshake(const char* protocolName = "VQJ", uint16_t protocolVersion = 5, uint16_t messagingVersion = 1);
    // Sends ours, then waits for the server's and checks it matches.
    bool Handshake(int timeoutMilliseconds = 5000);

    bool SendBytes(const void* data, size_t size);
    bool SendApplicationMessage(const std::vector<uint8_t>& message);
    // The header and data of a file message followed by size bytes of content.
    bool SendFileMessage(const std::string& name, const std::vector<uint8_t>& data, const void* content, uint64_t size);
    // Only the header and data part; the content is sent by the caller.
    bool SendFileMessageHeader(const std::string& name, const std::vector<uint8_t>& data, uint64_t size);

    // Receives one message; the handshake is read as 16 bytes. keepContent false counts the
    // content of a file message without keeping it.
    bool ReceiveMessage(Message& message, int timeoutMilliseconds = 10000, bool keepContent = true);
    // True once the server has closed the connection (reading until end of stream).
    bool WaitForClose(int timeoutMilliseconds = 5000);
    // Bytes of file content received and not kept, summed over all messages.
    uint64_t GetDiscardedContentBytes() const { return m_DiscardedContent; }

private:
    bool Fill(size_t needed, int timeoutMilliseconds);
    // recv of up to size bytes, waiting (until deadline) only when nothing has arrived.
    ssize_t Receive(void* buffer, size_t size, std::chrono::steady_clock::time_point deadline);
    bool WaitReadable(int timeoutMilliseconds);

    int m_Socket = -1;
    std::vector<uint8_t> m_Buffer;
    size_t m_Start = 0;
    size_t m_End = 0;
    uint64_t m_DiscardedContent = 0;
};
