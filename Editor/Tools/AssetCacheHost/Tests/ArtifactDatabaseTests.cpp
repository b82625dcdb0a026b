#include <gtest/gtest.h>

#include <cstring>

#include "Editor/Tools/AssetCacheHost/Client/AssetCacheClient.h"
#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ImportedAssetDB.h"
#include "Editor/Tools/AssetCacheHost/Src/AssetCache.h"
#include "Editor/Tools/AssetCacheHost/Src/FileSystem/CacheFileSystem.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileReader.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileWriter.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"
#include "Editor/Tools/AssetCacheHost/Tests/AssetCacheHostTestSupport.h"
#include "Runtime/Serialize/Blobification/BlobBuilder.h"

namespace
{
using namespace AssetCacheClientRecords;

MessageView View(const std::vector<uint8_t>& bytes)
{
    return MessageView(bytes.data(), bytes.size());
}

class ArtifactDatabase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CacheFileSystem::CreateDirectoryRecursive(core::string((m_Folder / "Library").c_str())));
        m_Database = std::make_unique<ImportedAssetDB>(core::string(m_Folder.Path().c_str()));
        ASSERT_TRUE(m_Database->IsOpen());
    }
    void TearDown() override { m_Database.reset(); }

    void Put(MDB_dbi table, MessageView key, const std::vector<uint8_t>& value)
    {
        ExecuteArtifactDBWriteTransaction([&](ArtifactDBTransaction& transaction)
                                          { transaction.GetTopLevel().Put(table, key, View(value)); });
    }

    TemporaryFolder m_Folder;
    std::unique_ptr<ImportedAssetDB> m_Database;
};

TEST_F(ArtifactDatabase, MetaInfoKeysOfAnUnknownOrEmptyListAreNone)
{
    Hash128 listed = MakeHash(1);
    std::vector<uint8_t> emptyList(8, 0); // offset 0, count 0
    Put(m_Database->m_TargetHashToMetaInfoHash, MessageView(&listed, 16), emptyList);

    ArtifactDBTransaction transaction(false);
    for (Hash128 hash : {MakeHash(99), listed})
    {
        const MetaInfoKey* keys = reinterpret_cast<const MetaInfoKey*>(&transaction);
        uint32_t count = 7;
        ImportedAssetDB::GetMetaInfoKeys(transaction, hash, keys, count);
        EXPECT_EQ(keys, nullptr);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(ArtifactDatabase, EmptyStoredValueCopiesAsNullOnlyIntoAnArrayWithoutStorage)
{
    MetaInfoKey key = MakeMetaInfoKey(MakeHash(2), MakeHash(3));
    Put(m_Database->m_MetaInfoHashToArtifactMetaInfo, MessageView(&key, sizeof(key)), {});

    ArtifactDBTransaction transaction(false);
    dynamic_array<uint8_t> fresh;
    EXPECT_EQ(ImportedAssetDB::GetArtifactMetaInfo(transaction, key, fresh), nullptr);
    dynamic_array<uint8_t> owning;
    owning.resize_uninitialized(10);
    EXPECT_EQ(ImportedAssetDB::GetArtifactMetaInfo(transaction, key, owning), owning.data());
    EXPECT_EQ(owning.size(), 0u);
    EXPECT_NE(owning.data(), nullptr);
}

TEST_F(ArtifactDatabase, AbortingResultMakesEveryAccessorDoNothing)
{
    MetaInfoKey key = MakeMetaInfoKey(MakeHash(4), MakeHash(5));
    Hash128 artifactHash = MakeHash(4);
    std::vector<uint8_t> stats = MakeImportStats(7);
    Put(m_Database->m_MetaInfoHashToImportStats, MessageView(&key, sizeof(key)), stats);
    Put(m_Database->m_MetaInfoHashToArtifactMetaInfo, MessageView(&key, sizeof(key)), stats);
    std::vector<uint8_t> list(8 + sizeof(MetaInfoKey));
    StoreLittleEndian<int32_t>(list.data(), 8);
    StoreLittleEndian<uint32_t>(list.data() + 4, 1);
    std::memcpy(list.data() + 8, &key, sizeof(key));
    Put(m_Database->m_TargetHashToMetaInfoHash, MessageView(&artifactHash, 16), list);

    ExecuteArtifactDBWriteTransaction(
        [&](ArtifactDBTransaction& transaction)
        {
            transaction.GetTopLevel().m_ErrorCode = MDB_PANIC;
            const MetaInfoKey* keys = nullptr;
            uint32_t count = 0;
            ImportedAssetDB::GetMetaInfoKeys(transaction, artifactHash, keys, count);
            EXPECT_EQ(count, 0u);
            dynamic_array<uint8_t> out;
            EXPECT_EQ(ImportedAssetDB::GetArtifactMetaInfo(transaction, key, out), nullptr);
            EXPECT_EQ(ImportedAssetDB::GetImportStats(transaction, key, out), nullptr);
            EXPECT_EQ(ImportedAssetDB::FindImportStats(transaction, key), nullptr);
            ImportedAssetDB::SetImportStats(transaction, key, MakeImportStats(9).data(), 40);
            EXPECT_EQ(transaction.GetTopLevel().m_ErrorCode, MDB_PANIC);
        });

    // Nothing of the failed transaction was kept.
    ArtifactDBTransaction reader(false);
    size_t size = 0;
    const uint8_t* stored = ImportedAssetDB::FindImportStats(reader, key, &size);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(ReadReliabilityIndex(std::vector<uint8_t>(stored, stored + size)), 7);
}

TEST_F(ArtifactDatabase, SetImportStatsReplacesTheWholeValue)
{
    MetaInfoKey key = MakeMetaInfoKey(MakeHash(6), MakeHash(7));
    ExecuteArtifactDBWriteTransaction(
        [&](ArtifactDBTransaction& transaction)
        {
            ImportedAssetDB::SetImportStats(transaction, key, MakeImportStats(1, 100).data(), 100);
            ImportedAssetDB::SetImportStats(transaction, key, MakeImportStats(2, 36).data(), 36);
        });
    ArtifactDBTransaction transaction(false);
    dynamic_array<uint8_t> out;
    ASSERT_NE(ImportedAssetDB::GetImportStats(transaction, key, out), nullptr);
    EXPECT_EQ(out.size(), 36u);
}

TEST_F(ArtifactDatabase, AddingAVersionAgainMovesItFirstAndReplacesItsProperties)
{
    ArtifactKey key = ArtifactKeyFromBlobArtifactKey(MakeKey(10));
    auto add = [&](uint64_t version, std::vector<std::pair<std::string, std::vector<uint8_t>>> properties)
    {
        std::vector<uint8_t> dependencies = MakeDependencies(MakeHash(version), "a");
        std::vector<uint8_t> metaInfo = MakeMetaInfo(MakeHash(version, 1), properties);
        std::vector<uint8_t> stats = MakeImportStats(1);
        ExecuteArtifactDBWriteTransaction(
            [&](ArtifactDBTransaction& transaction)
            {
                ImportedAssetDB::AddArtifactVersion(transaction, key, MakeHash(version), MakeHash(version, 1),
                                                    View(dependencies), View(metaInfo), View(stats));
            });
    };
    add(1, {{"old", {1}}});
    add(2, {});
    add(1, {{"new", {2, 2}}});

    ArtifactDBTransaction transaction(false);
    const uint8_t* hashes = nullptr;
    uint32_t count = 0;
    ImportedAssetDB::GetVersionHashes(transaction, key, hashes, count);
    ASSERT_EQ(count, 2u);
    EXPECT_TRUE(LoadHash128(hashes) == MakeHash(1));
    EXPECT_TRUE(LoadHash128(hashes + 16) == MakeHash(2));

    auto property = [&](const char* name)
    {
        std::vector<uint8_t> propertyKey(name, name + std::strlen(name));
        Hash128 hash = MakeHash(1);
        propertyKey.insert(propertyKey.end(), reinterpret_cast<uint8_t*>(&hash),
                           reinterpret_cast<uint8_t*>(&hash) + 16);
        MessageView value;
        bool found = transaction.GetTopLevel().Get(m_Database->m_HashPropertyIDToProperty, View(propertyKey), value);
        return found ? static_cast<int>(value.Size()) : -1;
    };
    EXPECT_EQ(property("old"), -1);
    EXPECT_EQ(property("new"), 2);

    // One meta-info key for the version, even though it was stored twice.
    const MetaInfoKey* keys = nullptr;
    uint32_t keyCount = 0;
    ImportedAssetDB::GetMetaInfoKeys(transaction, MakeHash(1), keys, keyCount);
    EXPECT_EQ(keyCount, 1u);
}

TEST_F(ArtifactDatabase, FullMapGrowsAndTheWriteRunsAgain)
{
    MDB_envinfo before;
    mdb_env_info(m_Database->GetEnvironment(), &before);
    std::vector<uint8_t> big(512 * 1024, 0x5A);
    int runs = 0;
    for (uint64_t i = 0; i < 12; ++i)
    {
        Hash128 hash = MakeHash(100 + i);
        int result = ExecuteArtifactDBWriteTransaction(
            [&](ArtifactDBTransaction& transaction)
            {
                ++runs;
                transaction.GetTopLevel().Put(m_Database->m_VersionMetaInfo, MessageView(&hash, 16), View(big));
            });
        EXPECT_EQ(result, MDB_SUCCESS);
    }
    MDB_envinfo after;
    mdb_env_info(m_Database->GetEnvironment(), &after);
    EXPECT_GT(after.me_mapsize, before.me_mapsize);
    EXPECT_GT(runs, 12);
    ArtifactDBTransaction transaction(false);
    for (uint64_t i = 0; i < 12; ++i)
    {
        Hash128 hash = MakeHash(100 + i);
        MessageView value;
        ASSERT_TRUE(transaction.GetTopLevel().Get(m_Database->m_VersionMetaInfo, MessageView(&hash, 16), value));
        EXPECT_EQ(value.Size(), big.size());
    }
}

class ArtifactStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Store = std::make_unique<AssetCache>(core::string(m_Folder.Path().c_str()), 5);
        ASSERT_TRUE(m_Store->IsOpen());
    }

    VersionDataView Version(const ClientVersionRecords& records)
    {
        return VersionDataView{View(records.dependencies), View(records.metaInfo), View(records.importStats)};
    }

    ClientVersionRecords MakeVersion(uint64_t versionHash, uint64_t metaInfoHash)
    {
        m_Records.push_back({MakeDependencies(MakeHash(versionHash), "Assets/x.asset"),
                             MakeMetaInfo(MakeHash(metaInfoHash, 9)), MakeImportStats(0)});
        return m_Records.back();
    }

    // Resolves one key; keeps the first version's meta info and statistics.
    size_t ResolveCount(const BlobArtifactKey& key, uint16_t minReliabilityIndex)
    {
        BlobBuilder builder;
        ArtifactResult* result = builder.Allocate<ArtifactResult>();
        m_Store->ResolveArtifactMetaData(key, minReliabilityIndex, builder, *result);
        if (result->versions.Size() > 0)
        {
            ArtifactVersionData& version = result->versions[0];
            m_FirstMetaInfo.assign(version.artifactMetaInfo.Data(),
                                   version.artifactMetaInfo.Data() + version.artifactMetaInfo.Size());
            m_FirstStats.assign(version.importStats.Data(), version.importStats.Data() + version.importStats.Size());
        }
        return result->versions.Size();
    }

    TemporaryFolder m_Folder;
    std::unique_ptr<AssetCache> m_Store;
    std::vector<ClientVersionRecords> m_Records;
    std::vector<uint8_t> m_FirstMetaInfo;
    std::vector<uint8_t> m_FirstStats;
};

TEST_F(ArtifactStore, IndeterministicVersionsResolveOnlyUpToReliabilityOne)
{
    BlobArtifactKey single = MakeKey(1);
    BlobArtifactKey twice = MakeKey(2);
    ASSERT_TRUE(m_Store->AddArtifactVersion(single, Version(MakeVersion(1, 1))));
    ASSERT_TRUE(m_Store->AddArtifactVersion(twice, Version(MakeVersion(2, 20))));
    ASSERT_TRUE(m_Store->AddArtifactVersion(twice, Version(MakeVersion(2, 21))));

    struct Case
    {
        const BlobArtifactKey* key;
        uint16_t minReliabilityIndex;
        size_t versions;
    };
    const Case cases[] = {{&single, 0, 1}, {&single, 1, 1}, {&single, 2, 0},
                          {&twice, 0, 1},  {&twice, 1, 1},  {&twice, 2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ResolveCount(*c.key, c.minReliabilityIndex), c.versions) << c.minReliabilityIndex;

    // The indeterministic version is answered with its first meta-info key.
    ASSERT_EQ(ResolveCount(twice, 0), 1u);
    EXPECT_TRUE(LoadHash128(m_FirstMetaInfo.data()) == MakeHash(20, 9));
}

TEST_F(ArtifactStore, StoringAVersionAgainResetsItsReliability)
{
    BlobArtifactKey key = MakeKey(3);
    ClientVersionRecords version = MakeVersion(3, 3);
    ASSERT_TRUE(m_Store->AddArtifactVersion(key, Version(version)));
    for (int i = 0; i < 3; ++i)
    {
        BlobBuilder builder;
        ReliabilityCheckResult* result = builder.Allocate<ReliabilityCheckResult>();
        m_Store->ReliabilityCheck(key, Version(version), builder, *result);
        EXPECT_EQ(result->status, kReliabilityMatchingVersion);
    }
    ResolveCount(key, 0);
    EXPECT_EQ(ReadReliabilityIndex(m_FirstStats), 4);
    ASSERT_TRUE(m_Store->AddArtifactVersion(key, Version(version)));
    ResolveCount(key, 0);
    EXPECT_EQ(ReadReliabilityIndex(m_FirstStats), 1);
}

TEST_F(ArtifactStore, ReliabilityIndexWrapsAtSixteenBits)
{
    BlobArtifactKey key = MakeKey(4);
    ClientVersionRecords version = MakeVersion(4, 4);
    ASSERT_TRUE(m_Store->AddArtifactVersion(key, Version(version)));
    MetaInfoKey metaInfoKey = MakeMetaInfoKey(MakeHash(4), MakeHash(4, 9));
    ExecuteArtifactDBWriteTransaction(
        [&](ArtifactDBTransaction& transaction)
        { ImportedAssetDB::SetImportStats(transaction, metaInfoKey, MakeImportStats(65535).data(), 40); });
    BlobBuilder builder;
    ReliabilityCheckResult* result = builder.Allocate<ReliabilityCheckResult>();
    m_Store->ReliabilityCheck(key, Version(version), builder, *result);
    EXPECT_EQ(result->reliabilityIndex, 0);
}

TEST_F(ArtifactStore, OtherVersionsOfAHashAreIndeterministicUpToTheMaximumThenAtTheLimit)
{
    BlobArtifactKey key = MakeKey(5);
    ClientVersionRecords stored = MakeVersion(5, 500);
    ClientVersionRecords other = MakeVersion(5, 999);
    auto check = [&](const ClientVersionRecords& version, uint16_t& index, bool& hasMessage)
    {
        BlobBuilder builder;
        ReliabilityCheckResult* result = builder.Allocate<ReliabilityCheckResult>();
        m_Store->ReliabilityCheck(key, Version(version), builder, *result);
        index = result->reliabilityIndex;
        hasMessage = !result->message.IsNull();
        return result->status;
    };
    uint16_t index = 0;
    bool hasMessage = false;
    EXPECT_EQ(check(other, index, hasMessage), kReliabilityNewVersion);
    EXPECT_FALSE(hasMessage);
    ASSERT_TRUE(m_Store->AddArtifactVersion(key, Version(stored)));
    // The maximum is 5: a version that is not stored is indeterministic while 1 to 5 others
    // are, and at the limit from 6 on; it always answers index 1 and is not stored.
    for (uint64_t count = 1; count <= 7; ++count)
    {
        if (count > 1)
        {
            ASSERT_TRUE(m_Store->AddArtifactVersion(key, Version(MakeVersion(5, 500 + count))));
        }
        EXPECT_EQ(check(other, index, hasMessage),
                  count <= 5 ? kReliabilityIndeterministicVersion : kReliabilityIndeterministicLimitReached)
            << count;
        EXPECT_EQ(index, 1);
        EXPECT_TRUE(hasMessage);
    }
    // A stored version beside others is at the limit too, and its index still rises.
    for (uint16_t expected : {2, 3})
    {
        EXPECT_EQ(check(stored, index, hasMessage), kReliabilityIndeterministicLimitReached);
        EXPECT_EQ(index, expected);
    }
}

TEST_F(ArtifactStore, EachReliabilityAnswerPrintsItsLine)
{
    BlobArtifactKey key = MakeKey(6);
    std::string keyText = ArtifactKeyFromBlobArtifactKey(key).ToString().c_str();
    auto line = [&](const char* opening, uint64_t metaInfo, const char* closing)
    {
        return std::string("AssetCache::ReliabilityCheck. ") + opening + " Artifact key='" + keyText +
               "' Artifact hash='" + Hash128ToString(MakeHash(6)).c_str() + "' Artifact MetaInfo hash='" +
               Hash128ToString(MakeHash(metaInfo, 9)).c_str() + "'" + closing;
    };
    auto check = [&](const ClientVersionRecords& version)
    {
        BlobBuilder builder;
        ReliabilityCheckResult* result = builder.Allocate<ReliabilityCheckResult>();
        testing::internal::CaptureStdout();
        m_Store->ReliabilityCheck(key, Version(version), builder, *result);
        return testing::internal::GetCapturedStdout();
    };
    ClientVersionRecords stored = MakeVersion(6, 60);
    EXPECT_EQ(check(stored), line("New artifact version:", 60, "\n"));
    ASSERT_TRUE(m_Store->AddArtifactVersion(key, Version(stored)));
    EXPECT_EQ(check(stored), line("Found matching artifact version:", 60, ". ReliabilityIndex incremented to: 2\n"));
    EXPECT_EQ(check(MakeVersion(6, 61)), line("Detected indeterministic artifact version:", 61, "\n"));
    for (uint64_t meta = 62; meta <= 66; ++meta)
        ASSERT_TRUE(m_Store->AddArtifactVersion(key, Version(MakeVersion(6, meta))));
    EXPECT_EQ(check(MakeVersion(6, 67)), line("Detected indeterministic artifact version:", 67,
                                              ". Max count of indeterministic versions reached\n"));
    EXPECT_EQ(check(stored), line("Detected indeterministic artifact version:", 60, "\n"));
}

TEST_F(ArtifactStore, UnknownKeyResolvesEmptyWithATargetCountOfZero)
{
    BlobArtifactKey key = MakeKey(0x77);
    testing::internal::CaptureStdout();
    size_t count = ResolveCount(key, 0);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 0u);
    EXPECT_NE(output.find("AssetCache::ResolveArtifactMetaData - Artifact hash='Guid("), std::string::npos) << output;
    EXPECT_NE(output.find("' Target count=0\n"), std::string::npos) << output;
}

TEST_F(ArtifactStore, UploadsThatCannotFitOrExistAreRefusedWithoutTouchingTheFile)
{
    Hash128 hash = MakeHash(0xF1);
    AddArtifactFileResult added = m_Store->AddArtifactFile(hash, 4);
    ASSERT_TRUE(added.writer);
    EXPECT_EQ(added.code, kUploadFileStored);
    FileWriter* writer = static_cast<FileWriter*>(added.writer.get());
    EXPECT_TRUE(FileExists(writer->GetTemporaryPath().c_str()));
    std::string finalPath = m_Store->GetArtifactFilePath(hash).c_str();
    EXPECT_FALSE(FileExists(finalPath));
    EXPECT_TRUE(FileExists(finalPath + "_tmp_unfinished"));
    ASSERT_TRUE(writer->Write(MessageView("data", 4)));
    ASSERT_TRUE(writer->WriteCompleted());
    EXPECT_EQ(ReadWholeFile(finalPath), std::vector<uint8_t>({'d', 'a', 't', 'a'}));

    AddArtifactFileResult again = m_Store->AddArtifactFile(hash, 4);
    EXPECT_FALSE(again.writer);
    EXPECT_EQ(again.code, kUploadFileAlreadyStored);
    AddArtifactFileResult huge = m_Store->AddArtifactFile(MakeHash(0xF2), 1ull << 60);
    EXPECT_FALSE(huge.writer);
    EXPECT_EQ(huge.code, kUploadFileNotCreated);
    EXPECT_FALSE(m_Store->GetArtifactFile(MakeHash(0xF3)));
    EXPECT_EQ(ReadWholeFile(finalPath).size(), 4u);
}

// Version data held as a built blob (as an in-process caller has it) goes through the same
// operations; records too short for their hashes or the reliability index are refused.
TEST_F(ArtifactStore, VersionDataReadInPlaceFromABlob)
{
    ClientVersionRecords records = MakeVersion(7, 7);
    BlobBuilder builder;
    ArtifactVersionData* version = builder.Allocate<ArtifactVersionData>();
    builder.CopyArray(version->artifactDependencies, records.dependencies.data(), records.dependencies.size());
    builder.CopyArray(version->artifactMetaInfo, records.metaInfo.data(), records.metaInfo.size());
    builder.CopyArray(version->importStats, records.importStats.data(), records.importStats.size());
    BlobArtifactKey key = MakeKey(7);

    ReliabilityCheckResult* fresh = builder.Allocate<ReliabilityCheckResult>();
    m_Store->ReliabilityCheck(key, *version, builder, *fresh);
    EXPECT_EQ(fresh->status, kReliabilityNewVersion);
    ASSERT_TRUE(m_Store->AddArtifactVersion(key, *version));
    ReliabilityCheckResult* match = builder.Allocate<ReliabilityCheckResult>();
    m_Store->ReliabilityCheck(key, *version, builder, *match);
    EXPECT_EQ(match->status, kReliabilityMatchingVersion);
    EXPECT_EQ(match->reliabilityIndex, 2);

    BlobArray<BlobArtifactKey>* keys = builder.Allocate<BlobArray<BlobArtifactKey>>();
    BlobArtifactKey* keyCopies = builder.AllocateArray(*keys, 2);
    keyCopies[0] = key;
    keyCopies[1] = MakeKey(8);
    BlobArray<ArtifactResult>* results = builder.Allocate<BlobArray<ArtifactResult>>();
    m_Store->ResolveArtifactMetaDataBatch(*keys, 0, builder, *results);
    ASSERT_EQ(results->Size(), 2u);
    EXPECT_EQ((*results)[0].versions.Size(), 1u);
    EXPECT_EQ((*results)[1].versions.Size(), 0u);

    builder.CopyArray(version->importStats, records.importStats.data(), 33);
    EXPECT_FALSE(m_Store->AddArtifactVersion(MakeKey(9), *version));
    // An absent array that claims a size.
    version->artifactMetaInfo.GetOffsetPtr().SetOffset(0);
    EXPECT_FALSE(m_Store->AddArtifactVersion(MakeKey(9), *version));

    AddArtifactFileResult added = m_Store->AddArtifactFile(MakeHash(0xF9));
    EXPECT_EQ(added.code, kUploadFileStored);
    EXPECT_TRUE(added.writer);
}

TEST(FileWriterTests, EachWriterHasItsOwnTemporaryFileAndLeavesNothingUnfinished)
{
    TemporaryFolder folder;
    core::string path((folder / "artifact").c_str());
    {
        FileWriter first(path);
        FileWriter second(path);
        ASSERT_TRUE(first.CreateFile());
        ASSERT_TRUE(second.CreateFile());
        EXPECT_NE(first.GetTemporaryPath(), second.GetTemporaryPath());
        // The usual name is the final path with the suffix; only a second writer needs another.
        EXPECT_EQ(std::string(first.GetTemporaryPath().c_str()), std::string(path.c_str()) + "_tmp_unfinished");
        EXPECT_NE(std::string(first.GetTemporaryPath().c_str()).find("_tmp_unfinished"), std::string::npos);
        ASSERT_TRUE(first.Write(MessageView("one", 3)));
        ASSERT_TRUE(second.Write(MessageView("two!", 4)));
        ASSERT_TRUE(second.WriteCompleted());
        // The first never completes.
    }
    EXPECT_EQ(ReadWholeFile(path.c_str()).size(), 4u);
    EXPECT_TRUE(FindFiles(folder.Path(), "_tmp_unfinished").empty());
}

TEST(FileWriterTests, FailedPublishRemovesTheTemporaryFile)
{
    TemporaryFolder folder;
    ASSERT_EQ(::mkdir((folder / "target").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder / "target/child").c_str(), 0755), 0);
    // The final name is a non-empty folder, so the temporary file cannot replace it.
    FileWriter writer(core::string((folder / "target").c_str()));
    ASSERT_TRUE(writer.CreateFile());
    ASSERT_TRUE(writer.Write(MessageView("x", 1)));
    EXPECT_FALSE(writer.WriteCompleted());
    EXPECT_TRUE(FindFiles(folder.Path(), "_tmp_unfinished").empty());
}
TEST(FileWriterTests, CompletedFileReplacesTheOldOneAndFailuresAreReported)
{
    TemporaryFolder folder;
    std::string path = folder / "artifact";
    WriteWholeFile(path, {'o', 'l', 'd', '!', '!'});
    FileWriter writer{core::string(path.c_str())};
    EXPECT_EQ(writer.GetFileName(), "artifact");
    ASSERT_TRUE(writer.CreateFile());
    ASSERT_TRUE(writer.Write(MessageView("new", 3)));
    EXPECT_EQ(ReadWholeFile(path).size(), 5u); // nothing visible before the content is complete
    ASSERT_TRUE(writer.WriteCompleted());
    EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>({'n', 'e', 'w'}));

    // A folder that does not exist: the file cannot be created, and nothing can be written.
    std::string missing = folder / "no-such-folder/artifact";
    FileWriter orphan{core::string(missing.c_str())};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(orphan.CreateFile());
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "FileWriter::CreateFile - failed to create file: '" + missing + "'\n");
    EXPECT_FALSE(orphan.Write(MessageView("x", 1)));
}

TEST(FileReaderTests, ReadsInChunksAndReportsTheEndByAShortRead)
{
    TemporaryFolder folder;
    struct Case
    {
        size_t size;
        std::vector<size_t> reads; // lengths of successive reads of at most 131072 bytes
    };
    const Case cases[] = {
        {0, {0}},
        {1, {1}},
        {131072, {131072, 0}},
        {131073, {131072, 1}},
    };
    for (const Case& c : cases)
    {
        std::string path = folder / ("file" + std::to_string(c.size));
        std::vector<uint8_t> content = PatternBytes(c.size, 3);
        WriteWholeFile(path, content);
        FileReader reader{core::string(path.c_str())};
        ASSERT_TRUE(reader.Open());
        EXPECT_EQ(reader.GetSize(), c.size);
        EXPECT_EQ(reader.GetFileName(), ("file" + std::to_string(c.size)).c_str());
        std::vector<uint8_t> read;
        for (size_t i = 0; i < c.reads.size(); ++i)
        {
            EXPECT_FALSE(reader.IsEOF()) << c.size;
            MessageView chunk = reader.Read(FileReader::kBufferSize);
            EXPECT_EQ(chunk.Size(), c.reads[i]) << c.size;
            read.insert(read.end(), chunk.Data(), chunk.Data() + chunk.Size());
        }
        EXPECT_TRUE(reader.IsEOF()) << c.size;
        EXPECT_EQ(read, content);

        // Back at the start, the content reads again.
        reader.Rewind();
        EXPECT_FALSE(reader.IsEOF());
        MessageView again = reader.Read(FileReader::kBufferSize);
        EXPECT_EQ(again.Size(), std::min<size_t>(c.size, FileReader::kBufferSize));
    }

    FileReader missing{core::string((folder / "missing").c_str())};
    EXPECT_FALSE(missing.Open());
    FileReader aFolder{core::string(folder.Path().c_str())};
    EXPECT_FALSE(aFolder.Open());
    FileReader twice{core::string((folder / "file1").c_str())};
    ASSERT_TRUE(twice.Open());
    EXPECT_FALSE(twice.Open());
}
} // namespace
