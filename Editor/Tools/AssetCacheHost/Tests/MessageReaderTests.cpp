#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileInterfaces.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageFormat.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageReader.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageWriter.h"

namespace
{
// Collects content in memory; fails every write once failAfter bytes have been taken.
class MemoryWriter : public IFileWriter
{
public:
    bool Write(MessageView data) override
    {
        if (content.size() + data.Size() > failAfter)
            return false;
        content.insert(content.end(), data.Data(), data.Data() + data.Size());
        return true;
    }
    void Rewind() override {}
    core::string GetFileName() override { return core::string("memory"); }
    bool WriteCompleted() override
    {
        completed = true;
        return publishes;
    }

    std::vector<uint8_t> content;
    size_t failAfter = SIZE_MAX;
    bool completed = false;
    bool publishes = true;
};

class RecordingHandler : public MessageReader::IMessageHandler
{
public:
    void OnHandshakeMessage(const char* name, uint16_t protocolVersion, uint16_t messagingVersion) override
    {
        events.push_back("handshake " + std::string(name, 3) + " " + std::to_string(protocolVersion) + " " +
                         std::to_string(messagingVersion));
    }
    void OnApplicationMessage(MessageView message) override
    {
        events.push_back("message " + std::string(reinterpret_cast<const char*>(message.Data()), message.Size()));
    }
    IFileWriter* OnFileMessageBegin(const FileMessageDescription& file, MessageView data) override
    {
        events.push_back("file " + std::string(reinterpret_cast<const char*>(file.name.Data()), file.name.Size()) +
                         " " + std::to_string(file.fileSize) + " " +
                         std::string(reinterpret_cast<const char*>(data.Data()), data.Size()));
        return giveWriter ? &writer : nullptr;
    }
    void OnFileMessageCompleted(IFileWriter* completed) override
    {
        events.push_back(completed == nullptr ? "file done without writer" : "file done");
    }
    bool IsReadingSuspended() override { return suspended; }

    std::vector<std::string> events;
    MemoryWriter writer;
    bool giveWriter = true;
    bool suspended = false;
};

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Handshake()
{
    dynamic_array<uint8_t> out;
    MessageWriter::WriteHandshake(out, "VQJ", 5);
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> Application(const std::string& text)
{
    dynamic_array<uint8_t> out;
    MessageWriter::WriteApplicationMessage(out, MessageView(text.data(), text.size()));
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> File(const std::string& name, const std::string& data, const std::string& content)
{
    dynamic_array<uint8_t> out;
    MessageWriter::WriteFileMessageHeader(out, core::string(name.c_str()), MessageView(data.data(), data.size()),
                                          content.size());
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(content.data()),
               reinterpret_cast<const uint8_t*>(content.data()) + content.size());
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Feeds the stream in pieces of chunk bytes the way a receive loop does, keeping what the
// reader did not consume.
size_t Feed(MessageReader& reader, RecordingHandler& handler, const std::vector<uint8_t>& stream, size_t chunk)
{
    std::vector<uint8_t> pending;
    size_t total = 0;
    for (size_t at = 0; at < stream.size(); at += chunk)
    {
        size_t end = std::min(stream.size(), at + chunk);
        pending.insert(pending.end(), stream.begin() + at, stream.begin() + end);
        size_t used = reader.Read(pending.data(), pending.size(), handler);
        total += used;
        pending.erase(pending.begin(), pending.begin() + used);
        if (reader.HasFailed())
            break;
    }
    return total;
}

TEST(MessageWriterTests, HandshakeIsSixteenBytesWithSizeFieldFive)
{
    const std::vector<uint8_t> expected = {0, 5, 0, 0, 0, 0, 0, 0, 0, 'V', 'Q', 'J', 5, 0, 1, 0};
    EXPECT_EQ(Handshake(), expected);
}

TEST(MessageWriterTests, FileMessageHeaderCountsNameAndDataInItsBodySize)
{
    std::string name(32, 'a');
    std::string data(32, 'd');
    dynamic_array<uint8_t> out;
    size_t bytes = MessageWriter::WriteFileMessageHeader(out, core::string(name.c_str()),
                                                         MessageView(data.data(), data.size()), 1234567);
    EXPECT_EQ(bytes, 85u);
    ASSERT_EQ(out.size(), 85u);
    EXPECT_EQ(out[0], kMessageKindFile);
    EXPECT_EQ(LoadLittleEndian<uint64_t>(out.data() + 1), 76u);
    EXPECT_EQ(LoadLittleEndian<uint16_t>(out.data() + 9), 32u);
    EXPECT_EQ(LoadLittleEndian<uint16_t>(out.data() + 11), 32u);
    EXPECT_EQ(LoadLittleEndian<uint64_t>(out.data() + 13), 1234567u);
}

TEST(MessageReaderTests, DeliversEveryMessageWhateverTheReceiveSizes)
{
    std::vector<uint8_t> stream = Concat({Handshake(), Application("first"), File("name", "request", "content!"),
                                          Application("x"), File("empty", "r", ""), Application("last")});
    const std::vector<std::string> expected = {"handshake VQJ 5 1", "message first", "file name 8 request",
                                               "file done",         "message x",     "file empty 0 r",
                                               "file done",         "message last"};
    for (size_t chunk : {size_t(1), size_t(2), size_t(7), size_t(16), size_t(1024)})
    {
        RecordingHandler handler;
        MessageReader reader{TcpMessagingLimits()};
        EXPECT_EQ(Feed(reader, handler, stream, chunk), stream.size()) << chunk;
        EXPECT_EQ(handler.events, expected) << chunk;
        EXPECT_EQ(handler.writer.content, Bytes("content!"));
        EXPECT_FALSE(reader.HasFailed());
    }
}

TEST(MessageReaderTests, FramingFaultsStopTheReader)
{
    auto header = [](uint8_t kind, uint64_t size)
    {
        std::vector<uint8_t> bytes(9);
        bytes[0] = kind;
        StoreLittleEndian<uint64_t>(bytes.data() + 1, size);
        return bytes;
    };
    std::vector<uint8_t> badLengths = File("name", "data", "");
    StoreLittleEndian<uint16_t>(badLengths.data() + 9, 5);
    TcpMessagingLimits limits;
    limits.maxBodySize = 1000;
    limits.maxFileSize = 5000;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> stream;
        const char* error;
    };
    const Case cases[] = {
        {"first message is no handshake", Application("hello"), "Invalid Message Format"},
        {"unknown kind", Concat({Handshake(), header(3, 1), {1}}), "Invalid Message Format"},
        {"kind 255", Concat({Handshake(), header(255, 0)}), "Invalid Message Format"},
        {"second handshake", Concat({Handshake(), Handshake()}), "Invalid Message Format: handshake received twice"},
        {"empty application message", Concat({Handshake(), header(1, 0)}), "Invalid Message Format: empty application"},
        {"body beyond the limit", Concat({Handshake(), header(1, 1001)}),
         "body of 1001 bytes exceeds the limit of 1000"},
        {"huge body", Concat({Handshake(), header(1, ~0ull)}), "exceeds the limit"},
        {"file body shorter than its fixed part", Concat({Handshake(), header(2, 11), std::vector<uint8_t>(11)}),
         "file message body of 11 bytes"},
        {"file lengths disagree with the body", Concat({Handshake(), badLengths}), "do not match its body"},
        {"file beyond the limit", Concat({Handshake(), File("n", "d", std::string(5001, 'x'))}),
         "file of 5001 bytes exceeds the limit of 5000"},
    };
    for (const Case& c : cases)
    {
        RecordingHandler handler;
        MessageReader reader(limits);
        Feed(reader, handler, c.stream, c.stream.size());
        EXPECT_TRUE(reader.HasFailed()) << c.what;
        EXPECT_NE(std::string(reader.GetError()).find(c.error), std::string::npos)
            << c.what << ": " << reader.GetError();
        // Nothing after the fault reaches the handler, and nothing is read any more.
        size_t events = handler.events.size();
        EXPECT_EQ(reader.Read(Application("more").data(), Application("more").size(), handler), 0u);
        EXPECT_EQ(handler.events.size(), events);
    }
}

TEST(MessageReaderTests, FailedWriteDropsTheRestAndReportsNoWriter)
{
    RecordingHandler handler;
    handler.writer.failAfter = 3;
    MessageReader reader{TcpMessagingLimits()};
    std::vector<uint8_t> stream = Concat({Handshake(), File("n", "d", "abcdefgh"), Application("after")});
    EXPECT_EQ(Feed(reader, handler, stream, 2), stream.size());
    EXPECT_LE(handler.writer.content.size(), 3u);
    EXPECT_FALSE(handler.writer.completed);
    EXPECT_EQ(handler.events.back(), "message after");
    EXPECT_EQ(handler.events[handler.events.size() - 2], "file done without writer");
}

TEST(MessageReaderTests, WriterThatCannotPublishCountsAsFailed)
{
    RecordingHandler handler;
    handler.writer.publishes = false;
    MessageReader reader{TcpMessagingLimits()};
    std::vector<uint8_t> stream = Concat({Handshake(), File("n", "d", "abc")});
    Feed(reader, handler, stream, stream.size());
    EXPECT_TRUE(handler.writer.completed);
    EXPECT_EQ(handler.events.back(), "file done without writer");
}

TEST(MessageReaderTests, DroppedContentIsConsumedWithoutWriter)
{
    RecordingHandler handler;
    handler.giveWriter = false;
    MessageReader reader{TcpMessagingLimits()};
    std::vector<uint8_t> stream = Concat({Handshake(), File("n", "d", std::string(5000, 'z')), Application("next")});
    EXPECT_EQ(Feed(reader, handler, stream, 333), stream.size());
    EXPECT_EQ(handler.events.back(), "message next");
    EXPECT_TRUE(handler.writer.content.empty());
}

TEST(MessageReaderTests, SuspendedReaderLeavesTheRestUnconsumed)
{
    RecordingHandler handler;
    MessageReader reader{TcpMessagingLimits()};
    std::vector<uint8_t> stream = Concat({Handshake(), Application("one"), Application("two")});
    size_t first = reader.Read(stream.data(), Handshake().size() + Application("one").size(), handler);
    handler.suspended = true;
    EXPECT_EQ(reader.Read(stream.data() + first, stream.size() - first, handler), 0u);
    handler.suspended = false;
    EXPECT_EQ(reader.Read(stream.data() + first, stream.size() - first, handler), stream.size() - first);
    EXPECT_EQ(handler.events.back(), "message two");
}
} // namespace
