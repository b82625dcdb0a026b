#include "Editor/Tools/AssetCacheHost/Src/AssetCache.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactPaths.h"
#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactRecords.h"
#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ImportedAssetDB.h"
#include "Editor/Tools/AssetCacheHost/Src/FileSystem/CacheFileSystem.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileReader.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileWriter.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/Blobification/BlobBuilder.h"
#include "Runtime/Utilities/DynamicArray.h"

namespace
{
struct TakenVersion
{
    Hash128 dependenciesHash; // the version hash under which the dependencies record was stored
    MetaInfoKey metaInfoKey;
};

void CopyRecord(BlobBuilder& builder, BlobArray<uint8_t>& field, const uint8_t* data,
                const dynamic_array<uint8_t>& bytes)
{
    if (data == nullptr)
        builder.CopyArray(field, nullptr, 0);
    else
        builder.CopyArray(field, bytes.data(), bytes.size());
}

// An absent array (reported by the blob pointer) reads as empty.
MessageView ViewBytes(const BlobArray<uint8_t>& bytes)
{
    const uint8_t* data = bytes.Data();
    return data == nullptr ? MessageView() : MessageView(data, bytes.Size());
}

// The records of a version as views; false (after reporting it) when one is too short for the
// hash at its start or the reliability index.
bool ViewVersionData(const ArtifactVersionData& version, VersionDataView& view)
{
    view.artifactDependencies = ViewBytes(version.artifactDependencies);
    view.artifactMetaInfo = ViewBytes(version.artifactMetaInfo);
    view.importStats = ViewBytes(version.importStats);
    if (view.artifactDependencies.Size() < ArtifactRecords::kRecordHashSize ||
        view.artifactMetaInfo.Size() < ArtifactRecords::kRecordHashSize ||
        view.importStats.Size() < ArtifactRecords::kMinImportStatsSize)
    {
        ErrorString("Invalid artifact version data: a record is too short for its hash or reliability index");
        return false;
    }
    return true;
}

// Whether path names the process's working directory, against which relative paths resolve.
bool IsWorkingDirectory(const core::string& path)
{
    char resolved[PATH_MAX];
    char workingDirectory[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr ||
        ::getcwd(workingDirectory, sizeof(workingDirectory)) == nullptr)
        return false;
    char resolvedWorkingDirectory[PATH_MAX];
    if (::realpath(workingDirectory, resolvedWorkingDirectory) == nullptr)
        return false;
    return std::strcmp(resolved, resolvedWorkingDirectory) == 0;
}

core::string IndeterministicText(MessageView assetName, const core::string& keyText)
{
    core::string text("Asset Cache Server detected indeterministic artifact version: '");
    if (assetName.Size() > 0)
        text.append(reinterpret_cast<const char*>(assetName.Data()), assetName.Size());
    text += "' (Artifact key=";
    text += keyText;
    text += ")";
    return text;
}

core::string ReliabilityLogLine(const char* opening, const core::string& keyText, const Hash128& artifactHash,
                                const Hash128& metaInfoHash, const char* closing)
{
    core::string line(opening);
    line += " Artifact key='";
    line += keyText;
    line += "' Artifact hash='";
    line += Hash128ToString(artifactHash);
    line += "' Artifact MetaInfo hash='";
    line += Hash128ToString(metaInfoHash);
    line += "'";
    line += closing;
    return line;
}
} // namespace

AssetCache::AssetCache(const core::string& dbPath, int maxIndeterministicVersions)
    : m_MaxIndeterministicVersions(maxIndeterministicVersions), m_DbPath(dbPath)
{
    // A root that does not exist yet is made first, so that a new folder can be named.
    if (!CacheFileSystem::Exists(dbPath))
        CacheFileSystem::CreateDirectoryRecursive(dbPath);
    CacheFileSystem::CreateDirectory(dbPath + "/Library/");
    CreateArtifactFolders(dbPath);
    m_ImportedAssetDB.reset(CACHE_SERVER_NEW(ImportedAssetDB)(dbPath));
    m_DbPathIsWorkingDirectory = IsWorkingDirectory(dbPath);
}

AssetCache::~AssetCache() = default;

bool AssetCache::IsOpen() const
{
    return m_ImportedAssetDB && m_ImportedAssetDB->IsOpen();
}

core::string AssetCache::GetArtifactFilePath(const Hash128& contentHash) const
{
    // A root that is the working directory (the default "./") names its files by their plain
    // relative path, which resolves to the same file.
    if (m_DbPathIsWorkingDirectory)
        return GetArtifactPath(contentHash);
    core::string path = m_DbPath;
    path += "/";
    path += GetArtifactPath(contentHash);
    return path;
}

bool AssetCache::ResolveArtifactMetaDataBatch(const ResolveRequestView& request, BlobBuilder& builder,
                                              BlobArray<ArtifactResult>& results, size_t maxResponseSize)
{
    ArtifactResult* entries = builder.AllocateArray(results, request.keyCount, alignof(ArtifactResult));
    for (uint32_t i = 0; i < request.keyCount; ++i)
    {
        ResolveArtifactMetaData(request.GetKey(i), request.minReliabilityIndex, builder, entries[i]);
        // Many requests for one large version could build an answer far beyond any request.
        if (builder.GetSize() > maxResponseSize)
            return false;
    }
    return true;
}

void AssetCache::ResolveArtifactMetaDataBatch(const BlobArray<BlobArtifactKey>& keys, uint16_t minReliabilityIndex,
                                              BlobBuilder& builder, BlobArray<ArtifactResult>& results)
{
    ResolveRequestView request;
    request.keys = reinterpret_cast<const uint8_t*>(keys.Data());
    request.keyCount = keys.Size();
    request.minReliabilityIndex = minReliabilityIndex;
    ResolveArtifactMetaDataBatch(request, builder, results, SIZE_MAX);
}

void AssetCache::ResolveArtifactMetaData(const BlobArtifactKey& blobKey, uint16_t minReliabilityIndex,
                                         BlobBuilder& builder, ArtifactResult& result)
{
    ArtifactKey key = ArtifactKeyFromBlobArtifactKey(blobKey);
    ArtifactDBTransaction transaction(false);

    const uint8_t* hashes = nullptr;
    uint32_t hashCount = 0;
    ImportedAssetDB::GetVersionHashes(transaction, key, hashes, hashCount);

    dynamic_array<TakenVersion> taken(kMemTempAlloc);
    dynamic_array<uint8_t> record(kMemTempAlloc);
    for (uint32_t i = 0; i < hashCount; ++i)
    {
        Hash128 versionHash = LoadHash128(hashes + i * sizeof(Hash128));
        record.resize_uninitialized(0);
        // A listed version without its dependencies record (a damaged database) is left out.
        if (ImportedAssetDB::GetArtifactDependencies(transaction, versionHash, record) == nullptr ||
            record.size() < ArtifactRecords::kRecordHashSize)
            continue;
        TakenVersion version;
        version.dependenciesHash = LoadHash128(record.data());

        const MetaInfoKey* keys = nullptr;
        uint32_t MetaInfoKeyCount = 0;
        ImportedAssetDB::GetMetaInfoKeys(transaction, versionHash, keys, MetaInfoKeyCount);
        if (MetaInfoKeyCount == 0)
        {
            Assert(MetaInfoKeyCount > 0);
            continue;
        }
        // Several meta-info keys under one version hash: the import is indeterministic, so the
        // version is trusted no further than reliability 1.
        if (MetaInfoKeyCount > 1 && minReliabilityIndex > 1)
            continue;
        size_t statsSize = 0;
        const uint8_t* importStats = ImportedAssetDB::FindImportStats(transaction, keys[0], &statsSize);
        if (importStats == nullptr)
        {
            Assert(importStats != nullptr);
            continue;
        }
        if (MetaInfoKeyCount == 1)
        {
            uint16_t reliabilityIndex = 0;
            if (!ArtifactRecords::ReadReliabilityIndex(MessageView(importStats, statsSize), reliabilityIndex) ||
                reliabilityIndex < minReliabilityIndex)
                continue;
        }
        version.metaInfoKey = keys[0];
        taken.push_back(version);
    }

    core::string keyText = key.ToString();
    printf_console("AssetCache::ResolveArtifactMetaData - Artifact hash='%s' Target count=%i\n", keyText.c_str(),
                   static_cast<int>(taken.size()));

    ArtifactVersionData* versions = builder.AllocateArray(result.versions, taken.size(), alignof(ArtifactVersionData));
    for (size_t i = 0; i < taken.size(); ++i)
    {
        const uint8_t* data = ImportedAssetDB::GetArtifactMetaInfo(transaction, taken[i].metaInfoKey, record);
        CopyRecord(builder, versions[i].artifactMetaInfo, data, record);
        data = ImportedAssetDB::GetArtifactDependencies(transaction, taken[i].dependenciesHash, record);
        CopyRecord(builder, versions[i].artifactDependencies, data, record);
        data = ImportedAssetDB::GetImportStats(transaction, taken[i].metaInfoKey, record);
        CopyRecord(builder, versions[i].importStats, data, record);
    }
}

void AssetCache::ReliabilityCheck(const BlobArtifactKey& blobKey, const VersionDataView& version, BlobBuilder& builder,
                                  ReliabilityCheckResult& result)
{
    Hash128 artifactHash = LoadHash128(version.artifactDependencies.Data());
    Hash128 metaInfoHash = LoadHash128(version.artifactMetaInfo.Data());
    MetaInfoKey metaInfoKey = MakeMetaInfoKey(artifactHash, metaInfoHash);
    ArtifactKey key = ArtifactKeyFromBlobArtifactKey(blobKey);
    core::string keyText = key.ToString();
    // A dependencies record that names no source asset (or whose reference leads outside it)
    // gives an empty name in the indeterministic text.
    MessageView assetName;
    if (!ArtifactRecords::ReadSourceAssetName(version.artifactDependencies, assetName))
        assetName = MessageView();

    core::string log;
    ExecuteArtifactDBWriteTransaction(
        [&](ArtifactDBTransaction& transaction)
        {
            const MetaInfoKey* keys = nullptr;
            uint32_t metaInfoKeyCount = 0;
            ImportedAssetDB::GetMetaInfoKeys(transaction, artifactHash, keys, metaInfoKeyCount);

            dynamic_array<uint8_t> importStats(kMemTempAlloc);
            uint16_t storedIndex = 0;
            bool stored =
                ImportedAssetDB::GetImportStats(transaction, metaInfoKey, importStats) != nullptr &&
                ArtifactRecords::ReadReliabilityIndex(MessageView(importStats.data(), importStats.size()), storedIndex);
            result.message.SetOffset(0);
            if (stored)
            {
                if (metaInfoKeyCount == 0)
                    Assert(metaInfoKeyCount > 0);
                uint16_t index = static_cast<uint16_t>(storedIndex + 1);
                result.reliabilityIndex = index;
                if (metaInfoKeyCount == 1)
                {
                    result.status = kReliabilityMatchingVersion;
                    builder.CopyString(result.message, "", 0);
                    char closing[96];
                    std::snprintf(closing, sizeof(closing), ". ReliabilityIndex incremented to: %u\n", index);
                    log += ReliabilityLogLine("AssetCache::ReliabilityCheck. Found matching artifact version:", keyText,
                                              artifactHash, metaInfoHash, closing);
                }
                else
                {
                    result.status = kReliabilityIndeterministicLimitReached;
                    core::string text = IndeterministicText(assetName, keyText);
                    builder.CopyString(result.message, text.c_str(), text.size());
                    log += ReliabilityLogLine(
                        "AssetCache::ReliabilityCheck. Detected indeterministic artifact version:", keyText,
                        artifactHash, metaInfoHash, "\n");
                }
                ArtifactRecords::WriteReliabilityIndex(importStats.data(), importStats.size(), index);
                ImportedAssetDB::SetImportStats(transaction, metaInfoKey, importStats);
                return;
            }

            result.reliabilityIndex = 1;
            if (metaInfoKeyCount == 0)
            {
                result.status = kReliabilityNewVersion;
                log += ReliabilityLogLine("AssetCache::ReliabilityCheck. New artifact version:", keyText, artifactHash,
                                          metaInfoHash, "\n");
                return;
            }
            core::string text = IndeterministicText(assetName, keyText);
            builder.CopyString(result.message, text.c_str(), text.size());
            if (static_cast<int64_t>(metaInfoKeyCount) <= m_MaxIndeterministicVersions)
            {
                result.status = kReliabilityIndeterministicVersion;
                log += ReliabilityLogLine("AssetCache::ReliabilityCheck. Detected indeterministic artifact version:",
                                          keyText, artifactHash, metaInfoHash, "\n");
            }
            else
            {
                result.status = kReliabilityIndeterministicLimitReached;
                log += ReliabilityLogLine(
                    "AssetCache::ReliabilityCheck. Detected indeterministic artifact version:", keyText, artifactHash,
                    metaInfoHash, ". Max count of indeterministic versions reached\n");
            }
        });
    printf_console("%s", log.c_str());
}

bool AssetCache::AddArtifactVersion(const BlobArtifactKey& blobKey, const VersionDataView& version)
{
    Hash128 artifactHash = LoadHash128(version.artifactDependencies.Data());
    Hash128 metaInfoHash = LoadHash128(version.artifactMetaInfo.Data());
    ArtifactKey key = ArtifactKeyFromBlobArtifactKey(blobKey);
    printf_console("AssetCache::AddArtifactVersion. Artifact key='%s' Artifact hash='%s' ArtifactMetaInfo hash='%s'\n",
                   key.ToString().c_str(), Hash128ToString(artifactHash).c_str(),
                   Hash128ToString(metaInfoHash).c_str());

    uint16_t incomingIndex = 0;
    ArtifactRecords::ReadReliabilityIndex(version.importStats, incomingIndex);
    if (incomingIndex != 0)
        AssertString(MORVO_ASSERTION_TEXT("artifactImportStats->reliabilityIndex == 0"));

    // A newly stored version starts at reliability 1.
    dynamic_array<uint8_t> importStats(kMemTempAlloc);
    importStats.resize_uninitialized(version.importStats.Size());
    std::memcpy(importStats.data(), version.importStats.Data(), version.importStats.Size());
    ArtifactRecords::WriteReliabilityIndex(importStats.data(), importStats.size(), 1);

    int result = ExecuteArtifactDBWriteTransaction(
        [&](ArtifactDBTransaction& transaction)
        {
            ImportedAssetDB::AddArtifactVersion(transaction, key, artifactHash, metaInfoHash,
                                                version.artifactDependencies, version.artifactMetaInfo,
                                                MessageView(importStats.data(), importStats.size()));
        });
    return !LMDBTransaction::IsAbortingResult(result);
}

void AssetCache::ReliabilityCheck(const BlobArtifactKey& key, const ArtifactVersionData& version, BlobBuilder& builder,
                                  ReliabilityCheckResult& result)
{
    VersionDataView view;
    if (ViewVersionData(version, view))
        ReliabilityCheck(key, view, builder, result);
}

bool AssetCache::AddArtifactVersion(const BlobArtifactKey& key, const ArtifactVersionData& version)
{
    VersionDataView view;
    return ViewVersionData(version, view) && AddArtifactVersion(key, view);
}

AddArtifactFileResult AssetCache::AddArtifactFile(const Hash128& contentHash)
{
    return AddArtifactFile(contentHash, 0);
}

CacheServerPtr<IFileReader> AssetCache::GetArtifactFile(const Hash128& contentHash)
{
    core::string path = GetArtifactFilePath(contentHash);
    printf_console("AssetCache::GetArtifactFile - file path ='%s'\n", path.c_str());
    CacheServerPtr<FileReader> reader(CACHE_SERVER_NEW(FileReader)(path));
    if (!reader->Open())
        return nullptr;
    return CacheServerPtr<IFileReader>(reader.release());
}

AddArtifactFileResult AssetCache::AddArtifactFile(const Hash128& contentHash, uint64_t fileSize)
{
    AddArtifactFileResult result;
    core::string path = GetArtifactFilePath(contentHash);
    printf_console("AssetCache::AddArtifactFile - file path ='%s'\n", path.c_str());
    FileSystemEntry entry(path);
    if (entry.Exists())
    {
        printf_console("AssetCache::AddArtifactFile - File already added ('%s')\n", entry.GetName().c_str());
        result.code = kUploadFileAlreadyStored;
        return result;
    }
    // A file that cannot fit is refused before any of it is written, so that one upload cannot
    // fill the disk that the database lives on.
    uint64_t available = CacheFileSystem::GetAvailableDiskSpace(m_DbPath);
    if (fileSize > available)
    {
        printf_console("AssetCache::AddArtifactFile - not enough disk space for %llu bytes ('%s')\n",
                       static_cast<unsigned long long>(fileSize), entry.GetName().c_str());
        result.code = kUploadFileNotCreated;
        return result;
    }
    CacheServerPtr<FileWriter> writer(CACHE_SERVER_NEW(FileWriter)(path));
    if (!writer->CreateFile())
    {
        result.code = kUploadFileNotCreated;
        return result;
    }
    result.writer.reset(writer.release());
    result.code = kUploadFileStored;
    return result;
}
