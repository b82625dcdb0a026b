#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ImportedAssetDB.h"

#include <cstring>
#include <sys/stat.h>
#include <time.h>

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactRecords.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"
#include "Runtime/Logging/LogAssert.h"

ImportedAssetDB* ImportedAssetDB::s_CurrentArtifactDB = nullptr;

namespace
{
// ArtifactVersionHashArray: the key (40 bytes), the offset of the first hash counted from
// byte 40 (8, or 0 when there is none), the count, then the hashes newest first.
constexpr size_t kVersionArrayKeySize = sizeof(BlobArtifactKey);
constexpr size_t kVersionArrayOffsetField = 40;
constexpr size_t kVersionArrayCountField = 44;
constexpr size_t kVersionArrayHashes = 48;
// MetaInfoKeyArray: offset of the first key from the value's start (8 or 0), count, keys.
constexpr size_t kMetaInfoKeyArrayKeys = 8;
constexpr size_t kHashSize = 16;

MessageView HashView(const Hash128& hash)
{
    return MessageView(&hash, sizeof(Hash128));
}

MessageView KeyView(const MetaInfoKey& key)
{
    return MessageView(&key, sizeof(MetaInfoKey));
}

void SleepMilliseconds(int milliseconds)
{
    struct timespec delay = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0)
    {
    }
}

// The hashes of a stored version list; false when the stored value is malformed.
bool ParseVersionHashArray(MessageView value, const uint8_t*& hashes, uint32_t& count)
{
    if (value.Size() < kVersionArrayHashes)
        return false;
    int32_t offset = LoadLittleEndian<int32_t>(value.Data() + kVersionArrayOffsetField);
    uint32_t stored = LoadLittleEndian<uint32_t>(value.Data() + kVersionArrayCountField);
    if (stored == 0)
    {
        hashes = nullptr;
        count = 0;
        return true;
    }
    if (offset != static_cast<int32_t>(kVersionArrayHashes - kVersionArrayOffsetField) ||
        (value.Size() - kVersionArrayHashes) / kHashSize < stored)
        return false;
    hashes = value.Data() + kVersionArrayHashes;
    count = stored;
    return true;
}

bool ParseMetaInfoKeyArray(MessageView value, const MetaInfoKey*& keys, uint32_t& count, int32_t& offset)
{
    if (value.Size() < kMetaInfoKeyArrayKeys)
        return false;
    offset = LoadLittleEndian<int32_t>(value.Data());
    uint32_t stored = LoadLittleEndian<uint32_t>(value.Data() + 4);
    if (stored == 0 || offset == 0)
    {
        keys = nullptr;
        count = offset == 0 ? 0 : stored;
        return stored == 0;
    }
    if (offset != static_cast<int32_t>(kMetaInfoKeyArrayKeys) ||
        (value.Size() - kMetaInfoKeyArrayKeys) / sizeof(MetaInfoKey) < stored)
        return false;
    keys = reinterpret_cast<const MetaInfoKey*>(value.Data() + kMetaInfoKeyArrayKeys);
    count = stored;
    return true;
}

uint8_t* CopyInto(MessageView value, dynamic_array<uint8_t>& out)
{
    if (out.capacity() < value.Size())
        out.reserve(value.Size());
    out.resize_uninitialized(value.Size());
    if (value.Size() > 0)
        std::memcpy(out.data(), value.Data(), value.Size());
    return out.data();
}

struct PropertyWrite
{
    LMDBTransaction* transaction;
    MDB_dbi table;
    const Hash128* artifactHash;
    bool remove;
};

void WriteProperty(void* userData, const ArtifactRecords::MetaInfoProperty& property)
{
    PropertyWrite& write = *static_cast<PropertyWrite*>(userData);
    dynamic_array<uint8_t> key(kMemTempAlloc);
    key.resize_uninitialized(property.name.Size() + kHashSize);
    if (property.name.Size() > 0)
        std::memcpy(key.data(), property.name.Data(), property.name.Size());
    std::memcpy(key.data() + property.name.Size(), write.artifactHash, kHashSize);
    MessageView keyView(key.data(), key.size());
    if (write.remove)
        write.transaction->Delete(write.table, keyView);
    else
        write.transaction->Put(write.table, keyView, property.value);
}
} // namespace

MetaInfoKey MakeMetaInfoKey(const Hash128& artifactHash, const Hash128& metaInfoHash)
{
    MetaInfoKey key;
    std::memcpy(key.artifactHash, &artifactHash, kHashSize);
    std::memcpy(key.metaInfoHash, &metaInfoHash, kHashSize);
    return key;
}

ImportedAssetDB::ImportedAssetDB(const core::string& projectPath)
{
    m_Path = projectPath;
    m_Path += "/";
    m_Path += kDatabasePath;
    if (OpenEnvironment())
        m_Opened = OpenTables();
    if (s_CurrentArtifactDB != nullptr)
        AssertString(MORVO_ASSERTION_TEXT("s_CurrentArtifactDB == nullptr"));
    s_CurrentArtifactDB = this;
}

ImportedAssetDB::~ImportedAssetDB()
{
    if (s_CurrentArtifactDB == this)
        s_CurrentArtifactDB = nullptr;
    if (m_Environment != nullptr)
        mdb_env_close(m_Environment);
}

bool ImportedAssetDB::OpenEnvironment()
{
    int result = MDB_SUCCESS;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt)
    {
        struct stat info;
        bool exists = ::stat(m_Path.c_str(), &info) == 0;
        MDB_env* environment = nullptr;
        result = mdb_env_create(&environment);
        if (result == MDB_SUCCESS)
        {
            mdb_env_set_maxdbs(environment, 16);
            mdb_env_set_maxreaders(environment, 126);
            // An existing database keeps the map size recorded in it.
            if (!exists)
                mdb_env_set_mapsize(environment, kInitialMapSize);
            // The path names the data file itself; the lock file lies beside it. Commits are
            // not flushed: the store favours speed over surviving a power loss.
            result = mdb_env_open(environment, m_Path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0666);
            if (result == MDB_SUCCESS)
            {
                m_Environment = environment;
                return true;
            }
            mdb_env_close(environment);
        }
        if (attempt < kOpenAttempts)
        {
            ErrorStringMsg("Cannot open lmdb database %s because another process has a lock on it. Will retry.",
                           m_Path.c_str());
            SleepMilliseconds(kOpenRetryMilliseconds);
        }
    }
    ErrorStringMsg("mdb_env_open failed on '%s' with error: %i '%s'", m_Path.c_str(), result, mdb_strerror(result));
    return false;
}

bool ImportedAssetDB::OpenTables()
{
    MDB_txn* transaction = nullptr;
    int result = mdb_txn_begin(m_Environment, nullptr, 0, &transaction);
    if (result != MDB_SUCCESS)
    {
        ErrorStringMsg("Cannot begin a transaction on '%s': %i '%s'", m_Path.c_str(), result, mdb_strerror(result));
        return false;
    }

    MDB_dbi versionTable;
    result = mdb_dbi_open(transaction, "DBVersion", MDB_CREATE, &versionTable);
    if (result == MDB_SUCCESS)
    {
        uint32_t version = kDatabaseVersion;
        MDB_val key = {sizeof("Version"), const_cast<char*>("Version")};
        MDB_val value = {sizeof(version), &version};
        result = mdb_put(transaction, versionTable, &key, &value, 0);
    }

    struct Table
    {
        const char* name;
        MDB_dbi* handle;
    };
    const Table tables[] = {
        {"ArtifactKeyToVersionHashArray", &m_ArtifactKeyToVersionHashArray},
        {"VersionHashToArtifactDependencies", &m_VersionHashToArtifactDependencies},
        {"VersionMetaInfo", &m_VersionMetaInfo},
        {"MetaInfoHashToArtifactMetaInfo", &m_MetaInfoHashToArtifactMetaInfo},
        {"HashPropertyIDToProperty", &m_HashPropertyIDToProperty},
        {"MetaInfoHashToImportStats", &m_MetaInfoHashToImportStats},
        {"TargetHashToMetaInfoHash", &m_TargetHashToMetaInfoHash},
        {"CurrentRevisions", &m_CurrentRevisions},
    };
    for (const Table& table : tables)
    {
        if (result != MDB_SUCCESS)
            break;
        result = mdb_dbi_open(transaction, table.name, MDB_CREATE, table.handle);
    }
    if (result != MDB_SUCCESS)
    {
        mdb_txn_abort(transaction);
        ErrorStringMsg("Cannot open the tables of '%s': %i '%s'", m_Path.c_str(), result, mdb_strerror(result));
        return false;
    }
    result = mdb_txn_commit(transaction);
    if (result != MDB_SUCCESS)
    {
        ErrorStringMsg("Cannot open the tables of '%s': %i '%s'", m_Path.c_str(), result, mdb_strerror(result));
        return false;
    }
    return true;
}

bool ImportedAssetDB::GrowMap()
{
    MDB_envinfo info;
    if (m_Environment == nullptr || mdb_env_info(m_Environment, &info) != MDB_SUCCESS)
        return false;
    size_t grown = info.me_mapsize * 2;
    int result = mdb_env_set_mapsize(m_Environment, grown);
    if (result != MDB_SUCCESS)
    {
        ErrorStringMsg("Cannot grow the artifact database map to %zu bytes: %i '%s'", grown, result,
                       mdb_strerror(result));
        return false;
    }
    return true;
}

void ImportedAssetDB::GetVersionHashes(ArtifactDBTransaction& transaction, const ArtifactKey& key,
                                       const uint8_t*& hashes, uint32_t& count)
{
    hashes = nullptr;
    count = 0;
    ImportedAssetDB* database = s_CurrentArtifactDB;
    if (database == nullptr)
        return;
    Hash128 keyHash = ComputeArtifactKeyDatabaseHash(key);
    MessageView value;
    if (!transaction.GetTopLevel().Get(database->m_ArtifactKeyToVersionHashArray, HashView(keyHash), value))
        return;
    const uint8_t* stored;
    uint32_t storedCount;
    if (!ParseVersionHashArray(value, stored, storedCount))
    {
        ErrorStringMsg("Damaged version list for artifact key '%s' is ignored", key.ToString().c_str());
        return;
    }
    // Two keys whose hashes collide must not share versions.
    if (!(ArtifactKeyFromBlobArtifactKey(LoadBlobArtifactKey(value.Data())) == key))
    {
        AssertString(MORVO_ASSERTION_TEXT("ArtifactKeyFromBlobArtifactKey(originalVersionHashes->artifactKey) == key"));
        return;
    }
    hashes = stored;
    count = storedCount;
}

uint8_t* ImportedAssetDB::GetArtifactDependencies(ArtifactDBTransaction& transaction, const Hash128& artifactHash,
                                                  dynamic_array<uint8_t>& out)
{
    ImportedAssetDB* database = s_CurrentArtifactDB;
    MessageView value;
    if (database == nullptr ||
        !transaction.GetTopLevel().Get(database->m_VersionHashToArtifactDependencies, HashView(artifactHash), value))
        return nullptr;
    return CopyInto(value, out);
}

void ImportedAssetDB::AddArtifactVersion(ArtifactDBTransaction& transaction, const ArtifactKey& key,
                                         const Hash128& artifactHash, const Hash128& metaInfoHash,
                                         MessageView dependencies, MessageView metaInfo, MessageView importStats)
{
    ImportedAssetDB* database = s_CurrentArtifactDB;
    if (database == nullptr)
        return;
    LMDBTransaction& lmdb = transaction.GetTopLevel();

    // The key's version list with this version first and the others after it in their order.
    Hash128 keyHash = ComputeArtifactKeyDatabaseHash(key);
    dynamic_array<uint8_t> list(kMemTempAlloc);
    list.resize_uninitialized(kVersionArrayHashes);
    BlobArtifactKey blobKey = BlobArtifactKeyFromArtifactKey(key);
    std::memcpy(list.data(), &blobKey, kVersionArrayKeySize);
    list.resize_uninitialized(kVersionArrayHashes + kHashSize);
    std::memcpy(list.data() + kVersionArrayHashes, &artifactHash, kHashSize);
    uint32_t count = 1;
    bool wasListed = false;

    MessageView stored;
    if (lmdb.Get(database->m_ArtifactKeyToVersionHashArray, HashView(keyHash), stored))
    {
        const uint8_t* hashes;
        uint32_t storedCount;
        if (ParseVersionHashArray(stored, hashes, storedCount))
        {
            for (uint32_t i = 0; i < storedCount; ++i)
            {
                const uint8_t* hash = hashes + i * kHashSize;
                if (std::memcmp(hash, &artifactHash, kHashSize) == 0)
                {
                    wasListed = true;
                    continue;
                }
                size_t at = list.size();
                list.resize_uninitialized(at + kHashSize);
                std::memcpy(list.data() + at, hash, kHashSize);
                ++count;
            }
        }
    }
    StoreLittleEndian<int32_t>(list.data() + kVersionArrayOffsetField,
                               static_cast<int32_t>(kVersionArrayHashes - kVersionArrayOffsetField));
    StoreLittleEndian<uint32_t>(list.data() + kVersionArrayCountField, count);

    if (wasListed)
    {
        // The properties of the replaced version are keyed by the names its meta info lists.
        MessageView oldMetaInfo;
        if (lmdb.Get(database->m_VersionMetaInfo, HashView(artifactHash), oldMetaInfo))
        {
            dynamic_array<uint8_t> copy(kMemTempAlloc);
            CopyInto(oldMetaInfo, copy);
            PropertyWrite removal = {&lmdb, database->m_HashPropertyIDToProperty, &artifactHash, true};
            lmdb.Delete(database->m_VersionMetaInfo, HashView(artifactHash));
            lmdb.Delete(database->m_VersionHashToArtifactDependencies, HashView(artifactHash));
            ArtifactRecords::ReadMetaInfoProperties(MessageView(copy.data(), copy.size()), WriteProperty, &removal);
        }
        else
        {
            lmdb.Delete(database->m_VersionHashToArtifactDependencies, HashView(artifactHash));
        }
    }

    lmdb.Put(database->m_ArtifactKeyToVersionHashArray, HashView(keyHash), MessageView(list.data(), list.size()));
    MetaInfoKey metaInfoKey = MakeMetaInfoKey(artifactHash, metaInfoHash);
    lmdb.Put(database->m_VersionHashToArtifactDependencies, HashView(artifactHash), dependencies);
    lmdb.Put(database->m_VersionMetaInfo, HashView(artifactHash), metaInfo);
    lmdb.Put(database->m_MetaInfoHashToArtifactMetaInfo, KeyView(metaInfoKey), metaInfo);
    lmdb.Put(database->m_MetaInfoHashToImportStats, KeyView(metaInfoKey), importStats);

    // Append the meta-info key to the version hash's list when it is not listed yet.
    const MetaInfoKey* keys = nullptr;
    uint32_t keyCount = 0;
    MessageView keyList;
    if (lmdb.Get(database->m_TargetHashToMetaInfoHash, HashView(artifactHash), keyList))
    {
        int32_t offset;
        if (!ParseMetaInfoKeyArray(keyList, keys, keyCount, offset))
        {
            keys = nullptr;
            keyCount = 0;
        }
    }
    bool listed = false;
    for (uint32_t i = 0; i < keyCount && !listed; ++i)
        listed = std::memcmp(&keys[i], &metaInfoKey, sizeof(MetaInfoKey)) == 0;
    if (!listed)
    {
        dynamic_array<uint8_t> value(kMemTempAlloc);
        value.resize_uninitialized(kMetaInfoKeyArrayKeys + (keyCount + 1) * sizeof(MetaInfoKey));
        StoreLittleEndian<int32_t>(value.data(), static_cast<int32_t>(kMetaInfoKeyArrayKeys));
        StoreLittleEndian<uint32_t>(value.data() + 4, keyCount + 1);
        if (keyCount > 0)
            std::memcpy(value.data() + kMetaInfoKeyArrayKeys, keys, keyCount * sizeof(MetaInfoKey));
        std::memcpy(value.data() + kMetaInfoKeyArrayKeys + keyCount * sizeof(MetaInfoKey), &metaInfoKey,
                    sizeof(MetaInfoKey));
        lmdb.Put(database->m_TargetHashToMetaInfoHash, HashView(artifactHash), MessageView(value.data(), value.size()));
    }

    PropertyWrite write = {&lmdb, database->m_HashPropertyIDToProperty, &artifactHash, false};
    ArtifactRecords::ReadMetaInfoProperties(metaInfo, WriteProperty, &write);
}
