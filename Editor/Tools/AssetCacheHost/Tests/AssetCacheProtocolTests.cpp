#include <gtest/gtest.h>

#include <cstring>

#include "Editor/Tools/AssetCacheHost/Client/AssetCacheClient.h"
#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHostSettings.h"
#include "Editor/Tools/AssetCacheHost/Src/AssetCacheProtocol.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"

namespace
{
using namespace AssetCacheClientRecords;

ClientVersionRecords Version()
{
    ClientVersionRecords version;
    version.dependencies = MakeDependencies(MakeHash(1, 2), "Assets/a.png");
    version.metaInfo = MakeMetaInfo(MakeHash(3, 4), {{"label", {1, 2, 3}}, {"empty", {}}});
    version.importStats = MakeImportStats(0);
    return version;
}

MessageView View(const std::vector<uint8_t>& bytes)
{
    return MessageView(bytes.data(), bytes.size());
}

std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, int32_t value)
{
    StoreLittleEndian<int32_t>(bytes.data() + at, value);
    return bytes;
}

TEST(AssetCacheProtocolTests, SoundRequestsDecodeToTheirFields)
{
    std::vector<BlobArtifactKey> keys = {MakeKey(1), MakeKey(2), MakeKey(3)};
    // Views point into the message, which therefore stays alive.
    std::vector<uint8_t> resolveMessage = AssetCacheClientRequests::Resolve(keys, 77, 2);
    ResolveRequestView resolve;
    ASSERT_EQ(DecodeResolveRequest(View(resolveMessage), resolve), nullptr);
    EXPECT_EQ(resolve.requestId, 77u);
    EXPECT_EQ(resolve.minReliabilityIndex, 2);
    ASSERT_EQ(resolve.keyCount, 3u);
    BlobArtifactKey second = resolve.GetKey(1);
    EXPECT_EQ(std::memcmp(&second, &keys[1], sizeof(BlobArtifactKey)), 0);

    FileRequestView download;
    ASSERT_EQ(DecodeDownloadRequest(View(AssetCacheClientRequests::Download(MakeHash(9, 8), 5)), download), nullptr);
    EXPECT_TRUE(download.contentHash == MakeHash(9, 8));
    EXPECT_EQ(download.requestId, 5u);

    ClientVersionRecords version = Version();
    std::vector<uint8_t> addMessage = AssetCacheClientRequests::AddVersion(keys[0], version, 6);
    VersionRequestView add;
    ASSERT_EQ(DecodeAddVersionRequest(View(addMessage), add), nullptr);
    EXPECT_EQ(add.requestId, 6u);
    EXPECT_EQ(add.version.artifactMetaInfo.Size(), version.metaInfo.size());
    EXPECT_EQ(std::memcmp(add.version.importStats.Data(), version.importStats.data(), version.importStats.size()), 0);

    std::vector<uint8_t> checkMessage = AssetCacheClientRequests::ReliabilityCheck(keys[2], version, 7);
    VersionRequestView check;
    ASSERT_EQ(DecodeReliabilityCheckRequest(View(checkMessage), check), nullptr);
    EXPECT_EQ(check.requestId, 7u);
    EXPECT_EQ(check.key.nativeImporterType, keys[2].nativeImporterType);
}

TEST(AssetCacheProtocolTests, RootsOfExactlyTheirListedSizeAreSound)
{
    std::vector<uint8_t> resolve(18, 0);
    StoreLittleEndian<uint32_t>(resolve.data() + 12, 41);
    StoreLittleEndian<uint16_t>(resolve.data() + 16, 3);
    ResolveRequestView batch;
    ASSERT_EQ(DecodeResolveRequest(View(resolve), batch), nullptr);
    EXPECT_EQ(batch.keyCount, 0u);
    EXPECT_EQ(batch.requestId, 41u);
    EXPECT_EQ(batch.minReliabilityIndex, 3);

    using Decoder = const char* (*)(MessageView, FileRequestView&);
    for (Decoder decode : {Decoder(DecodeDownloadRequest), Decoder(DecodeUploadRequest)})
    {
        std::vector<uint8_t> request(28, 0);
        request[0] = decode == Decoder(DecodeDownloadRequest) ? 2 : 6;
        for (size_t i = 0; i < 16; ++i)
            request[8 + i] = static_cast<uint8_t>(i + 1);
        StoreLittleEndian<uint32_t>(request.data() + 24, 99);
        FileRequestView file;
        ASSERT_EQ(decode(View(request), file), nullptr);
        EXPECT_EQ(file.requestId, 99u);
        EXPECT_EQ(std::memcmp(&file.contentHash, request.data() + 8, 16), 0);
    }
}

TEST(AssetCacheProtocolTests, MalformedRequestsAreRefusedWithAReason)
{
    ClientVersionRecords version = Version();
    std::vector<uint8_t> resolve = AssetCacheClientRequests::Resolve({MakeKey(1)}, 1, 0);
    std::vector<uint8_t> add = AssetCacheClientRequests::AddVersion(MakeKey(1), version, 1);
    std::vector<uint8_t> check = AssetCacheClientRequests::ReliabilityCheck(MakeKey(1), version, 1);
    ClientVersionRecords longName = version;
    longName.metaInfo = MakeMetaInfo(MakeHash(3, 4), {{std::string(496, 'n'), {1}}});
    ClientVersionRecords shortDependencies = version;
    shortDependencies.dependencies.resize(15);

    using Decoder = const char* (*)(MessageView, VersionRequestView&);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> message;
        int kind; // 0 resolve, 1 add, 2 check
    };
    const Case cases[] = {
        {"resolve of 17 bytes", std::vector<uint8_t>(resolve.begin(), resolve.begin() + 17), 0},
        {"resolve keys beyond the end", With(resolve, 8, 2), 0},
        {"resolve keys before the start", With(resolve, 4, -8), 0},
        {"resolve keys with null offset", With(resolve, 4, 0), 0},
        {"resolve key count overflowing", With(resolve, 8, -1), 0},
        {"add of 75 bytes", std::vector<uint8_t>(add.begin(), add.begin() + 75), 1},
        {"add dependencies offset past the end", With(add, 48, 100000), 1},
        {"add meta info length past the end", With(add, 60, 100000), 1},
        {"add import stats absent", With(With(add, 64, 0), 68, 0), 1},
        {"add dependencies shorter than a hash", AssetCacheClientRequests::AddVersion(MakeKey(1), shortDependencies, 1),
         1},
        {"add property name too long", AssetCacheClientRequests::AddVersion(MakeKey(1), longName, 1), 1},
        {"check of 71 bytes", std::vector<uint8_t>(check.begin(), check.begin() + 71), 2},
        {"check dependencies count past the end", With(check, 52, 1 << 30), 2},
    };
    for (const Case& c : cases)
    {
        const char* error = nullptr;
        if (c.kind == 0)
        {
            ResolveRequestView request;
            error = DecodeResolveRequest(View(c.message), request);
        }
        else
        {
            Decoder decode = c.kind == 1 ? DecodeAddVersionRequest : DecodeReliabilityCheckRequest;
            VersionRequestView request;
            error = decode(View(c.message), request);
        }
        EXPECT_NE(error, nullptr) << c.what;
    }
}

// The records of a version are the client's own: only the hashes at their start and the
// reliability index must be there. A source asset name or a property list that cannot be read
// does not make the request invalid.
TEST(AssetCacheProtocolTests, VersionRecordsNeedOnlyTheirHashesAndReliabilityIndex)
{
    ClientVersionRecords version = Version();
    const size_t nameField = 40 + 56;
    struct Case
    {
        const char* what;
        size_t field; // in the dependencies record, or the meta-info record when metaInfo is set
        int32_t offset;
        bool metaInfo;
    };
    const Case cases[] = {
        {"source asset record absent", 32, 0, false},
        {"source asset record beyond the end", 32, 4000, false},
        {"name absent", nameField, 0, false},
        {"name before the start", nameField, -200, false},
        {"property value outside the meta info", 88 + 4, 100000, true},
        {"property list outside the meta info", 72, 100000, true},
    };
    for (const Case& c : cases)
    {
        ClientVersionRecords broken = version;
        StoreLittleEndian<int32_t>((c.metaInfo ? broken.metaInfo : broken.dependencies).data() + c.field, c.offset);
        VersionRequestView request;
        EXPECT_EQ(DecodeReliabilityCheckRequest(View(AssetCacheClientRequests::ReliabilityCheck(MakeKey(1), broken, 1)),
                                                request),
                  nullptr)
            << c.what;
        EXPECT_EQ(DecodeAddVersionRequest(View(AssetCacheClientRequests::AddVersion(MakeKey(1), broken, 1)), request),
                  nullptr)
            << c.what;
    }

    // Records holding nothing but their hashes (and statistics holding the index).
    ClientVersionRecords bare;
    bare.dependencies.assign(16, 1);
    bare.metaInfo.assign(16, 2);
    bare.importStats.assign(34, 0);
    VersionRequestView request;
    EXPECT_EQ(
        DecodeReliabilityCheckRequest(View(AssetCacheClientRequests::ReliabilityCheck(MakeKey(1), bare, 1)), request),
        nullptr);
    EXPECT_EQ(request.version.artifactDependencies.Size(), 16u);
    EXPECT_EQ(DecodeAddVersionRequest(View(AssetCacheClientRequests::AddVersion(MakeKey(1), bare, 1)), request),
              nullptr);
    bare.importStats.resize(33);
    EXPECT_NE(DecodeAddVersionRequest(View(AssetCacheClientRequests::AddVersion(MakeKey(1), bare, 1)), request),
              nullptr);
}

TEST(AssetCacheHostCommandLineTests, OptionsAreReadLikeFormattedExtraction)
{
    struct Case
    {
        std::vector<const char*> arguments;
        bool accepted;
        uint16_t port;
        const char* dbPath;
    };
    const Case cases[] = {
        {{}, true, 1000, "./"},
        {{"--port", "0"}, true, 0, "./"},
        {{"--port", "1234x"}, true, 1234, "./"},
        {{"-p", "-1"}, true, 65535, "./"},
        {{"-p", "  42"}, true, 42, "./"},
        {{"--unknown", "--port", "2000"}, true, 2000, "./"},
        {{"--port", "1", "--port", "2"}, true, 2, "./"},
        {{"--dbpath", "my path"}, true, 1000, "my"},
        {{"-d", "/data/cache"}, true, 1000, "/data/cache"},
        {{"--port"}, false, 0, nullptr},
        {{"--port", "abc"}, false, 0, nullptr},
        {{"--port", "70000"}, false, 0, nullptr},
        {{"--port", "-65536"}, false, 0, nullptr},
        {{"--dbpath"}, false, 0, nullptr},
        {{"--dbpath", ""}, false, 0, nullptr},
        {{"--dbpath", "   "}, false, 0, nullptr},
        {{"--max-body-size", "0"}, false, 0, nullptr},
        {{"--max-file-size", "12k"}, false, 0, nullptr},
        {{"--max-body-size", "4294967296"}, false, 0, nullptr},
        {{"--bind", "300.1.1.1"}, false, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        std::vector<const char*> argv = {"AssetCacheHost"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        AssetCacheHostSettings settings;
        bool accepted = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), settings);
        ASSERT_EQ(accepted, c.accepted) << (c.arguments.empty() ? "" : c.arguments[0]);
        if (!accepted)
            continue;
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.dbPath, c.dbPath);
    }

    AssetCacheHostSettings limits;
    const char* argv[] = {"AssetCacheHost", "--max-body-size", "4096",     "--max-file-size",
                          "65536",          "--bind",          "127.0.0.1"};
    ASSERT_TRUE(ParseCommandLine(7, argv, limits));
    EXPECT_EQ(limits.limits.maxBodySize, 4096u);
    EXPECT_EQ(limits.limits.maxFileSize, 65536u);
    EXPECT_EQ(limits.bindAddress, "127.0.0.1");
}
} // namespace
