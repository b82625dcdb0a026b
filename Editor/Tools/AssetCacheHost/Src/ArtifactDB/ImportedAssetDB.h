#pragma once
// The artifact database: one LMDB environment with the tables that keep every stored version of
// every artifact key (dependencies, meta info, import statistics, properties).

#include <cstdint>
#include <lmdb.h>

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactDBTransaction.h"
#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactKey.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/DynamicArray.h"
#include "Runtime/Utilities/Hash128.h"

// Key of the meta-info tables: a version hash and a meta-info hash. Bytes only, so that it can
// be read in place from the database's memory at any alignment.
struct MetaInfoKey
{
    uint8_t artifactHash[16];
    uint8_t metaInfoHash[16];
};
static_assert(sizeof(MetaInfoKey) == 32 && alignof(MetaInfoKey) == 1);

MetaInfoKey MakeMetaInfoKey(const Hash128& artifactHash, const Hash128& metaInfoHash);

class ImportedAssetDB
{
public:
    static constexpr const char* kDatabasePath = "Library/ArtifactDB";
    static constexpr size_t kInitialMapSize = 2097152;
    static constexpr uint32_t kDatabaseVersion = 1;
    static constexpr int kOpenAttempts = 6;
    static constexpr int kOpenRetryMilliseconds = 300;

    // Opens (creating when missing) the database below projectPath and makes it the current one.
    explicit ImportedAssetDB(const core::string& projectPath);
    ~ImportedAssetDB();
    ImportedAssetDB(const ImportedAssetDB&) = delete;
    ImportedAssetDB& operator=(const ImportedAssetDB&) = delete;

    // False when the environment could not be opened after every attempt, or its tables
    // could not be opened.
    bool IsOpen() const { return m_Opened; }
    MDB_env* GetEnvironment() const { return m_Environment; }
    const core::string& GetPath() const { return m_Path; }
    // Doubles the map; only while no transaction of this process is open.
    bool GrowMap();

    static ImportedAssetDB* s_CurrentArtifactDB;

    // The stored version hashes of key, newest first: 16 bytes each at hashes (null and 0 when
    // none). Valid until the top-level transaction ends.
    static void GetVersionHashes(ArtifactDBTransaction& transaction, const ArtifactKey& key, const uint8_t*& hashes,
                                 uint32_t& count);
    // Copies the dependencies record of a version into out; null (out unchanged) when none.
    static uint8_t* GetArtifactDependencies(ArtifactDBTransaction& transaction, const Hash128& artifactHash,
                                            dynamic_array<uint8_t>& out);
    static void AddArtifactVersion(ArtifactDBTransaction& transaction, const ArtifactKey& key,
                                   const Hash128& artifactHash, const Hash128& metaInfoHash, MessageView dependencies,
                                   MessageView metaInfo, MessageView importStats);

    // Meta-info and import statistics accessors.
    static int GetMetaInfoKeys(ArtifactDBTransaction& transaction, const Hash128& artifactHash,
                               const MetaInfoKey*& keys, uint32_t& count);
    static uint8_t* GetArtifactMetaInfo(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                                        dynamic_array<uint8_t>& out);
    static uint8_t* GetImportStats(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                                   dynamic_array<uint8_t>& out);
    // The stored statistics in place (read only, valid until the top-level transaction ends).
    static const uint8_t* FindImportStats(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                                          size_t* size = nullptr);
    static void SetImportStats(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                               const dynamic_array<uint8_t>& bytes);
    static void SetImportStats(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey, const void* data,
                               size_t size);

    MDB_dbi m_ArtifactKeyToVersionHashArray = 0;
    MDB_dbi m_VersionHashToArtifactDependencies = 0;
    MDB_dbi m_VersionMetaInfo = 0;
    MDB_dbi m_MetaInfoHashToArtifactMetaInfo = 0;
    MDB_dbi m_HashPropertyIDToProperty = 0;
    MDB_dbi m_MetaInfoHashToImportStats = 0;
    MDB_dbi m_TargetHashToMetaInfoHash = 0;
    MDB_dbi m_CurrentRevisions = 0;

private:
    bool OpenEnvironment();
    bool OpenTables();

    core::string m_Path;
    MDB_env* m_Environment = nullptr;
    bool m_Opened = false;
};
