#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactKey.h"

#include <cstdio>
#include <cstring>

namespace
{
uint64_t Mix64(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ull;
    value ^= value >> 33;
    return value;
}

uint64_t Load64(const uint8_t* bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// The 40 bytes of the stored form, padding zero, so equal keys hash alike.
void KeyBytes(const ArtifactKey& key, uint8_t out[40])
{
    BlobArtifactKey blob = BlobArtifactKeyFromArtifactKey(key);
    std::memcpy(out, &blob, sizeof(blob));
}
} // namespace

void ArtifactKey::UpdateHash()
{
    uint8_t bytes[40];
    KeyBytes(*this, bytes);
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 40; i += 8)
        h = Mix64(h ^ Load64(bytes + i));
    hash = static_cast<uint32_t>(h ^ (h >> 32));
}

core::string ArtifactKey::ToString() const
{
    char native[16];
    std::snprintf(native, sizeof(native), "%d", importerID.nativeImporterType);
    core::string text("Guid(");
    text += GUIDToString(guid);
    text += ") Importer(";
    text += native;
    text += ",";
    text += Hash128ToString(importerID.scriptedImporterType);
    text += ")";
    return text;
}

ArtifactKey ArtifactKeyFromBlobArtifactKey(const BlobArtifactKey& blob)
{
    ArtifactKey key;
    key.guid = blob.guid;
    key.importerID.nativeImporterType = blob.nativeImporterType;
    key.importerID.scriptedImporterType = blob.scriptedImporterType;
    key.UpdateHash();
    return key;
}

BlobArtifactKey BlobArtifactKeyFromArtifactKey(const ArtifactKey& key)
{
    BlobArtifactKey blob{};
    blob.padding = 0;
    blob.guid = key.guid;
    blob.nativeImporterType = key.importerID.nativeImporterType;
    blob.scriptedImporterType = key.importerID.scriptedImporterType;
    return blob;
}

Hash128 ComputeArtifactKeyDatabaseHash(const ArtifactKey& key)
{
    // Two independent 64-bit lanes over the 40 stored bytes; a 128-bit result makes two keys
    // sharing one version list practically impossible, and a stored list carries its key, so
    // such a case is still detected.
    uint8_t bytes[40];
    KeyBytes(key, bytes);
    uint64_t a = 0x243f6a8885a308d3ull;
    uint64_t b = 0x13198a2e03707344ull;
    for (int i = 0; i < 40; i += 8)
    {
        uint64_t word = Load64(bytes + i);
        a = Mix64(a ^ word) + 0x9e3779b97f4a7c15ull;
        b = Mix64(b + word * 0xa0761d6478bd642full) ^ a;
    }
    a = Mix64(a ^ 40);
    b = Mix64(b ^ a);
    Hash128 hash;
    std::memcpy(reinterpret_cast<uint8_t*>(&hash), &a, 8);
    std::memcpy(reinterpret_cast<uint8_t*>(&hash) + 8, &b, 8);
    return hash;
}
