#pragma once
// The store behind the cache server: artifact versions in the artifact database and artifact
// files in a folder tree addressed by content hash, both below the database root.

#include "Editor/Tools/AssetCacheHost/Src/CacheServerMemory.h"
#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/AssetCacheProtocol.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/Hash128.h"

class BlobBuilder;
class IFileReader;
class IFileWriter;
class ImportedAssetDB;

struct AddArtifactFileResult
{
    CacheServerPtr<IFileWriter> writer; // null unless code is kUploadFileStored
    UploadArtifactFileStatus code = kUploadFileNotCreated;
};

class IAssetCache
{
public:
    virtual ~IAssetCache() = default;
    // Fills results with one entry per key, in order. False (with results incomplete) when the
    // response would grow beyond maxResponseSize bytes.
    virtual bool ResolveArtifactMetaDataBatch(const ResolveRequestView& request, BlobBuilder& builder,
                                              BlobArray<ArtifactResult>& results, size_t maxResponseSize) = 0;
    virtual void ReliabilityCheck(const BlobArtifactKey& key, const VersionDataView& version, BlobBuilder& builder,
                                  ReliabilityCheckResult& result) = 0;
    // False when the database could not store the version.
    virtual bool AddArtifactVersion(const BlobArtifactKey& key, const VersionDataView& version) = 0;
    // Null when the file is not stored or cannot be opened.
    virtual CacheServerPtr<IFileReader> GetArtifactFile(const Hash128& contentHash) = 0;
    // fileSize is what the sender announced; a file that cannot fit on the disk is refused.
    virtual AddArtifactFileResult AddArtifactFile(const Hash128& contentHash, uint64_t fileSize) = 0;
};

class AssetCache : public IAssetCache
{
public:
    AssetCache(const core::string& dbPath, int maxIndeterministicVersions);
    ~AssetCache() override;

    // False when the artifact database could not be opened: the store then has nothing to
    // serve from.
    bool IsOpen() const;

    bool ResolveArtifactMetaDataBatch(const ResolveRequestView& request, BlobBuilder& builder,
                                      BlobArray<ArtifactResult>& results, size_t maxResponseSize) override;
    void ResolveArtifactMetaData(const BlobArtifactKey& key, uint16_t minReliabilityIndex, BlobBuilder& builder,
                                 ArtifactResult& result);
    void ReliabilityCheck(const BlobArtifactKey& key, const VersionDataView& version, BlobBuilder& builder,
                          ReliabilityCheckResult& result) override;
    bool AddArtifactVersion(const BlobArtifactKey& key, const VersionDataView& version) override;
    CacheServerPtr<IFileReader> GetArtifactFile(const Hash128& contentHash) override;
    AddArtifactFileResult AddArtifactFile(const Hash128& contentHash, uint64_t fileSize) override;

    // The same operations on records read in place from a built blob, as an in-process caller
    // holds them; version data whose records are too short to hold their hashes and the
    // reliability index is reported and not used.
    void ResolveArtifactMetaDataBatch(const BlobArray<BlobArtifactKey>& keys, uint16_t minReliabilityIndex,
                                      BlobBuilder& builder, BlobArray<ArtifactResult>& results);
    void ReliabilityCheck(const BlobArtifactKey& key, const ArtifactVersionData& version, BlobBuilder& builder,
                          ReliabilityCheckResult& result);
    bool AddArtifactVersion(const BlobArtifactKey& key, const ArtifactVersionData& version);
    // An upload of unknown size.
    AddArtifactFileResult AddArtifactFile(const Hash128& contentHash);

    // Where the file of a content hash is kept: below the database root (a plain relative path
    // when the root is the working directory).
    core::string GetArtifactFilePath(const Hash128& contentHash) const;

private:
    CacheServerPtr<ImportedAssetDB> m_ImportedAssetDB;
    int m_MaxIndeterministicVersions;
    core::string m_DbPath;
    bool m_DbPathIsWorkingDirectory = false;
};
