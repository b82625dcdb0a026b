#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactRecords.h"

#include "Editor/Tools/AssetCacheHost/Src/BlobView.h"

namespace ArtifactRecords
{
bool ReadSourceAssetName(MessageView dependencies, MessageView& name)
{
    BlobView record(dependencies);
    size_t sourceAsset;
    if (!record.FollowOffset(kDependenciesSourceAssetField, sourceAsset))
        return false;
    return record.ReadText(sourceAsset + kSourceAssetNameField, name);
}

namespace
{
bool ReadProperty(const BlobView& record, size_t entry, MetaInfoProperty& property)
{
    if (!record.ReadText(entry, property.name))
        return false;
    size_t valueField = entry + 4;
    uint32_t valueSize;
    if (!record.Read(valueField + 4, valueSize))
        return false;
    if (valueSize == 0)
    {
        property.value = MessageView(record.Data(), 0);
        return true;
    }
    size_t value;
    if (!record.FollowOffset(valueField, value) || !record.Contains(value, valueSize))
        return false;
    property.value = MessageView(record.Data() + value, valueSize);
    return true;
}
} // namespace

bool ReadMetaInfoProperties(MessageView metaInfo, MetaInfoPropertyCallback callback, void* userData)
{
    BlobView record(metaInfo);
    size_t first;
    uint32_t count;
    if (!record.ReadArray(kMetaInfoPropertiesField, kMetaInfoPropertyEntrySize, first, count))
        return false;
    MetaInfoProperty property;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!ReadProperty(record, first + i * kMetaInfoPropertyEntrySize, property))
            return false;
    }
    if (callback != nullptr)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            ReadProperty(record, first + i * kMetaInfoPropertyEntrySize, property);
            callback(userData, property);
        }
    }
    return true;
}

bool ReadReliabilityIndex(MessageView importStats, uint16_t& index)
{
    return BlobView(importStats).Read(kReliabilityIndexOffset, index);
}

bool WriteReliabilityIndex(uint8_t* importStats, size_t size, uint16_t index)
{
    if (size < kMinImportStatsSize)
        return false;
    StoreLittleEndian<uint16_t>(importStats + kReliabilityIndexOffset, index);
    return true;
}
} // namespace ArtifactRecords
