#include "Editor/Tools/AssetCacheHost/Src/AssetCacheProtocol.h"

#include <cstring>

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactRecords.h"
#include "Editor/Tools/AssetCacheHost/Src/BlobView.h"

namespace
{
struct PropertyNameCheck
{
    bool tooLong = false;
};

void CheckPropertyName(void* userData, const ArtifactRecords::MetaInfoProperty& property)
{
    if (property.name.Size() > kMaxPropertyNameLength)
        static_cast<PropertyNameCheck*>(userData)->tooLong = true;
}

const char* DecodeVersionData(const BlobView& message, size_t field, VersionDataView& version)
{
    if (!message.ReadByteArray(field + offsetof(ArtifactVersionData, artifactDependencies),
                               version.artifactDependencies))
        return "artifactDependencies lies outside the message";
    if (!message.ReadByteArray(field + offsetof(ArtifactVersionData, artifactMetaInfo), version.artifactMetaInfo))
        return "artifactMetaInfo lies outside the message";
    if (!message.ReadByteArray(field + offsetof(ArtifactVersionData, importStats), version.importStats))
        return "importStats lies outside the message";
    if (version.artifactDependencies.Size() < ArtifactRecords::kRecordHashSize)
        return "artifactDependencies is shorter than its version hash";
    if (version.artifactMetaInfo.Size() < ArtifactRecords::kRecordHashSize)
        return "artifactMetaInfo is shorter than its meta-info hash";
    if (version.importStats.Size() < ArtifactRecords::kMinImportStatsSize)
        return "importStats is shorter than its reliability index";
    return nullptr;
}

const char* DecodeFileRequest(MessageView bytes, FileRequestView& request, size_t minSize)
{
    BlobView message(bytes);
    if (message.Size() < minSize)
        return "the request is shorter than its root";
    std::memcpy(&request.contentHash, message.Data() + offsetof(DownloadArtifactFileRequest, contentHash),
                sizeof(Hash128));
    message.Read(offsetof(DownloadArtifactFileRequest, requestId), request.requestId);
    return nullptr;
}
} // namespace

const char* DecodeResolveRequest(MessageView bytes, ResolveRequestView& request)
{
    BlobView message(bytes);
    if (message.Size() < kResolveRequestMinSize)
        return "the request is shorter than its root";
    size_t first;
    if (!message.ReadArray(offsetof(ResolveArtifactMetaDataBatchRequest, keys), sizeof(BlobArtifactKey), first,
                           request.keyCount))
        return "the keys lie outside the message";
    request.keys = message.Data() + first;
    message.Read(offsetof(ResolveArtifactMetaDataBatchRequest, requestId), request.requestId);
    message.Read(offsetof(ResolveArtifactMetaDataBatchRequest, minReliabilityIndex), request.minReliabilityIndex);
    return nullptr;
}

const char* DecodeDownloadRequest(MessageView message, FileRequestView& request)
{
    return DecodeFileRequest(message, request, kDownloadRequestMinSize);
}

const char* DecodeUploadRequest(MessageView message, FileRequestView& request)
{
    return DecodeFileRequest(message, request, kUploadRequestMinSize);
}

const char* DecodeAddVersionRequest(MessageView bytes, VersionRequestView& request)
{
    BlobView message(bytes);
    if (message.Size() < kAddVersionRequestMinSize)
        return "the request is shorter than its root";
    request.key = LoadBlobArtifactKey(message.Data() + offsetof(AddArtifactVersionRequest, key));
    message.Read(offsetof(AddArtifactVersionRequest, requestId), request.requestId);
    if (const char* error = DecodeVersionData(message, offsetof(AddArtifactVersionRequest, version), request.version))
        return error;
    // The store keeps every property the meta info lists, each under a database key that has a
    // size limit. A record without a readable property list lists none: the records are the
    // client's own and are stored as they are.
    PropertyNameCheck names;
    if (ArtifactRecords::ReadMetaInfoProperties(request.version.artifactMetaInfo, CheckPropertyName, &names) &&
        names.tooLong)
        return "a property name of artifactMetaInfo is too long";
    return nullptr;
}

const char* DecodeReliabilityCheckRequest(MessageView bytes, VersionRequestView& request)
{
    BlobView message(bytes);
    if (message.Size() < kReliabilityCheckRequestMinSize)
        return "the request is shorter than its root";
    message.Read(offsetof(ReliabilityCheckRequest, requestId), request.requestId);
    request.key = LoadBlobArtifactKey(message.Data() + offsetof(ReliabilityCheckRequest, key));
    // The source asset name that the dependencies record may point to is needed only for an
    // indeterministic answer; the store reads it with its bounds checked and names no asset
    // when it is absent.
    return DecodeVersionData(message, offsetof(ReliabilityCheckRequest, version), request.version);
}
