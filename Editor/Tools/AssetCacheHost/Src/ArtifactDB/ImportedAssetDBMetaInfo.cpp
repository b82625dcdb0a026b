// The meta-info and import statistics accessors of the artifact database: the store reads the
// meta-info keys of a version and the records behind them, and rewrites import statistics.
#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ImportedAssetDB.h"

#include <cstring>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"

namespace
{
MessageView KeyView(const MetaInfoKey& key)
{
    return MessageView(&key, sizeof(MetaInfoKey));
}

uint8_t* CopyValue(MessageView value, dynamic_array<uint8_t>& out)
{
    if (out.capacity() < value.Size())
        out.reserve(value.Size());
    out.resize_uninitialized(value.Size());
    if (value.Size() > 0)
        std::memcpy(out.data(), value.Data(), value.Size());
    return out.data();
}
} // namespace

int ImportedAssetDB::GetMetaInfoKeys(ArtifactDBTransaction& transaction, const Hash128& artifactHash,
                                     const MetaInfoKey*& keys, uint32_t& count)
{
    keys = nullptr;
    count = 0;
    LMDBTransaction& lmdb = transaction.GetTopLevel();
    ImportedAssetDB* database = s_CurrentArtifactDB;
    MessageView value;
    if (database == nullptr ||
        !lmdb.Get(database->m_TargetHashToMetaInfoHash, MessageView(&artifactHash, sizeof(Hash128)), value))
        return lmdb.m_ErrorCode;
    if (value.Size() < 8)
        return 0;
    int32_t offset = LoadLittleEndian<int32_t>(value.Data());
    uint32_t stored = LoadLittleEndian<uint32_t>(value.Data() + 4);
    // A damaged list (offset or count leading outside the value) reads as empty.
    if (offset == 0 || stored == 0)
        return offset;
    if (offset < 8 || static_cast<size_t>(offset) > value.Size() ||
        (value.Size() - static_cast<size_t>(offset)) / sizeof(MetaInfoKey) < stored)
        return 0;
    keys = reinterpret_cast<const MetaInfoKey*>(value.Data() + offset);
    count = stored;
    return offset;
}

uint8_t* ImportedAssetDB::GetArtifactMetaInfo(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                                              dynamic_array<uint8_t>& out)
{
    ImportedAssetDB* database = s_CurrentArtifactDB;
    MessageView value;
    if (database == nullptr ||
        !transaction.GetTopLevel().Get(database->m_MetaInfoHashToArtifactMetaInfo, KeyView(metaInfoKey), value))
        return nullptr;
    return CopyValue(value, out);
}

uint8_t* ImportedAssetDB::GetImportStats(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                                         dynamic_array<uint8_t>& out)
{
    ImportedAssetDB* database = s_CurrentArtifactDB;
    MessageView value;
    if (database == nullptr ||
        !transaction.GetTopLevel().Get(database->m_MetaInfoHashToImportStats, KeyView(metaInfoKey), value))
        return nullptr;
    return CopyValue(value, out);
}

const uint8_t* ImportedAssetDB::FindImportStats(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                                                size_t* size)
{
    ImportedAssetDB* database = s_CurrentArtifactDB;
    MessageView value;
    if (database == nullptr ||
        !transaction.GetTopLevel().Get(database->m_MetaInfoHashToImportStats, KeyView(metaInfoKey), value))
        return nullptr;
    if (size != nullptr)
        *size = value.Size();
    return value.Data();
}

void ImportedAssetDB::SetImportStats(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                                     const dynamic_array<uint8_t>& bytes)
{
    SetImportStats(transaction, metaInfoKey, bytes.data(), bytes.size());
}

void ImportedAssetDB::SetImportStats(ArtifactDBTransaction& transaction, const MetaInfoKey& metaInfoKey,
                                     const void* data, size_t size)
{
    ImportedAssetDB* database = s_CurrentArtifactDB;
    if (database == nullptr)
        return;
    transaction.GetTopLevel().Put(database->m_MetaInfoHashToImportStats, KeyView(metaInfoKey), MessageView(data, size));
}
