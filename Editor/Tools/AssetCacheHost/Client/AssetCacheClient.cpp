#include "Editor/Tools/AssetCacheHost/Client/AssetCacheClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactRecords.h"
#include "Editor/Tools/AssetCacheHost/Src/BlobView.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageFormat.h"
#include "Runtime/Serialize/Blobification/BlobBuilder.h"

namespace
{
constexpr size_t kReceiveChunk = 1 << 20;

using Clock = std::chrono::steady_clock;

int RemainingMilliseconds(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::vector<uint8_t> ToVector(const BlobBuilder& builder)
{
    dynamic_array<uint8_t> blob(kMemTempAlloc);
    builder.CreateBlob(blob);
    return std::vector<uint8_t>(blob.begin(), blob.end());
}

void CopyVersion(BlobBuilder& builder, ArtifactVersionData& version, const ClientVersionRecords& records)
{
    builder.CopyArray(version.artifactDependencies, records.dependencies.data(), records.dependencies.size());
    builder.CopyArray(version.artifactMetaInfo, records.metaInfo.data(), records.metaInfo.size());
    builder.CopyArray(version.importStats, records.importStats.data(), records.importStats.size());
}

bool ReadVersion(const BlobView& blob, size_t position, ClientVersionRecords& version)
{
    MessageView part;
    if (!blob.ReadByteArray(position + offsetof(ArtifactVersionData, artifactDependencies), part))
        return false;
    version.dependencies.assign(part.Data(), part.Data() + part.Size());
    if (!blob.ReadByteArray(position + offsetof(ArtifactVersionData, artifactMetaInfo), part))
        return false;
    version.metaInfo.assign(part.Data(), part.Data() + part.Size());
    if (!blob.ReadByteArray(position + offsetof(ArtifactVersionData, importStats), part))
        return false;
    version.importStats.assign(part.Data(), part.Data() + part.Size());
    return true;
}
} // namespace

namespace AssetCacheClientRecords
{
std::vector<uint8_t> MakeDependencies(const Hash128& versionHash, const std::string& assetName)
{
    // Version hash, then at 32 an offset to a source asset record (at 40) whose field 56 leads
    // to the name.
    constexpr size_t kSourceAsset = 40;
    constexpr size_t kNameField = kSourceAsset + ArtifactRecords::kSourceAssetNameField;
    constexpr size_t kName = kNameField + 8;
    std::vector<uint8_t> record(kName + assetName.size() + 1, 0);
    std::memcpy(record.data(), &versionHash, sizeof(Hash128));
    StoreLittleEndian<int32_t>(record.data() + ArtifactRecords::kDependenciesSourceAssetField,
                               static_cast<int32_t>(kSourceAsset - ArtifactRecords::kDependenciesSourceAssetField));
    StoreLittleEndian<int32_t>(record.data() + kNameField, static_cast<int32_t>(kName - kNameField));
    std::memcpy(record.data() + kName, assetName.data(), assetName.size());
    return record;
}

std::vector<uint8_t> MakeMetaInfo(const Hash128& metaInfoHash,
                                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& properties)
{
    constexpr size_t kRoot = 88;
    size_t entries = kRoot;
    size_t payload = entries + properties.size() * ArtifactRecords::kMetaInfoPropertyEntrySize;
    size_t size = payload;
    for (const auto& property : properties)
        size += property.first.size() + 1 + property.second.size();
    std::vector<uint8_t> record(size, 0);
    std::memcpy(record.data(), &metaInfoHash, sizeof(Hash128));
    if (!properties.empty())
    {
        StoreLittleEndian<int32_t>(record.data() + ArtifactRecords::kMetaInfoPropertiesField,
                                   static_cast<int32_t>(entries - ArtifactRecords::kMetaInfoPropertiesField));
        StoreLittleEndian<uint32_t>(record.data() + ArtifactRecords::kMetaInfoPropertiesField + 4,
                                    static_cast<uint32_t>(properties.size()));
    }
    size_t at = payload;
    for (size_t i = 0; i < properties.size(); ++i)
    {
        size_t entry = entries + i * ArtifactRecords::kMetaInfoPropertyEntrySize;
        const auto& property = properties[i];
        StoreLittleEndian<int32_t>(record.data() + entry, static_cast<int32_t>(at - entry));
        std::memcpy(record.data() + at, property.first.data(), property.first.size());
        at += property.first.size() + 1;
        StoreLittleEndian<int32_t>(record.data() + entry + 4, static_cast<int32_t>(at - (entry + 4)));
        StoreLittleEndian<uint32_t>(record.data() + entry + 8, static_cast<uint32_t>(property.second.size()));
        if (!property.second.empty())
            std::memcpy(record.data() + at, property.second.data(), property.second.size());
        at += property.second.size();
    }
    return record;
}

std::vector<uint8_t> MakeImportStats(uint16_t reliabilityIndex, size_t size, uint8_t fill)
{
    std::vector<uint8_t> stats(
        size < ArtifactRecords::kMinImportStatsSize ? ArtifactRecords::kMinImportStatsSize : size, fill);
    StoreLittleEndian<uint16_t>(stats.data() + ArtifactRecords::kReliabilityIndexOffset, reliabilityIndex);
    return stats;
}

uint16_t ReadReliabilityIndex(const std::vector<uint8_t>& importStats)
{
    uint16_t index = 0;
    ArtifactRecords::ReadReliabilityIndex(MessageView(importStats.data(), importStats.size()), index);
    return index;
}

Hash128 MakeHash(uint64_t low, uint64_t high)
{
    Hash128 hash;
    std::memcpy(reinterpret_cast<uint8_t*>(&hash), &low, 8);
    std::memcpy(reinterpret_cast<uint8_t*>(&hash) + 8, &high, 8);
    return hash;
}

BlobArtifactKey MakeKey(uint32_t guidSeed, int32_t nativeImporterType)
{
    BlobArtifactKey key{};
    key.guid.data[0] = guidSeed;
    key.guid.data[1] = 0x5eed0000u ^ guidSeed;
    key.guid.data[2] = 7;
    key.guid.data[3] = 11;
    key.nativeImporterType = nativeImporterType;
    key.scriptedImporterType = MakeHash(0x1234, guidSeed);
    return key;
}
} // namespace AssetCacheClientRecords

namespace AssetCacheClientRequests
{
std::vector<uint8_t> Resolve(const std::vector<BlobArtifactKey>& keys, uint32_t requestId, uint16_t minReliabilityIndex)
{
    BlobBuilder builder;
    ResolveArtifactMetaDataBatchRequest* root = builder.Allocate<ResolveArtifactMetaDataBatchRequest>();
    root->id = AssetCacheMessageId::ResolveArtifactMetaDataBatchRequest;
    root->requestId = requestId;
    root->minReliabilityIndex = minReliabilityIndex;
    BlobArtifactKey* stored = builder.AllocateArray(root->keys, keys.size(), 8);
    for (size_t i = 0; i < keys.size(); ++i)
        std::memcpy(&stored[i], &keys[i], sizeof(BlobArtifactKey));
    return ToVector(builder);
}

std::vector<uint8_t> Download(const Hash128& contentHash, uint32_t requestId)
{
    BlobBuilder builder;
    DownloadArtifactFileRequest* root = builder.Allocate<DownloadArtifactFileRequest>();
    root->id = AssetCacheMessageId::DownloadArtifactFileRequest;
    root->contentHash = contentHash;
    root->requestId = requestId;
    return ToVector(builder);
}

std::vector<uint8_t> Upload(const Hash128& contentHash, uint32_t requestId)
{
    BlobBuilder builder;
    UploadArtifactFileRequest* root = builder.Allocate<UploadArtifactFileRequest>();
    root->id = AssetCacheMessageId::UploadArtifactFileRequest;
    root->contentHash = contentHash;
    root->requestId = requestId;
    return ToVector(builder);
}

std::vector<uint8_t> AddVersion(const BlobArtifactKey& key, const ClientVersionRecords& version, uint32_t requestId)
{
    BlobBuilder builder;
    AddArtifactVersionRequest* root = builder.Allocate<AddArtifactVersionRequest>();
    root->id = AssetCacheMessageId::AddArtifactVersionRequest;
    root->key = key;
    root->requestId = requestId;
    CopyVersion(builder, root->version, version);
    return ToVector(builder);
}

std::vector<uint8_t> ReliabilityCheck(const BlobArtifactKey& key, const ClientVersionRecords& version,
                                      uint32_t requestId)
{
    BlobBuilder builder;
    ReliabilityCheckRequest* root = builder.Allocate<ReliabilityCheckRequest>();
    root->id = AssetCacheMessageId::ReliabilityCheckRequest;
    root->requestId = requestId;
    root->key = key;
    CopyVersion(builder, root->version, version);
    return ToVector(builder);
}
} // namespace AssetCacheClientRequests

namespace AssetCacheClientResponses
{
bool ParseResolve(const std::vector<uint8_t>& body, ResolveResponse& response)
{
    BlobView blob(MessageView(body.data(), body.size()));
    uint8_t id = 0;
    if (!blob.Read(0, id) || id != static_cast<uint8_t>(AssetCacheMessageId::ResolveArtifactMetaDataBatchResponse) ||
        !blob.Read(offsetof(ResolveArtifactMetaDataBatchResponse, requestId), response.requestId))
        return false;
    size_t results;
    uint32_t resultCount;
    if (!blob.ReadArray(offsetof(ResolveArtifactMetaDataBatchResponse, results), sizeof(ArtifactResult), results,
                        resultCount))
        return false;
    response.results.assign(resultCount, {});
    for (uint32_t i = 0; i < resultCount; ++i)
    {
        size_t versions;
        uint32_t versionCount;
        if (!blob.ReadArray(results + i * sizeof(ArtifactResult), sizeof(ArtifactVersionData), versions, versionCount))
            return false;
        response.results[i].resize(versionCount);
        for (uint32_t v = 0; v < versionCount; ++v)
        {
            if (!ReadVersion(blob, versions + v * sizeof(ArtifactVersionData), response.results[i][v]))
                return false;
        }
    }
    return true;
}

bool ParseFile(const std::vector<uint8_t>& body, FileResponse& response)
{
    if (body.size() < sizeof(DownloadArtifactFileResponse))
        return false;
    response.id = static_cast<AssetCacheMessageId>(body[0]);
    std::memcpy(&response.contentHash, body.data() + offsetof(DownloadArtifactFileResponse, contentHash),
                sizeof(Hash128));
    response.requestId = LoadLittleEndian<uint32_t>(body.data() + offsetof(DownloadArtifactFileResponse, requestId));
    response.status = LoadLittleEndian<uint32_t>(body.data() + offsetof(DownloadArtifactFileResponse, status));
    return true;
}

bool ParseAddVersion(const std::vector<uint8_t>& body, AddVersionResponse& response)
{
    if (body.size() < sizeof(AddArtifactVersionResponse) ||
        body[0] != static_cast<uint8_t>(AssetCacheMessageId::AddArtifactVersionResponse))
        return false;
    response.key = LoadBlobArtifactKey(body.data() + offsetof(AddArtifactVersionResponse, key));
    response.requestId = LoadLittleEndian<uint32_t>(body.data() + offsetof(AddArtifactVersionResponse, requestId));
    response.status = LoadLittleEndian<uint32_t>(body.data() + offsetof(AddArtifactVersionResponse, status));
    return true;
}

bool ParseReliability(const std::vector<uint8_t>& body, ReliabilityResponse& response)
{
    BlobView blob(MessageView(body.data(), body.size()));
    if (body.size() < sizeof(ReliabilityCheckResponse) ||
        body[0] != static_cast<uint8_t>(AssetCacheMessageId::ReliabilityCheckResponse))
        return false;
    constexpr size_t kResult = offsetof(ReliabilityCheckResponse, result);
    blob.Read(offsetof(ReliabilityCheckResponse, requestId), response.requestId);
    blob.Read(kResult + offsetof(ReliabilityCheckResult, reliabilityIndex), response.reliabilityIndex);
    blob.Read(kResult + offsetof(ReliabilityCheckResult, status), response.status);
    int32_t messageOffset = 0;
    blob.Read(kResult + offsetof(ReliabilityCheckResult, message), messageOffset);
    response.hasMessage = messageOffset != 0;
    if (response.hasMessage)
    {
        MessageView text;
        if (!blob.ReadText(kResult + offsetof(ReliabilityCheckResult, message), text))
            return false;
        response.message.assign(reinterpret_cast<const char*>(text.Data()), text.Size());
    }
    return true;
}
} // namespace AssetCacheClientResponses

AssetCacheClient::~AssetCacheClient()
{
    Close();
}

bool AssetCacheClient::Connect(const char* address, uint16_t port, int timeoutMilliseconds)
{
    Close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &peer.sin_addr) != 1)
    {
        ::close(fd);
        return false;
    }
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    if (result != 0 && errno == EINPROGRESS)
    {
        pollfd wait = {fd, POLLOUT, 0};
        if (::poll(&wait, 1, timeoutMilliseconds) == 1)
        {
            int error = 0;
            socklen_t length = sizeof(error);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            result = error == 0 ? 0 : -1;
        }
    }
    if (result != 0)
    {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, flags);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    m_Socket = fd;
    m_Buffer.resize(kReceiveChunk);
    m_Start = m_End = 0;
    return true;
}

void AssetCacheClient::Close()
{
    if (m_Socket >= 0)
        ::close(m_Socket);
    m_Socket = -1;
    m_Start = m_End = 0;
}

bool AssetCacheClient::SendBytes(const void* data, size_t size)
{
    const uint8_t* at = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        ssize_t sent = ::send(m_Socket, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool AssetCacheClient::SendHandshake(const char* protocolName, uint16_t protocolVersion, uint16_t messagingVersion)
{
    uint8_t handshake[kHandshakeMessageSize] = {};
    handshake[0] = kMessageKindHandshake;
    StoreLittleEndian<uint64_t>(handshake + 1, kHandshakeSizeField);
    std::memcpy(handshake + kMessageHeaderSize, protocolName, 3);
    StoreLittleEndian<uint16_t>(handshake + kMessageHeaderSize + 3, protocolVersion);
    StoreLittleEndian<uint16_t>(handshake + kMessageHeaderSize + 5, messagingVersion);
    return SendBytes(handshake, sizeof(handshake));
}

bool AssetCacheClient::Handshake(int timeoutMilliseconds)
{
    if (!SendHandshake())
        return false;
    Message reply;
    return ReceiveMessage(reply, timeoutMilliseconds) && reply.kind == kMessageKindHandshake &&
           std::memcmp(reply.protocolName, "VQJ", 3) == 0 && reply.protocolVersion == 5 && reply.messagingVersion == 1;
}

bool AssetCacheClient::SendApplicationMessage(const std::vector<uint8_t>& message)
{
    uint8_t header[kMessageHeaderSize];
    header[0] = kMessageKindApplication;
    StoreLittleEndian<uint64_t>(header + 1, message.size());
    std::vector<uint8_t> bytes(header, header + sizeof(header));
    bytes.insert(bytes.end(), message.begin(), message.end());
    return SendBytes(bytes.data(), bytes.size());
}

bool AssetCacheClient::SendFileMessageHeader(const std::string& name, const std::vector<uint8_t>& data, uint64_t size)
{
    std::vector<uint8_t> bytes(kMessageHeaderSize + sizeof(FileMessageBody));
    bytes[0] = kMessageKindFile;
    StoreLittleEndian<uint64_t>(bytes.data() + 1, sizeof(FileMessageBody) + name.size() + data.size());
    StoreLittleEndian<uint16_t>(bytes.data() + kMessageHeaderSize, static_cast<uint16_t>(name.size()));
    StoreLittleEndian<uint16_t>(bytes.data() + kMessageHeaderSize + 2, static_cast<uint16_t>(data.size()));
    StoreLittleEndian<uint64_t>(bytes.data() + kMessageHeaderSize + 4, size);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return SendBytes(bytes.data(), bytes.size());
}

bool AssetCacheClient::SendFileMessage(const std::string& name, const std::vector<uint8_t>& data, const void* content,
                                       uint64_t size)
{
    return SendFileMessageHeader(name, data, size) && (size == 0 || SendBytes(content, static_cast<size_t>(size)));
}

bool AssetCacheClient::WaitReadable(int timeoutMilliseconds)
{
    pollfd wait = {m_Socket, POLLIN, 0};
    for (;;)
    {
        int ready = ::poll(&wait, 1, timeoutMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready == 1;
    }
}

ssize_t AssetCacheClient::Receive(void* buffer, size_t size, std::chrono::steady_clock::time_point deadline)
{
    // Data that is already there is taken at once; only an empty socket is waited for.
    for (;;)
    {
        ssize_t got = ::recv(m_Socket, buffer, size, MSG_DONTWAIT);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!WaitReadable(RemainingMilliseconds(deadline)))
            return -1;
    }
}

bool AssetCacheClient::Fill(size_t needed, int timeoutMilliseconds)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (m_End - m_Start < needed)
    {
        if (m_Start > 0 && (m_Buffer.size() - m_End < kReceiveChunk / 4 || m_Start == m_End))
        {
            std::memmove(m_Buffer.data(), m_Buffer.data() + m_Start, m_End - m_Start);
            m_End -= m_Start;
            m_Start = 0;
        }
        if (m_Buffer.size() < needed || m_Buffer.size() - m_End < kReceiveChunk / 4)
            m_Buffer.resize(std::max(needed, m_End + kReceiveChunk));
        ssize_t got = Receive(m_Buffer.data() + m_End, m_Buffer.size() - m_End, deadline);
        if (got <= 0)
            return false;
        m_End += static_cast<size_t>(got);
    }
    return true;
}

bool AssetCacheClient::ReceiveMessage(Message& message, int timeoutMilliseconds, bool keepContent)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    if (m_Socket < 0 || !Fill(kMessageHeaderSize, RemainingMilliseconds(deadline)))
        return false;
    const uint8_t* header = m_Buffer.data() + m_Start;
    message = Message();
    message.kind = header[0];
    if (message.kind == kMessageKindHandshake)
    {
        if (!Fill(kHandshakeMessageSize, RemainingMilliseconds(deadline)))
            return false;
        const uint8_t* body = m_Buffer.data() + m_Start + kMessageHeaderSize;
        std::memcpy(message.protocolName, body, 3);
        message.protocolVersion = LoadLittleEndian<uint16_t>(body + 3);
        message.messagingVersion = LoadLittleEndian<uint16_t>(body + 5);
        m_Start += kHandshakeMessageSize;
        return true;
    }
    uint64_t bodySize = LoadLittleEndian<uint64_t>(header + 1);
    if (bodySize > (1ull << 31) ||
        !Fill(kMessageHeaderSize + static_cast<size_t>(bodySize), RemainingMilliseconds(deadline)))
        return false;
    const uint8_t* body = m_Buffer.data() + m_Start + kMessageHeaderSize;
    if (message.kind != kMessageKindFile)
    {
        message.body.assign(body, body + bodySize);
        m_Start += kMessageHeaderSize + static_cast<size_t>(bodySize);
        return true;
    }
    if (bodySize < sizeof(FileMessageBody))
        return false;
    uint16_t nameLength = LoadLittleEndian<uint16_t>(body);
    uint16_t dataLength = LoadLittleEndian<uint16_t>(body + 2);
    message.fileSize = LoadLittleEndian<uint64_t>(body + 4);
    if (sizeof(FileMessageBody) + nameLength + dataLength != bodySize)
        return false;
    message.fileName.assign(reinterpret_cast<const char*>(body + sizeof(FileMessageBody)), nameLength);
    const uint8_t* data = body + sizeof(FileMessageBody) + nameLength;
    message.body.assign(data, data + dataLength);
    m_Start += kMessageHeaderSize + static_cast<size_t>(bodySize);

    uint64_t remaining = message.fileSize;
    if (keepContent)
        message.content.resize(static_cast<size_t>(message.fileSize));
    uint64_t written = 0;
    size_t buffered = std::min<uint64_t>(m_End - m_Start, remaining);
    if (keepContent && buffered > 0)
        std::memcpy(message.content.data(), m_Buffer.data() + m_Start, buffered);
    m_Start += buffered;
    written += buffered;
    remaining -= buffered;
    if (m_Start == m_End)
        m_Start = m_End = 0;
    while (remaining > 0)
    {
        uint8_t* target = keepContent ? message.content.data() + written : m_Buffer.data();
        size_t room = keepContent ? static_cast<size_t>(remaining) : std::min<uint64_t>(remaining, m_Buffer.size());
        ssize_t got = Receive(target, room, deadline);
        if (got <= 0)
            return false;
        written += static_cast<uint64_t>(got);
        remaining -= static_cast<uint64_t>(got);
    }
    if (!keepContent)
        m_DiscardedContent += message.fileSize;
    return true;
}

bool AssetCacheClient::WaitForClose(int timeoutMilliseconds)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    m_Start = m_End = 0;
    for (;;)
    {
        if (!WaitReadable(RemainingMilliseconds(deadline)))
            return false;
        ssize_t got = ::recv(m_Socket, m_Buffer.data(), m_Buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
    }
}
