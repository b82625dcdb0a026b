// Runs the real server program on a loopback port and speaks the protocol to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "Editor/Tools/AssetCacheHost/Client/AssetCacheClient.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageFormat.h"
#include "Editor/Tools/AssetCacheHost/Tests/AssetCacheHostTestSupport.h"

namespace
{
using namespace AssetCacheClientRecords;
using Message = AssetCacheClient::Message;

ClientVersionRecords MakeVersion(uint64_t versionHash, uint64_t metaInfoHash, uint16_t reliabilityIndex = 0)
{
    ClientVersionRecords version;
    version.dependencies = MakeDependencies(MakeHash(versionHash, 0xDE9), "Assets/Textures/Stone.png");
    version.metaInfo = MakeMetaInfo(MakeHash(metaInfoHash, 0x3E7A), {{"label", {'r', 'o', 'c', 'k'}}});
    version.importStats = MakeImportStats(reliabilityIndex);
    return version;
}

std::string ArtifactFileName(const Hash128& hash)
{
    return std::string(Hash128ToString(hash).c_str());
}

class AssetCacheHostEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Server.Start(TestServerOptions(m_Db.Path()))) << m_Server.GetOutput(); }

    void Connect(AssetCacheClient& client)
    {
        ASSERT_TRUE(client.Connect("127.0.0.1", m_Server.GetPort()));
        ASSERT_TRUE(client.Handshake());
    }

    Message Receive(AssetCacheClient& client)
    {
        Message message;
        EXPECT_TRUE(client.ReceiveMessage(message)) << m_Server.GetOutput();
        return message;
    }

    uint32_t Upload(AssetCacheClient& client, const Hash128& hash, const std::vector<uint8_t>& content, uint32_t id)
    {
        EXPECT_TRUE(client.SendFileMessage("local.bin", AssetCacheClientRequests::Upload(hash, id), content.data(),
                                           content.size()));
        FileResponse response;
        Message reply = Receive(client);
        EXPECT_EQ(reply.kind, kMessageKindApplication);
        EXPECT_TRUE(AssetCacheClientResponses::ParseFile(reply.body, response));
        EXPECT_EQ(response.id, AssetCacheMessageId::UploadArtifactFileResponse);
        EXPECT_EQ(response.requestId, id);
        EXPECT_TRUE(response.contentHash == hash);
        return response.status;
    }

    FileResponse Download(AssetCacheClient& client, const Hash128& hash, uint32_t id, Message& reply)
    {
        EXPECT_TRUE(client.SendApplicationMessage(AssetCacheClientRequests::Download(hash, id)));
        reply = Receive(client);
        FileResponse response;
        EXPECT_TRUE(AssetCacheClientResponses::ParseFile(reply.body, response));
        EXPECT_EQ(response.id, AssetCacheMessageId::DownloadArtifactFileResponse);
        EXPECT_EQ(response.requestId, id);
        return response;
    }

    AddVersionResponse AddVersion(AssetCacheClient& client, const BlobArtifactKey& key,
                                  const ClientVersionRecords& version, uint32_t id)
    {
        EXPECT_TRUE(client.SendApplicationMessage(AssetCacheClientRequests::AddVersion(key, version, id)));
        AddVersionResponse response;
        EXPECT_TRUE(AssetCacheClientResponses::ParseAddVersion(Receive(client).body, response));
        EXPECT_EQ(response.requestId, id);
        return response;
    }

    ResolveResponse Resolve(AssetCacheClient& client, const std::vector<BlobArtifactKey>& keys, uint16_t minIndex,
                            uint32_t id)
    {
        EXPECT_TRUE(client.SendApplicationMessage(AssetCacheClientRequests::Resolve(keys, id, minIndex)));
        ResolveResponse response;
        EXPECT_TRUE(AssetCacheClientResponses::ParseResolve(Receive(client).body, response));
        EXPECT_EQ(response.requestId, id);
        return response;
    }

    ReliabilityResponse Check(AssetCacheClient& client, const BlobArtifactKey& key, const ClientVersionRecords& version,
                              uint32_t id)
    {
        EXPECT_TRUE(client.SendApplicationMessage(AssetCacheClientRequests::ReliabilityCheck(key, version, id)));
        ReliabilityResponse response;
        EXPECT_TRUE(AssetCacheClientResponses::ParseReliability(Receive(client).body, response));
        EXPECT_EQ(response.requestId, id);
        return response;
    }

    // The connection still answers: a request for a missing file gets its status 1.
    void ExpectStillServing(AssetCacheClient& client, uint32_t id)
    {
        Message reply;
        FileResponse response = Download(client, MakeHash(0xABCDEF, id), id, reply);
        EXPECT_EQ(response.status, kDownloadFileNotFound);
    }

    TemporaryFolder m_Db;
    ServerProcess m_Server;
};

TEST_F(AssetCacheHostEndToEnd, HandshakeWithMatchingValuesGetsTheServersHandshake)
{
    AssetCacheClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_Server.GetPort()));
    ASSERT_TRUE(client.SendHandshake());
    Message reply = Receive(client);
    EXPECT_EQ(reply.kind, kMessageKindHandshake);
    EXPECT_EQ(std::string(reply.protocolName, 3), "VQJ");
    EXPECT_EQ(reply.protocolVersion, 5);
    EXPECT_EQ(reply.messagingVersion, 1);
    EXPECT_TRUE(m_Server.WaitForOutput("Session Ready: 127.0.0.1:"));
    ExpectStillServing(client, 1);
}

TEST_F(AssetCacheHostEndToEnd, HandshakeMismatchIsAnsweredThenClosed)
{
    struct Case
    {
        const char* name;
        uint16_t version;
        uint16_t messagingVersion;
        const char* peerText;
    };
    const Case cases[] = {
        {"ABC", 5, 1, "Peer: ProtocolName='ABC', ProtocolVersion=5, TcpMessagingVersion=1"},
        {"VQJ", 4, 1, "Peer: ProtocolName='VQJ', ProtocolVersion=4, TcpMessagingVersion=1"},
        {"VQJ", 5, 2, "Peer: ProtocolName='VQJ', ProtocolVersion=5, TcpMessagingVersion=2"},
    };
    for (const Case& c : cases)
    {
        AssetCacheClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_Server.GetPort()));
        ASSERT_TRUE(client.SendHandshake(c.name, c.version, c.messagingVersion));
        Message reply = Receive(client);
        EXPECT_EQ(reply.kind, kMessageKindHandshake);
        EXPECT_EQ(reply.protocolVersion, 5);
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_TRUE(
            m_Server.WaitForOutput(std::string("Protocol mismatch. Local: ProtocolName='VQJ', ProtocolVersion=5, "
                                               "TcpMessagingVersion=1 ") +
                                   c.peerText));
    }
    // Each refused session is reported by its handler and removed like any closed one.
    EXPECT_TRUE(m_Server.WaitForOutput("AssetCacheHostClientSession::OnProtocolError - 127.0.0.1:"));
    EXPECT_TRUE(m_Server.WaitForOutput("Session Closed: 127.0.0.1:"));
    AssetCacheClient next;
    Connect(next);
    ExpectStillServing(next, 1);
}

TEST_F(AssetCacheHostEndToEnd, BytesBeyondTheHandshakeBeforeTheReplyCloseTheSession)
{
    // Before the handshake a receive takes at most 1024 bytes, so a longer opening is
    // reported at that count.
    struct Case
    {
        size_t sent;
        const char* reported;
    };
    const Case cases[] = {
        {20, "Invalid Protocol Message Size. Bytes received=20. Bytes expected=16"},
        {3000, "Invalid Protocol Message Size. Bytes received=1024. Bytes expected=16"},
    };
    for (const Case& c : cases)
    {
        AssetCacheClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_Server.GetPort()));
        std::vector<uint8_t> early(c.sent, 0);
        ASSERT_TRUE(client.SendBytes(early.data(), early.size()));
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_TRUE(m_Server.WaitForOutput(c.reported)) << m_Server.GetOutput();
    }
}

TEST_F(AssetCacheHostEndToEnd, AddedVersionsResolveByReliabilityNewestFirst)
{
    AssetCacheClient client;
    Connect(client);
    BlobArtifactKey key = MakeKey(1);
    BlobArtifactKey unknown = MakeKey(2);
    ClientVersionRecords older = MakeVersion(10, 100);
    ClientVersionRecords newer = MakeVersion(11, 110);
    EXPECT_EQ(AddVersion(client, key, older, 1).status, kAddArtifactVersionStored);
    AddVersionResponse added = AddVersion(client, key, newer, 2);
    EXPECT_EQ(added.status, kAddArtifactVersionStored);
    EXPECT_EQ(std::memcmp(&added.key, &key, sizeof(key)), 0);

    struct Case
    {
        uint16_t minReliabilityIndex;
        size_t versions;
    };
    for (Case c : {Case{0, 2}, Case{1, 2}, Case{2, 0}})
    {
        ResolveResponse response = Resolve(client, {key, unknown}, c.minReliabilityIndex, 3);
        ASSERT_EQ(response.results.size(), 2u);
        EXPECT_TRUE(response.results[1].empty());
        ASSERT_EQ(response.results[0].size(), c.versions) << "min " << c.minReliabilityIndex;
        if (c.versions == 2)
        {
            EXPECT_EQ(response.results[0][0].dependencies, newer.dependencies);
            EXPECT_EQ(response.results[0][0].metaInfo, newer.metaInfo);
            EXPECT_EQ(ReadReliabilityIndex(response.results[0][0].importStats), 1); // stored versions start at 1
            EXPECT_EQ(response.results[0][1].dependencies, older.dependencies);
        }
    }
    EXPECT_TRUE(Resolve(client, {}, 0, 4).results.empty());
}

TEST_F(AssetCacheHostEndToEnd, ReliabilityChecksFollowTheStoredVersions)
{
    AssetCacheClient client;
    Connect(client);
    BlobArtifactKey key = MakeKey(3);
    ClientVersionRecords stored = MakeVersion(20, 200);

    ReliabilityResponse fresh = Check(client, key, stored, 1);
    EXPECT_EQ(fresh.status, kReliabilityNewVersion);
    EXPECT_FALSE(fresh.hasMessage);
    EXPECT_EQ(fresh.reliabilityIndex, 1);

    AddVersion(client, key, stored, 2);
    for (uint16_t expected : {2, 3})
    {
        ReliabilityResponse match = Check(client, key, stored, 3);
        EXPECT_EQ(match.status, kReliabilityMatchingVersion);
        EXPECT_TRUE(match.hasMessage);
        EXPECT_EQ(match.message, "");
        EXPECT_EQ(match.reliabilityIndex, expected);
    }

    ReliabilityResponse other = Check(client, key, MakeVersion(20, 201), 4);
    EXPECT_EQ(other.status, kReliabilityIndeterministicVersion);
    EXPECT_EQ(other.reliabilityIndex, 1);
    EXPECT_NE(other.message.find("Asset Cache Server detected indeterministic artifact version: "
                                 "'Assets/Textures/Stone.png' (Artifact key=Guid("),
              std::string::npos);

    // Six versions under one version hash pass the maximum of five.
    for (uint64_t meta = 201; meta <= 205; ++meta)
        AddVersion(client, key, MakeVersion(20, meta), 5);
    EXPECT_EQ(Check(client, key, MakeVersion(20, 299), 6).status, kReliabilityIndeterministicLimitReached);
    ReliabilityResponse again = Check(client, key, stored, 7);
    EXPECT_EQ(again.status, kReliabilityIndeterministicLimitReached);
    EXPECT_EQ(again.reliabilityIndex, 4);
}

// Records that hold only their hashes (and the reliability index) are stored, resolved and
// checked like any other; an indeterministic answer then names no source asset.
TEST_F(AssetCacheHostEndToEnd, BareVersionRecordsAreServed)
{
    AssetCacheClient client;
    Connect(client);
    BlobArtifactKey key = MakeKey(31);
    auto bare = [](uint8_t versionByte, uint8_t metaInfoByte)
    {
        ClientVersionRecords version;
        version.dependencies.assign(16, versionByte);
        version.metaInfo.assign(20, metaInfoByte);
        version.importStats.assign(34, 0);
        return version;
    };
    ClientVersionRecords first = bare(7, 8);

    ReliabilityResponse fresh = Check(client, key, first, 1);
    EXPECT_EQ(fresh.status, kReliabilityNewVersion);
    EXPECT_FALSE(fresh.hasMessage);
    EXPECT_EQ(AddVersion(client, key, first, 2).status, kAddArtifactVersionStored);
    ResolveResponse resolved = Resolve(client, {key}, 1, 3);
    ASSERT_EQ(resolved.results.size(), 1u);
    ASSERT_EQ(resolved.results[0].size(), 1u);
    EXPECT_EQ(resolved.results[0][0].metaInfo, first.metaInfo);
    EXPECT_EQ(Check(client, key, first, 4).status, kReliabilityMatchingVersion);

    ReliabilityResponse other = Check(client, key, bare(7, 9), 5);
    EXPECT_EQ(other.status, kReliabilityIndeterministicVersion);
    EXPECT_EQ(
        other.message.rfind("Asset Cache Server detected indeterministic artifact version: '' (Artifact key=Guid(", 0),
        0u)
        << other.message;
}

TEST_F(AssetCacheHostEndToEnd, UploadedFilesDownloadWhole)
{
    AssetCacheClient client;
    Connect(client);
    const size_t sizes[] = {0, 1, 131071, 131072, 131073, 5u << 20};
    uint32_t id = 1;
    for (size_t size : sizes)
    {
        Hash128 hash = MakeHash(0xF11E, size);
        std::vector<uint8_t> content = PatternBytes(size, static_cast<uint32_t>(size));
        EXPECT_EQ(Upload(client, hash, content, id++), kUploadFileStored);
        std::string stored =
            m_Db / ("Library/Artifacts/" + ArtifactFileName(hash).substr(0, 2) + "/" + ArtifactFileName(hash));
        EXPECT_EQ(ReadWholeFile(stored), content);

        Message reply;
        FileResponse response = Download(client, hash, id++, reply);
        EXPECT_EQ(response.status, kDownloadFileFound);
        EXPECT_EQ(reply.kind, kMessageKindFile);
        EXPECT_EQ(reply.fileName, ArtifactFileName(hash));
        EXPECT_EQ(reply.fileSize, size);
        EXPECT_TRUE(reply.content == content) << "size " << size;
    }
    EXPECT_TRUE(FindFiles(m_Db.Path(), "_tmp_unfinished").empty());
    EXPECT_TRUE(m_Server.WaitForOutput("AssetCacheHostClientSession::OnFileSendCompleted - sent file : '" +
                                       ArtifactFileName(MakeHash(0xF11E, 5u << 20)) + "'"));
    // A 32-character name and the 32-byte response make a header of 21 + 32 + 32 bytes.
    for (size_t size : sizes)
        EXPECT_TRUE(m_Server.WaitForOutput("TcpMessagingSession::SendFileMessage - bytes=85 file name='" +
                                           ArtifactFileName(MakeHash(0xF11E, size)) + "' size=" + std::to_string(size) +
                                           "\n"))
            << size;
}

TEST_F(AssetCacheHostEndToEnd, MissingDownloadAndRepeatedUploadAreReported)
{
    AssetCacheClient client;
    Connect(client);
    Message reply;
    EXPECT_EQ(Download(client, MakeHash(404), 1, reply).status, kDownloadFileNotFound);
    EXPECT_EQ(reply.kind, kMessageKindApplication);

    Hash128 hash = MakeHash(0x5A3E);
    std::vector<uint8_t> first = PatternBytes(1000, 1);
    EXPECT_EQ(Upload(client, hash, first, 2), kUploadFileStored);
    EXPECT_EQ(Upload(client, hash, PatternBytes(3000, 2), 3), kUploadFileAlreadyStored);
    Download(client, hash, 4, reply);
    EXPECT_EQ(reply.content, first);
}

TEST_F(AssetCacheHostEndToEnd, UnknownMessageIdsGetNoAnswer)
{
    AssetCacheClient client;
    Connect(client);
    // Response ids, an id past the protocol and the upload id outside a file transfer.
    for (uint8_t id : {1, 3, 6, 9, 200})
    {
        std::vector<uint8_t> message(32, 0);
        message[0] = id;
        ASSERT_TRUE(client.SendApplicationMessage(message));
    }
    // A file transfer whose message is not an upload: its content is dropped.
    std::vector<uint8_t> request = AssetCacheClientRequests::Download(MakeHash(1), 77);
    std::vector<uint8_t> content = PatternBytes(70000, 3);
    ASSERT_TRUE(client.SendFileMessage("other.bin", request, content.data(), content.size()));
    // The next answer is the one to this request.
    ExpectStillServing(client, 9);
    EXPECT_TRUE(
        m_Server.WaitForOutput("AssetCacheHostClientSession::OnMessageReceived - Unknown message received id=-56"));
    EXPECT_TRUE(
        m_Server.WaitForOutput("AssetCacheHostClientSession::OnMessageReceived - Unknown message received id=1\n"));
    EXPECT_TRUE(
        m_Server.WaitForOutput("AssetCacheHostClientSession::OnFileReceiveBegin - Unknown message received id=2"));
}

TEST_F(AssetCacheHostEndToEnd, BadKindByteClosesOnlyThatSession)
{
    AssetCacheClient bad;
    AssetCacheClient good;
    Connect(bad);
    Connect(good);
    for (uint8_t kind : {3, 0x7F, 0xFF})
    {
        uint8_t header[9] = {kind, 4, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(bad.SendBytes(header, sizeof(header)));
        EXPECT_TRUE(bad.WaitForClose());
        EXPECT_TRUE(m_Server.WaitForOutput("Invalid Message Format"));
        ExpectStillServing(good, kind);
        bad.Close();
        Connect(bad);
    }
}

TEST_F(AssetCacheHostEndToEnd, MalformedRequestsCloseOnlyThatSession)
{
    auto withField = [](std::vector<uint8_t> message, size_t at, uint32_t value)
    {
        StoreLittleEndian<uint32_t>(message.data() + at, value);
        return message;
    };
    ClientVersionRecords version = MakeVersion(1, 2);
    std::vector<uint8_t> resolve = AssetCacheClientRequests::Resolve({MakeKey(1)}, 1, 0);
    std::vector<uint8_t> add = AssetCacheClientRequests::AddVersion(MakeKey(1), version, 1);
    std::vector<uint8_t> check = AssetCacheClientRequests::ReliabilityCheck(MakeKey(1), version, 1);
    ClientVersionRecords shortStats = version;
    shortStats.importStats.resize(20);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> message;
    };
    const Case cases[] = {
        {"resolve shorter than its root", std::vector<uint8_t>(resolve.begin(), resolve.begin() + 12)},
        {"resolve keys past the end", withField(resolve, 8, 1000)},
        {"resolve keys offset before the start", withField(resolve, 4, static_cast<uint32_t>(-100))},
        {"download shorter than its root", std::vector<uint8_t>(27, 2)},
        {"add version dependencies outside", withField(add, 48, 0x7FFFFFF0)},
        {"add version meta info count too large", withField(add, 60, 0xFFFFFFFF)},
        {"add version import stats too short", AssetCacheClientRequests::AddVersion(MakeKey(1), shortStats, 1)},
        {"reliability check shorter than its root", std::vector<uint8_t>(check.begin(), check.begin() + 71)},
    };
    AssetCacheClient good;
    Connect(good);
    uint32_t id = 1;
    for (const Case& c : cases)
    {
        AssetCacheClient bad;
        Connect(bad);
        ASSERT_TRUE(bad.SendApplicationMessage(c.message));
        EXPECT_TRUE(bad.WaitForClose()) << c.what;
        ExpectStillServing(good, id++);
    }
    EXPECT_TRUE(m_Server.WaitForOutput("Malformed ResolveArtifactMetaDataBatchRequest"));

    // An upload whose request is too short is refused the same way.
    AssetCacheClient upload;
    Connect(upload);
    std::vector<uint8_t> content(10, 1);
    ASSERT_TRUE(upload.SendFileMessage("x", std::vector<uint8_t>(27, 6), content.data(), content.size()));
    EXPECT_TRUE(upload.WaitForClose());
    ExpectStillServing(good, id++);
}

TEST_F(AssetCacheHostEndToEnd, PipelinedRequestsAreAnsweredInOrder)
{
    AssetCacheClient client;
    Connect(client);
    Hash128 stored = MakeHash(0x919E);
    std::vector<uint8_t> content = PatternBytes(300000, 9);
    ASSERT_EQ(Upload(client, stored, content, 1), kUploadFileStored);

    // Every request goes out before any answer is read.
    std::vector<uint8_t> batch;
    std::vector<AssetCacheMessageId> expected;
    for (uint32_t id = 100; id < 160; ++id)
    {
        std::vector<uint8_t> request;
        switch (id % 4)
        {
        case 0:
            request = AssetCacheClientRequests::Download(stored, id);
            expected.push_back(AssetCacheMessageId::DownloadArtifactFileResponse);
            break;
        case 1:
            request = AssetCacheClientRequests::AddVersion(MakeKey(id), MakeVersion(id, id), id);
            expected.push_back(AssetCacheMessageId::AddArtifactVersionResponse);
            break;
        case 2:
            request = AssetCacheClientRequests::Resolve({MakeKey(id - 1)}, id, 0);
            expected.push_back(AssetCacheMessageId::ResolveArtifactMetaDataBatchResponse);
            break;
        default:
            request = AssetCacheClientRequests::Download(MakeHash(id), id);
            expected.push_back(AssetCacheMessageId::DownloadArtifactFileResponse);
            break;
        }
        uint8_t header[9] = {kMessageKindApplication};
        StoreLittleEndian<uint64_t>(header + 1, request.size());
        batch.insert(batch.end(), header, header + sizeof(header));
        batch.insert(batch.end(), request.begin(), request.end());
    }
    ASSERT_TRUE(client.SendBytes(batch.data(), batch.size()));
    for (uint32_t i = 0; i < expected.size(); ++i)
    {
        Message reply = Receive(client);
        ASSERT_FALSE(reply.body.empty());
        EXPECT_EQ(reply.body[0], static_cast<uint8_t>(expected[i])) << i;
        uint32_t requestId = 0;
        switch (expected[i])
        {
        case AssetCacheMessageId::ResolveArtifactMetaDataBatchResponse:
            requestId = LoadLittleEndian<uint32_t>(reply.body.data() + 4);
            break;
        case AssetCacheMessageId::AddArtifactVersionResponse:
            requestId = LoadLittleEndian<uint32_t>(reply.body.data() + 48);
            break;
        default:
            requestId = LoadLittleEndian<uint32_t>(reply.body.data() + 24);
            break;
        }
        EXPECT_EQ(requestId, 100 + i);
        if ((100 + i) % 4 == 0)
        {
            EXPECT_TRUE(reply.content == content);
        }
    }
}

TEST_F(AssetCacheHostEndToEnd, ManyConcurrentClientsAreServedIndependently)
{
    constexpr int kClients = 32;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
    {
        threads.emplace_back(
            [&, c]
            {
                AssetCacheClient client;
                if (!client.Connect("127.0.0.1", m_Server.GetPort()) || !client.Handshake())
                    return;
                Hash128 hash = MakeHash(0xC0C0, static_cast<uint64_t>(c));
                std::vector<uint8_t> content = PatternBytes(50000 + c * 1000, static_cast<uint32_t>(c));
                bool ok = true;
                for (int round = 0; round < 5 && ok; ++round)
                {
                    Message reply;
                    if (round == 0)
                    {
                        ok = client.SendFileMessage("f", AssetCacheClientRequests::Upload(hash, 1), content.data(),
                                                    content.size()) &&
                             client.ReceiveMessage(reply);
                        FileResponse response;
                        ok = ok && AssetCacheClientResponses::ParseFile(reply.body, response) && response.status == 0;
                        continue;
                    }
                    ok = client.SendApplicationMessage(AssetCacheClientRequests::Download(hash, round)) &&
                         client.ReceiveMessage(reply) && reply.content == content;
                    BlobArtifactKey key = MakeKey(1000 + c);
                    ok = ok &&
                         client.SendApplicationMessage(
                             AssetCacheClientRequests::AddVersion(key, MakeVersion(c * 100 + round, round), round)) &&
                         client.ReceiveMessage(reply);
                    ResolveResponse resolved;
                    ok = ok && client.SendApplicationMessage(AssetCacheClientRequests::Resolve({key}, round, 0)) &&
                         client.ReceiveMessage(reply) &&
                         AssetCacheClientResponses::ParseResolve(reply.body, resolved) &&
                         resolved.results.size() == 1 && resolved.results[0].size() == static_cast<size_t>(round);
                }
                if (ok)
                    ++succeeded;
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded.load(), kClients) << m_Server.GetOutput().substr(0, 4000);
}

TEST_F(AssetCacheHostEndToEnd, ClientThatLeavesAtOnceIsLoggedAndRemoved)
{
    {
        AssetCacheClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_Server.GetPort()));
    }
    EXPECT_TRUE(m_Server.WaitForOutput("Incoming TCP connection: 127.0.0.1:"));
    EXPECT_TRUE(m_Server.WaitForOutput("Transport Error: 127.0.0.1:"));
    // The peer's close arrives as the end-of-file error.
    EXPECT_TRUE(m_Server.WaitForOutput(". reason: code=2 error=End of file\n"));
    EXPECT_TRUE(m_Server.WaitForOutput("Session Closed: 127.0.0.1:"));
    std::string output = m_Server.GetOutput();
    size_t incoming = output.find("Incoming TCP connection: 127.0.0.1:");
    size_t error = output.find("Transport Error: 127.0.0.1:");
    size_t closed = output.find("Session Closed: 127.0.0.1:");
    EXPECT_LT(incoming, error);
    EXPECT_LT(error, closed);
    AssetCacheClient next;
    Connect(next);
    ExpectStillServing(next, 1);
}

TEST_F(AssetCacheHostEndToEnd, ConcurrentUploadsOfOneHashKeepOneWholeFile)
{
    Hash128 hash = MakeHash(0xD0B1E);
    std::vector<uint8_t> content = PatternBytes(2u << 20, 77);
    size_t half = content.size() / 2;
    AssetCacheClient first;
    AssetCacheClient second;
    Connect(first);
    Connect(second);
    // Both uploads are under way before either completes.
    for (AssetCacheClient* client : {&first, &second})
    {
        ASSERT_TRUE(client->SendFileMessageHeader("f", AssetCacheClientRequests::Upload(hash, 1), content.size()));
        ASSERT_TRUE(client->SendBytes(content.data(), half));
    }
    ASSERT_TRUE(
        m_Server.WaitForOutput("AssetCacheHostClientSession::HandleFileReceiveMessage(UploadArtifactFileRequest)"));
    for (AssetCacheClient* client : {&first, &second})
    {
        ASSERT_TRUE(client->SendBytes(content.data() + half, content.size() - half));
        FileResponse response;
        ASSERT_TRUE(AssetCacheClientResponses::ParseFile(Receive(*client).body, response));
        EXPECT_EQ(response.status, kUploadFileStored);
    }
    Message reply;
    Download(first, hash, 2, reply);
    EXPECT_TRUE(reply.content == content);
    EXPECT_TRUE(FindFiles(m_Db.Path(), "_tmp_unfinished").empty());
}

TEST_F(AssetCacheHostEndToEnd, UploadCutOffMidwayLeavesNothingToDownload)
{
    Hash128 hash = MakeHash(0xC07);
    {
        AssetCacheClient client;
        Connect(client);
        std::vector<uint8_t> content = PatternBytes(1u << 20, 5);
        ASSERT_TRUE(client.SendFileMessageHeader("f", AssetCacheClientRequests::Upload(hash, 1), content.size()));
        ASSERT_TRUE(client.SendBytes(content.data(), content.size() / 3));
        ASSERT_TRUE(m_Server.WaitForOutput("HandleFileReceiveMessage(UploadArtifactFileRequest)"));
    }
    ASSERT_TRUE(m_Server.WaitForOutput("Session Closed"));
    AssetCacheClient next;
    Connect(next);
    Message reply;
    EXPECT_EQ(Download(next, hash, 2, reply).status, kDownloadFileNotFound);
    EXPECT_TRUE(FindFiles(m_Db.Path(), "_tmp_unfinished").empty());
    // A later upload of the same hash is accepted as new.
    EXPECT_EQ(Upload(next, hash, PatternBytes(10, 1), 3), kUploadFileStored);
}

// The content of an upload cannot be written (the server may not write files that large):
// the answer is status 6, nothing is left to download and the connection goes on.
TEST(AssetCacheHostStorage, UploadWhoseContentCannotBeWrittenAnswersSix)
{
    TemporaryFolder db;
    ServerProcess server;
    ServerProcess::Options options = TestServerOptions(db.Path());
    options.fileSizeLimit = 4u << 20;
    ASSERT_TRUE(server.Start(options)) << server.GetOutput();
    AssetCacheClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort()));
    ASSERT_TRUE(client.Handshake());

    Hash128 hash = MakeHash(0xBADF11E);
    std::vector<uint8_t> content = PatternBytes(8u << 20, 4);
    ASSERT_TRUE(
        client.SendFileMessage("big.bin", AssetCacheClientRequests::Upload(hash, 7), content.data(), content.size()));
    Message reply;
    ASSERT_TRUE(client.ReceiveMessage(reply)) << server.GetOutput();
    FileResponse response;
    ASSERT_TRUE(AssetCacheClientResponses::ParseFile(reply.body, response));
    EXPECT_EQ(response.id, AssetCacheMessageId::UploadArtifactFileResponse);
    EXPECT_EQ(response.requestId, 7u);
    EXPECT_EQ(response.status, kUploadFileWriteFailed);

    ASSERT_TRUE(client.SendApplicationMessage(AssetCacheClientRequests::Download(hash, 8)));
    ASSERT_TRUE(client.ReceiveMessage(reply));
    ASSERT_TRUE(AssetCacheClientResponses::ParseFile(reply.body, response));
    EXPECT_EQ(response.status, kDownloadFileNotFound);

    // A file that fits is stored on the same connection.
    std::vector<uint8_t> small = PatternBytes(1000, 5);
    ASSERT_TRUE(
        client.SendFileMessage("small.bin", AssetCacheClientRequests::Upload(hash, 9), small.data(), small.size()));
    ASSERT_TRUE(client.ReceiveMessage(reply));
    ASSERT_TRUE(AssetCacheClientResponses::ParseFile(reply.body, response));
    EXPECT_EQ(response.status, kUploadFileStored);
}

TEST(AssetCacheHostLimits, DeclaredSizesBeyondTheLimitsCloseTheSession)
{
    TemporaryFolder db;
    ServerProcess server;
    ASSERT_TRUE(server.Start(TestServerOptions(db.Path(), {"--max-body-size", "4096", "--max-file-size", "65536"})));

    struct Case
    {
        uint8_t kind;
        uint64_t bodySize;
        uint64_t fileSize; // file messages only
        const char* output;
    };
    const Case cases[] = {
        {kMessageKindApplication, 4097, 0, "body of 4097 bytes exceeds the limit of 4096 bytes"},
        {kMessageKindApplication, 1ull << 40, 0, "body of 1099511627776 bytes exceeds"},
        {kMessageKindFile, 40, 65537, "file of 65537 bytes exceeds the limit of 65536 bytes"},
        {kMessageKindFile, 40, ~0ull, "file of 18446744073709551615 bytes exceeds"},
    };
    AssetCacheClient good;
    ASSERT_TRUE(good.Connect("127.0.0.1", server.GetPort()));
    ASSERT_TRUE(good.Handshake());
    for (const Case& c : cases)
    {
        AssetCacheClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort()));
        ASSERT_TRUE(client.Handshake());
        if (c.kind == kMessageKindApplication)
        {
            uint8_t header[9] = {c.kind};
            StoreLittleEndian<uint64_t>(header + 1, c.bodySize);
            ASSERT_TRUE(client.SendBytes(header, sizeof(header)));
        }
        else
        {
            ASSERT_TRUE(
                client.SendFileMessageHeader("f", AssetCacheClientRequests::Upload(MakeHash(1), 1), c.fileSize));
        }
        EXPECT_TRUE(client.WaitForClose()) << c.output;
        EXPECT_TRUE(server.WaitForOutput(c.output)) << server.GetOutput();
    }
    // An answer may not grow beyond the body limit either: one large version asked for many
    // times in one small request ends that connection.
    {
        AssetCacheClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort()));
        ASSERT_TRUE(client.Handshake());
        BlobArtifactKey key = MakeKey(77);
        ClientVersionRecords version = MakeVersion(7, 7);
        version.importStats = MakeImportStats(0, 1500);
        ASSERT_TRUE(client.SendApplicationMessage(AssetCacheClientRequests::AddVersion(key, version, 1)));
        AssetCacheClient::Message added;
        ASSERT_TRUE(client.ReceiveMessage(added));
        ASSERT_TRUE(client.SendApplicationMessage(AssetCacheClientRequests::Resolve({key, key, key, key}, 2, 0)));
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_TRUE(server.WaitForOutput("its answer would exceed the message size limit"));
    }
    // Within the limits everything still works on the other connection.
    std::vector<uint8_t> content = PatternBytes(65536, 4);
    ASSERT_TRUE(
        good.SendFileMessage("f", AssetCacheClientRequests::Upload(MakeHash(2), 5), content.data(), content.size()));
    AssetCacheClient::Message reply;
    ASSERT_TRUE(good.ReceiveMessage(reply));
    FileResponse response;
    ASSERT_TRUE(AssetCacheClientResponses::ParseFile(reply.body, response));
    EXPECT_EQ(response.status, kUploadFileStored);
}

TEST(AssetCacheHostStorage, DatabaseAndFilesLiveBelowTheDatabasePathFromAnyFolder)
{
    TemporaryFolder workingDirectory;
    TemporaryFolder db;
    ServerProcess server;
    ServerProcess::Options options = TestServerOptions(db.Path());
    options.workingDirectory = workingDirectory.Path();
    ASSERT_TRUE(server.Start(options));

    AssetCacheClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort()));
    ASSERT_TRUE(client.Handshake());
    Hash128 hash = MakeHash(0xDB);
    std::vector<uint8_t> content = PatternBytes(4096, 8);
    ASSERT_TRUE(client.SendFileMessage("f", AssetCacheClientRequests::Upload(hash, 1), content.data(), content.size()));
    AssetCacheClient::Message reply;
    ASSERT_TRUE(client.ReceiveMessage(reply));

    std::string name = Hash128ToString(hash).c_str();
    EXPECT_TRUE(FileExists(db / "Library/ArtifactDB"));
    EXPECT_EQ(ReadWholeFile(db / ("Library/Artifacts/" + name.substr(0, 2) + "/" + name)), content);
    EXPECT_FALSE(FileExists(workingDirectory / "Library"));
}

// With the default root, the working directory, artifact files go by their relative paths.
TEST(AssetCacheHostStorage, DefaultRootNamesArtifactFilesByTheirRelativePaths)
{
    TemporaryFolder workingDirectory;
    ServerProcess server;
    ServerProcess::Options options;
    options.arguments = {"--port", "0", "--bind", "127.0.0.1"};
    options.workingDirectory = workingDirectory.Path();
    ASSERT_TRUE(server.Start(options));

    AssetCacheClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort()));
    ASSERT_TRUE(client.Handshake());
    Hash128 hash = MakeHash(0xDC);
    std::vector<uint8_t> content = PatternBytes(100, 3);
    ASSERT_TRUE(client.SendFileMessage("f", AssetCacheClientRequests::Upload(hash, 1), content.data(), content.size()));
    AssetCacheClient::Message reply;
    ASSERT_TRUE(client.ReceiveMessage(reply));

    std::string name = Hash128ToString(hash).c_str();
    std::string relative = "Library/Artifacts/" + name.substr(0, 2) + "/" + name;
    EXPECT_TRUE(server.WaitForOutput("AssetCache::AddArtifactFile - file path ='" + relative + "'\n"))
        << server.GetOutput();
    EXPECT_EQ(ReadWholeFile(workingDirectory / relative), content);
    EXPECT_TRUE(FileExists(workingDirectory / "Library/ArtifactDB"));
}

TEST(AssetCacheHostStorage, UnopenableDatabaseEndsTheProgramWithAnError)
{
    TemporaryFolder db;
    // A folder where the database file belongs cannot be opened as one.
    ASSERT_EQ(::mkdir((db / "Library").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((db / "Library/ArtifactDB").c_str(), 0755), 0);
    ServerProcess server;
    ASSERT_TRUE(server.Launch(TestServerOptions(db.Path())));
    EXPECT_EQ(server.WaitForExit(20000), 1);
    std::string output = server.GetOutput();
    EXPECT_NE(output.find("Cannot open lmdb database"), std::string::npos);
    EXPECT_NE(output.find("mdb_env_open failed on '"), std::string::npos);
    EXPECT_NE(output.find("AssetCacheHost cannot open its artifact database"), std::string::npos);
    EXPECT_EQ(output.find("AssetCacheHost started"), std::string::npos);
}

TEST(AssetCacheHostCommandLine, RejectedValuesEndTheProgramWithMinusOne)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* option;
    };
    const Case cases[] = {
        {{"--port"}, "--port"},         {{"--port", "abc"}, "--port"},       {{"-p", "70000"}, "-p"},
        {{"--dbpath", ""}, "--dbpath"}, {{"--bind", "localhost"}, "--bind"},
    };
    for (const Case& c : cases)
    {
        ServerProcess server;
        ServerProcess::Options options;
        options.arguments = c.arguments;
        ASSERT_TRUE(server.Launch(options));
        EXPECT_EQ(server.WaitForExit(10000), 255);
        EXPECT_NE(server.GetOutput().find(std::string("Invalid argument value for '") + c.option + "' option\n"),
                  std::string::npos);
    }
}

TEST(AssetCacheHostCommandLine, PortInUseIsReportedAndEndsTheProgram)
{
    TemporaryFolder db;
    ServerProcess first;
    ASSERT_TRUE(first.Start(TestServerOptions(db.Path())));
    TemporaryFolder otherDb;
    ServerProcess second;
    ServerProcess::Options options;
    options.arguments = {"--port", std::to_string(first.GetPort()), "--bind", "127.0.0.1", "--dbpath", otherDb.Path()};
    ASSERT_TRUE(second.Launch(options));
    EXPECT_EQ(second.WaitForExit(10000), 0);
    EXPECT_NE(second.GetOutput().find("AssetCacheHost failed to start. Listen port=" + std::to_string(first.GetPort()) +
                                      " - code="),
              std::string::npos);
    EXPECT_EQ(second.GetOutput().find(" - code=0 "), std::string::npos);
}

TEST(AssetCacheHostConnections, AcceptingResumesAfterDescriptorsRanOut)
{
    TemporaryFolder db;
    ServerProcess server;
    ServerProcess::Options options = TestServerOptions(db.Path());
    options.descriptorLimit = 32;
    ASSERT_TRUE(server.Start(options));
    {
        // One full session first: the sanitizer's type checks need a free descriptor the first
        // time they meet a type, which the server will not have later.
        AssetCacheClient warmUp;
        ASSERT_TRUE(warmUp.Connect("127.0.0.1", server.GetPort()));
        ASSERT_TRUE(warmUp.Handshake());
        ASSERT_TRUE(warmUp.SendApplicationMessage(AssetCacheClientRequests::Download(MakeHash(1), 1)));
        AssetCacheClient::Message reply;
        ASSERT_TRUE(warmUp.ReceiveMessage(reply));
    }
    ASSERT_TRUE(server.WaitForOutput("Session Closed"));
    {
        // More connections than the server has descriptors for.
        std::vector<std::unique_ptr<AssetCacheClient>> clients;
        for (int i = 0; i < 40; ++i)
        {
            clients.push_back(std::make_unique<AssetCacheClient>());
            clients.back()->Connect("127.0.0.1", server.GetPort());
        }
        ASSERT_TRUE(server.WaitForOutput("AssetCacheHost::OnTransportError - code=24"));
    }
    // Once those are gone, new clients are served again.
    AssetCacheClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort())) << server.GetOutput().substr(0, 3000);
    EXPECT_TRUE(client.Handshake(10000)) << server.GetOutput().substr(0, 3000);
}
} // namespace
