#pragma once
// The identity of an import result: the source asset's GUID and the importer that produced it,
// with its 40-byte stored form.

#include <cstdint>
#include <cstring>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/GUID.h"
#include "Runtime/Utilities/Hash128.h"

// Stored form of an ArtifactKey, in requests, responses and the artifact database.
struct BlobArtifactKey
{
    MorvoGUID guid;
    int32_t nativeImporterType;
    uint32_t padding; // written as zero, ignored on input
    Hash128 scriptedImporterType;
};
static_assert(sizeof(BlobArtifactKey) == 40);
static_assert(offsetof(BlobArtifactKey, nativeImporterType) == 16 &&
              offsetof(BlobArtifactKey, scriptedImporterType) == 24);

struct ArtifactImporterID
{
    int32_t nativeImporterType = -1;
    Hash128 scriptedImporterType;

    bool operator==(const ArtifactImporterID& other) const
    {
        return nativeImporterType == other.nativeImporterType && scriptedImporterType == other.scriptedImporterType;
    }
};

// The importer of no importer: native type -1, zero scripted type.
inline const ArtifactImporterID kInvalidImporter = ArtifactImporterID();

struct ArtifactKey
{
    MorvoGUID guid;
    ArtifactImporterID importerID;
    uint32_t hash = 0; // cached hash of the three fields above

    void UpdateHash();
    bool operator==(const ArtifactKey& other) const
    {
        return hash == other.hash && guid == other.guid && importerID == other.importerID;
    }
    // "Guid(<guid>) Importer(<native type>,<scripted type>)"
    core::string ToString() const;
};

ArtifactKey ArtifactKeyFromBlobArtifactKey(const BlobArtifactKey& key);
BlobArtifactKey BlobArtifactKeyFromArtifactKey(const ArtifactKey& key);
// Reads a stored key that may lie at any byte position.
inline BlobArtifactKey LoadBlobArtifactKey(const uint8_t* bytes)
{
    BlobArtifactKey key;
    std::memcpy(static_cast<void*>(&key), bytes, sizeof(key));
    key.padding = 0;
    return key;
}

inline Hash128 LoadHash128(const uint8_t* bytes)
{
    Hash128 hash;
    std::memcpy(static_cast<void*>(&hash), bytes, sizeof(hash));
    return hash;
}
// 128-bit hash of a key: the key of its version list in the artifact database.
Hash128 ComputeArtifactKeyDatabaseHash(const ArtifactKey& key);
