// The messaging layer in one process: a server on a loopback port whose handler answers every
// message by sending a file from a scripted reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Editor/Tools/AssetCacheHost/Client/AssetCacheClient.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileInterfaces.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/IOService.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageFormat.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingServer.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/TcpMessagingServerClientSession.h"

namespace
{
// Serves size bytes of a pattern, but claims announced bytes; remembers the size of every read.
class ScriptedReader : public IFileReader
{
public:
    ScriptedReader(uint64_t announced, uint64_t size) : m_Announced(announced), m_Size(size), m_Buffer(131072) {}

    MessageView Read(size_t maxBytes) override
    {
        size_t count = static_cast<size_t>(std::min<uint64_t>(maxBytes, m_Size - m_Position));
        for (size_t i = 0; i < count; ++i)
            m_Buffer[i] = static_cast<uint8_t>(m_Position + i);
        m_Position += count;
        m_EOF = count < maxBytes;
        reads.push_back(count);
        return MessageView(m_Buffer.data(), count);
    }
    uint64_t GetSize() override { return m_Announced; }
    void Rewind() override { m_Position = 0; }
    bool IsEOF() override { return m_EOF; }
    core::string GetFileName() override { return core::string("scripted"); }

    std::vector<size_t> reads;

private:
    uint64_t m_Announced;
    uint64_t m_Size;
    uint64_t m_Position = 0;
    bool m_EOF = false;
    std::vector<uint8_t> m_Buffer;
};

class FileServingHandler : public ITcpMessagingServerHandler, public ITcpMessagingSessionHandler
{
public:
    void OnSessionAccepted(CacheServerPtr<TcpMessagingServerClientSession> session) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.push_back(std::move(session));
        sessions.back()->Start(this);
    }
    void OnTransportError(const std::error_code&) override {}

    void OnSessionReady(TcpMessagingServerClientSession& session) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        addressWhileOpen = session.GetRemoteAddress().c_str();
    }
    void OnSessionClosed(TcpMessagingServerClientSession& session) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        addressAfterClose = session.GetRemoteAddress().c_str();
        closed = true;
    }
    void OnProtocolError(TcpMessagingServerClientSession&, const core::string&) override {}
    void OnTransportError(TcpMessagingServerClientSession&, const std::error_code&) override { transportErrors++; }
    void OnMessageReceived(TcpMessagingServerClientSession& session, MessageView message) override
    {
        if (message.Data()[0] == 'f')
            session.SendFileMessage(message, reader.get());
        else
            session.SendMessage(message);
    }
    void OnFileSendCompleted(TcpMessagingServerClientSession&, IFileReader*) override { sendsCompleted++; }
    IFileWriter* OnFileReceiveBegin(TcpMessagingServerClientSession&, const FileMessageDescription&,
                                    MessageView) override
    {
        return nullptr;
    }
    void OnFileReceiveCompleted(TcpMessagingServerClientSession&, IFileWriter*) override {}

    std::mutex mutex;
    std::vector<CacheServerPtr<TcpMessagingServerClientSession>> sessions;
    std::unique_ptr<ScriptedReader> reader;
    std::string addressWhileOpen;
    std::string addressAfterClose;
    std::atomic<bool> closed{false};
    std::atomic<int> sendsCompleted{0};
    std::atomic<int> transportErrors{0};
};

class MessagingLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Server = std::make_unique<TcpMessagingServer>(m_IOService, 0, &m_Handler, "VQJ", 5);
        m_Server->SetListenAddress(asio::ip::address_v4::loopback());
        ASSERT_FALSE(m_Server->Listen());
        m_Thread = std::thread([this] { m_IOService.Run(true); });
        ASSERT_TRUE(m_Client.Connect("127.0.0.1", m_Server->GetPort()));
        ASSERT_TRUE(m_Client.Handshake());
    }

    void TearDown() override
    {
        m_Client.Close();
        m_Server->Stop();
        // Closing a session may call the handler back on this thread, and the handler takes its
        // own mutex: take the sessions out first and close them without holding it.
        std::vector<CacheServerPtr<TcpMessagingServerClientSession>> sessions;
        {
            std::lock_guard<std::mutex> lock(m_Handler.mutex);
            sessions.swap(m_Handler.sessions);
        }
        for (auto& session : sessions)
            session->Close();
        // Sessions are released from this thread while the IO thread completes their operations.
        sessions.clear();
        m_IOService.Stop();
        m_Thread.join();
    }

    bool WaitFor(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 500 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    IOService m_IOService;
    FileServingHandler m_Handler;
    std::unique_ptr<TcpMessagingServer> m_Server;
    std::thread m_Thread;
    AssetCacheClient m_Client;
};

TEST_F(MessagingLoopback, FileContentLeavesInChunksEndingWithAShortOrEmptyRead)
{
    struct Case
    {
        uint64_t size;
        std::vector<size_t> reads;
    };
    const Case cases[] = {
        {0, {0}},
        {131072, {131072, 0}},
        {131073, {131072, 1}},
        {300000, {131072, 131072, 37856}},
    };
    int completed = 0;
    for (const Case& c : cases)
    {
        m_Handler.reader = std::make_unique<ScriptedReader>(c.size, c.size);
        ASSERT_TRUE(m_Client.SendApplicationMessage({'f', 'i', 'l', 'e'}));
        AssetCacheClient::Message message;
        ASSERT_TRUE(m_Client.ReceiveMessage(message));
        EXPECT_EQ(message.kind, kMessageKindFile);
        EXPECT_EQ(message.fileName, "scripted");
        EXPECT_EQ(message.body, std::vector<uint8_t>({'f', 'i', 'l', 'e'}));
        ASSERT_EQ(message.content.size(), c.size);
        for (size_t i = 0; i < message.content.size(); ++i)
            ASSERT_EQ(message.content[i], static_cast<uint8_t>(i));
        ++completed;
        ASSERT_TRUE(WaitFor([&] { return m_Handler.sendsCompleted == completed; }));
        EXPECT_EQ(m_Handler.reader->reads, c.reads) << c.size;
        // The connection carries the next message normally.
        ASSERT_TRUE(m_Client.SendApplicationMessage({'m'}));
        ASSERT_TRUE(m_Client.ReceiveMessage(message));
        EXPECT_EQ(message.body, std::vector<uint8_t>({'m'}));
    }
}

TEST_F(MessagingLoopback, FileThatGrewIsCutAtTheAnnouncedSize)
{
    m_Handler.reader = std::make_unique<ScriptedReader>(1000, 5000);
    ASSERT_TRUE(m_Client.SendApplicationMessage({'f'}));
    ASSERT_TRUE(m_Client.SendApplicationMessage({'m'}));
    AssetCacheClient::Message message;
    ASSERT_TRUE(m_Client.ReceiveMessage(message));
    EXPECT_EQ(message.content.size(), 1000u);
    ASSERT_TRUE(m_Client.ReceiveMessage(message));
    EXPECT_EQ(message.kind, kMessageKindApplication);
    EXPECT_EQ(message.body, std::vector<uint8_t>({'m'}));
    EXPECT_TRUE(WaitFor([&] { return m_Handler.sendsCompleted == 1; }));
}

TEST_F(MessagingLoopback, FileThatEndsEarlyEndsTheConnectionInsteadOfRunningShort)
{
    m_Handler.reader = std::make_unique<ScriptedReader>(300000, 200000);
    ASSERT_TRUE(m_Client.SendApplicationMessage({'f'}));
    AssetCacheClient::Message message;
    EXPECT_FALSE(m_Client.ReceiveMessage(message));
    EXPECT_TRUE(WaitFor([&] { return m_Handler.closed.load(); }));
    EXPECT_EQ(m_Handler.sendsCompleted, 0);
    EXPECT_EQ(m_Handler.transportErrors, 1);
}

TEST_F(MessagingLoopback, RemoteAddressAskedWhileOpenIsKeptAfterClose)
{
    ASSERT_TRUE(WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> lock(m_Handler.mutex);
            return !m_Handler.addressWhileOpen.empty();
        }));
    m_Client.Close();
    ASSERT_TRUE(WaitFor([&] { return m_Handler.closed.load(); }));
    std::lock_guard<std::mutex> lock(m_Handler.mutex);
    EXPECT_EQ(m_Handler.addressWhileOpen.rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(m_Handler.addressAfterClose, m_Handler.addressWhileOpen);
}
TEST_F(MessagingLoopback, ClosedSessionSendsNoFileAndNamesNoPeer)
{
    // A peer that leaves before its handshake: its address was never asked while it was open.
    AssetCacheClient leaving;
    ASSERT_TRUE(leaving.Connect("127.0.0.1", m_Server->GetPort()));
    ASSERT_TRUE(WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> lock(m_Handler.mutex);
            return m_Handler.sessions.size() == 2;
        }));
    leaving.Close();
    ASSERT_TRUE(WaitFor([&] { return m_Handler.closed.load(); }));
    TcpMessagingServerClientSession* closed = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Handler.mutex);
        EXPECT_EQ(m_Handler.addressAfterClose, "<not connected>");
        closed = m_Handler.sessions.back().get();
    }

    m_Handler.reader = std::make_unique<ScriptedReader>(1000, 1000);
    std::atomic<bool> done{false};
    std::string printed;
    testing::internal::CaptureStdout();
    m_IOService.Post(
        [&]
        {
            uint8_t message[4] = {'f', 'i', 'l', 'e'};
            closed->SendFileMessage(MessageView(message, sizeof(message)), m_Handler.reader.get());
            EXPECT_EQ(closed->GetRemoteAddress(), "<not connected>");
            done = true;
        });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("SendFileMessage"), std::string::npos) << printed;
    EXPECT_TRUE(m_Handler.reader->reads.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_Handler.sendsCompleted, 0);
    // The open connection is unaffected.
    ASSERT_TRUE(m_Client.SendApplicationMessage({'m'}));
    AssetCacheClient::Message reply;
    ASSERT_TRUE(m_Client.ReceiveMessage(reply));
    EXPECT_EQ(reply.body, std::vector<uint8_t>({'m'}));
}

TEST(TcpMessagingServerTests, PortIsTheConfiguredOneUntilListenBindsAnother)
{
    IOService ioService;
    FileServingHandler handler;
    TcpMessagingServer server(ioService, 0, &handler, "VQJ", 5);
    EXPECT_EQ(server.GetPort(), 0);
    server.SetListenAddress(asio::ip::address_v4::loopback());
    ASSERT_FALSE(server.Listen());
    EXPECT_NE(server.GetPort(), 0);

    // Without address reuse a second listener on that port fails.
    TcpMessagingServer second(ioService, server.GetPort(), &handler, "VQJ", 5);
    second.SetListenAddress(asio::ip::address_v4::loopback());
    EXPECT_TRUE(second.Listen());
    EXPECT_EQ(second.GetPort(), server.GetPort());
    server.Stop();
    second.Stop();
}

TEST(IOServiceTests, PostedTasksRunOnceInsideRunWhichReturnsWithoutWork)
{
    IOService ioService;
    ioService.Run(false); // nothing pending: returns at once

    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::vector<int> order;
    std::thread::id runner;
    ioService.Post(
        [&order, &runner, captured = std::move(captured)]
        {
            order.push_back(1);
            runner = std::this_thread::get_id();
        });
    ioService.Post([&order] { order.push_back(2); });
    EXPECT_TRUE(order.empty()); // later, not inside Post
    ioService.Run(false);
    EXPECT_EQ(order, std::vector<int>({1, 2}));
    EXPECT_EQ(runner, std::this_thread::get_id());
    EXPECT_TRUE(watch.expired()); // the task was destroyed after it ran
    ioService.Run(false);
    EXPECT_EQ(order.size(), 2u);
}
} // namespace
