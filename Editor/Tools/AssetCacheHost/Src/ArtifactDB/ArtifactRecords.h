#pragma once
// The parts of the stored artifact records that the cache server looks into: the hashes at
// their start, the source asset name of a dependencies record, the typed properties of a
// meta-info record and the reliability index of import statistics. Every reader checks the
// record's bounds, because the records come from clients.

#include <cstddef>
#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"

namespace ArtifactRecords
{
// Version hash (dependencies record) or meta-info hash (meta-info record).
inline constexpr size_t kRecordHashSize = 16;
// Dependencies record: offset field at 32 to the source asset record, whose offset field at 56
// leads to the asset's zero-terminated file name.
inline constexpr size_t kDependenciesSourceAssetField = 32;
inline constexpr size_t kSourceAssetNameField = 56;
// Meta-info record: array of 12-byte property entries at 72 (name text, value offset, value size).
inline constexpr size_t kMetaInfoPropertiesField = 72;
inline constexpr size_t kMetaInfoPropertyEntrySize = 12;
// Import statistics: reliability index, unsigned 16-bit, at 32.
inline constexpr size_t kReliabilityIndexOffset = 32;
inline constexpr size_t kMinImportStatsSize = kReliabilityIndexOffset + 2;

struct MetaInfoProperty
{
    MessageView name; // without terminator
    MessageView value;
};

using MetaInfoPropertyCallback = void (*)(void* userData, const MetaInfoProperty& property);

// The source asset's file name recorded in a dependencies record; false when the record is too
// short or a reference is absent or leads outside it.
bool ReadSourceAssetName(MessageView dependencies, MessageView& name);
// Calls back for each property of a meta-info record (callback may be null to only check);
// false, before any callback, when the list or an entry is malformed.
bool ReadMetaInfoProperties(MessageView metaInfo, MetaInfoPropertyCallback callback, void* userData);
bool ReadReliabilityIndex(MessageView importStats, uint16_t& index);
bool WriteReliabilityIndex(uint8_t* importStats, size_t size, uint16_t index);
} // namespace ArtifactRecords
