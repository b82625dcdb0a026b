#pragma once
// The application protocol of the cache server: message ids, the layout of every request and
// response blob, and the checked decoding of requests from clients.

#include <cstddef>
#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactKey.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"
#include "Runtime/Serialize/Blobification/BlobOffsetPtr.h"
#include "Runtime/Utilities/Hash128.h"

// Handshake of the cache server protocol.
inline constexpr char kAssetCacheProtocolName[3] = {'V', 'Q', 'J'};
inline constexpr uint16_t kAssetCacheProtocolVersion = 5;

enum class AssetCacheMessageId : uint8_t
{
    ResolveArtifactMetaDataBatchRequest = 0,
    ResolveArtifactMetaDataBatchResponse = 1,
    DownloadArtifactFileRequest = 2,
    DownloadArtifactFileResponse = 3,
    AddArtifactVersionRequest = 4,
    AddArtifactVersionResponse = 5,
    UploadArtifactFileRequest = 6,
    UploadArtifactFileResponse = 7,
    ReliabilityCheckRequest = 8,
    ReliabilityCheckResponse = 9,
};

// One version of an artifact as the three records the artifact database stores.
struct ArtifactVersionData
{
    BlobArray<uint8_t> artifactDependencies; // first 16 bytes: the version hash
    BlobArray<uint8_t> artifactMetaInfo;     // first 16 bytes: the meta-info hash
    BlobArray<uint8_t> importStats;          // reliability index at byte 32
};
static_assert(sizeof(ArtifactVersionData) == 24 && alignof(ArtifactVersionData) == 4);
static_assert(offsetof(ArtifactVersionData, artifactMetaInfo) == 8 && offsetof(ArtifactVersionData, importStats) == 16);

// The versions of one requested key that pass the filter, newest first.
struct ArtifactResult
{
    BlobArray<ArtifactVersionData> versions;
};
static_assert(sizeof(ArtifactResult) == 8);

struct ResolveArtifactMetaDataBatchRequest
{
    AssetCacheMessageId id;
    uint8_t padding[3];
    BlobArray<BlobArtifactKey> keys;
    uint32_t requestId;
    uint16_t minReliabilityIndex;
    uint16_t padding2;
};
static_assert(offsetof(ResolveArtifactMetaDataBatchRequest, keys) == 4 &&
              offsetof(ResolveArtifactMetaDataBatchRequest, requestId) == 12 &&
              offsetof(ResolveArtifactMetaDataBatchRequest, minReliabilityIndex) == 16);

struct ResolveArtifactMetaDataBatchResponse
{
    AssetCacheMessageId id;
    uint8_t padding[3];
    uint32_t requestId;
    BlobArray<ArtifactResult> results;
};
static_assert(sizeof(ResolveArtifactMetaDataBatchResponse) == 16 && alignof(ResolveArtifactMetaDataBatchResponse) == 4);
static_assert(offsetof(ResolveArtifactMetaDataBatchResponse, requestId) == 4 &&
              offsetof(ResolveArtifactMetaDataBatchResponse, results) == 8);

struct alignas(8) DownloadArtifactFileRequest
{
    AssetCacheMessageId id;
    uint8_t padding[7];
    Hash128 contentHash;
    uint32_t requestId;
};
static_assert(offsetof(DownloadArtifactFileRequest, contentHash) == 8 &&
              offsetof(DownloadArtifactFileRequest, requestId) == 24);

enum DownloadArtifactFileStatus : uint32_t
{
    kDownloadFileFound = 0,
    kDownloadFileNotFound = 1,
};

struct alignas(8) DownloadArtifactFileResponse
{
    AssetCacheMessageId id;
    uint8_t padding[7];
    Hash128 contentHash;
    uint32_t requestId;
    uint32_t status;
};
static_assert(sizeof(DownloadArtifactFileResponse) == 32);
static_assert(offsetof(DownloadArtifactFileResponse, contentHash) == 8 &&
              offsetof(DownloadArtifactFileResponse, requestId) == 24 &&
              offsetof(DownloadArtifactFileResponse, status) == 28);

struct alignas(8) AddArtifactVersionRequest
{
    AssetCacheMessageId id;
    uint8_t padding[7];
    BlobArtifactKey key;
    ArtifactVersionData version;
    uint32_t requestId;
};
static_assert(offsetof(AddArtifactVersionRequest, key) == 8 && offsetof(AddArtifactVersionRequest, version) == 48 &&
              offsetof(AddArtifactVersionRequest, requestId) == 72);

enum AddArtifactVersionStatus : uint32_t
{
    kAddArtifactVersionStored = 0,
    // The database refused the write (for example a full disk); nothing of the version was kept.
    kAddArtifactVersionNotStored = 1,
};

struct alignas(8) AddArtifactVersionResponse
{
    AssetCacheMessageId id;
    uint8_t padding[7];
    BlobArtifactKey key;
    uint32_t requestId;
    uint32_t status;
};
static_assert(sizeof(AddArtifactVersionResponse) == 56);
static_assert(offsetof(AddArtifactVersionResponse, key) == 8 && offsetof(AddArtifactVersionResponse, requestId) == 48 &&
              offsetof(AddArtifactVersionResponse, status) == 52);

struct alignas(8) UploadArtifactFileRequest
{
    AssetCacheMessageId id;
    uint8_t padding[7];
    Hash128 contentHash;
    uint32_t requestId;
};
static_assert(offsetof(UploadArtifactFileRequest, contentHash) == 8 &&
              offsetof(UploadArtifactFileRequest, requestId) == 24);

enum UploadArtifactFileStatus : uint32_t
{
    kUploadFileStored = 0,
    kUploadFileNotCreated = 3,
    kUploadFileAlreadyStored = 5,
    kUploadFileWriteFailed = 6,
};

struct alignas(8) UploadArtifactFileResponse
{
    AssetCacheMessageId id;
    uint8_t padding[7];
    Hash128 contentHash;
    uint32_t requestId;
    uint32_t status;
};
static_assert(sizeof(UploadArtifactFileResponse) == 32);
static_assert(offsetof(UploadArtifactFileResponse, status) == 28);

struct ReliabilityCheckRequest
{
    AssetCacheMessageId id;
    uint8_t padding[3];
    uint32_t requestId;
    BlobArtifactKey key;
    ArtifactVersionData version;
};
static_assert(offsetof(ReliabilityCheckRequest, requestId) == 4 && offsetof(ReliabilityCheckRequest, key) == 8 &&
              offsetof(ReliabilityCheckRequest, version) == 48);

enum ReliabilityStatus : uint32_t
{
    kReliabilityNewVersion = 1,
    kReliabilityMatchingVersion = 2,
    kReliabilityIndeterministicVersion = 3,
    kReliabilityIndeterministicLimitReached = 4,
};

// The part of the response that the store fills.
struct ReliabilityCheckResult
{
    BlobOffsetPtr<char> message;
    uint16_t reliabilityIndex;
    uint16_t padding;
    uint32_t status;
};
static_assert(sizeof(ReliabilityCheckResult) == 12 && offsetof(ReliabilityCheckResult, status) == 8);

struct ReliabilityCheckResponse
{
    AssetCacheMessageId id;
    uint8_t padding[3];
    uint32_t requestId;
    ReliabilityCheckResult result;
};
static_assert(sizeof(ReliabilityCheckResponse) == 20 && alignof(ReliabilityCheckResponse) == 4);
static_assert(offsetof(ReliabilityCheckResponse, result) + offsetof(ReliabilityCheckResult, message) == 8 &&
              offsetof(ReliabilityCheckResponse, result) + offsetof(ReliabilityCheckResult, reliabilityIndex) == 12 &&
              offsetof(ReliabilityCheckResponse, result) + offsetof(ReliabilityCheckResult, status) == 16);

// Requests as checked views into the received message: every range lies inside it. Keys and
// hashes are copied out because the message may place them at any alignment.
struct VersionDataView
{
    MessageView artifactDependencies;
    MessageView artifactMetaInfo;
    MessageView importStats;
};

struct ResolveRequestView
{
    const uint8_t* keys = nullptr; // count keys of 40 bytes each
    uint32_t keyCount = 0;
    uint32_t requestId = 0;
    uint16_t minReliabilityIndex = 0;

    BlobArtifactKey GetKey(uint32_t index) const { return LoadBlobArtifactKey(keys + index * sizeof(BlobArtifactKey)); }
};

struct FileRequestView
{
    Hash128 contentHash;
    uint32_t requestId = 0;
};

struct VersionRequestView
{
    BlobArtifactKey key;
    VersionDataView version;
    uint32_t requestId = 0;
};

// Smallest roots a client may send.
inline constexpr size_t kResolveRequestMinSize = 18;
inline constexpr size_t kDownloadRequestMinSize = 28;
inline constexpr size_t kAddVersionRequestMinSize = 76;
inline constexpr size_t kUploadRequestMinSize = 28;
inline constexpr size_t kReliabilityCheckRequestMinSize = 72;
// LMDB keys are at most 511 bytes; a property key is its name and a 16-byte hash.
inline constexpr size_t kMaxPropertyNameLength = 511 - 16;

// Each decoder returns null when the request is sound, else a text saying what is wrong.
const char* DecodeResolveRequest(MessageView message, ResolveRequestView& request);
const char* DecodeDownloadRequest(MessageView message, FileRequestView& request);
const char* DecodeUploadRequest(MessageView message, FileRequestView& request);
const char* DecodeAddVersionRequest(MessageView message, VersionRequestView& request);
const char* DecodeReliabilityCheckRequest(MessageView message, VersionRequestView& request);
