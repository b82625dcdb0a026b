// Fuzz target: arbitrary bytes as a connection's received stream (fed whole and in pieces) and
// as request messages, through the message reader and every request decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactRecords.h"
#include "Editor/Tools/AssetCacheHost/Src/AssetCacheProtocol.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileInterfaces.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageReader.h"

namespace
{
volatile size_t g_Sink;

void Touch(MessageView view)
{
    size_t sum = 0;
    for (size_t i = 0; i < view.Size(); ++i)
        sum += view.Data()[i];
    g_Sink = g_Sink + sum;
}

void TouchVersion(const VersionDataView& version)
{
    Touch(version.artifactDependencies);
    Touch(version.artifactMetaInfo);
    Touch(version.importStats);
    MessageView name;
    if (ArtifactRecords::ReadSourceAssetName(version.artifactDependencies, name))
        Touch(name);
    ArtifactRecords::ReadMetaInfoProperties(
        version.artifactMetaInfo,
        [](void*, const ArtifactRecords::MetaInfoProperty& property)
        {
            Touch(property.name);
            Touch(property.value);
        },
        nullptr);
}

void DecodeAll(MessageView message)
{
    ResolveRequestView resolve;
    if (DecodeResolveRequest(message, resolve) == nullptr)
    {
        for (uint32_t i = 0; i < resolve.keyCount; ++i)
            g_Sink = g_Sink + static_cast<size_t>(resolve.GetKey(i).nativeImporterType);
    }
    FileRequestView file;
    if (DecodeDownloadRequest(message, file) == nullptr)
        g_Sink = g_Sink + file.requestId;
    if (DecodeUploadRequest(message, file) == nullptr)
        g_Sink = g_Sink + file.requestId;
    VersionRequestView version;
    if (DecodeAddVersionRequest(message, version) == nullptr)
        TouchVersion(version.version);
    if (DecodeReliabilityCheckRequest(message, version) == nullptr)
        TouchVersion(version.version);
}

// Takes content until its budget is used up, then fails, like a full disk.
class BudgetWriter : public IFileWriter
{
public:
    bool Write(MessageView data) override
    {
        Touch(data);
        if (data.Size() > m_Budget)
            return false;
        m_Budget -= data.Size();
        return true;
    }
    void Rewind() override {}
    [[noreturn]] core::string GetFileName() override { __builtin_trap(); }
    bool WriteCompleted() override { return m_Budget % 2 == 0; }

    size_t m_Budget = 1000;
};

class FuzzHandler : public MessageReader::IMessageHandler
{
public:
    void OnHandshakeMessage(const char* name, uint16_t protocolVersion, uint16_t messagingVersion) override
    {
        g_Sink = g_Sink + static_cast<uint8_t>(name[0]) + protocolVersion + messagingVersion;
    }
    void OnApplicationMessage(MessageView message) override
    {
        if (message.Size() == 0)
            __builtin_trap(); // the reader never delivers an empty message
        DecodeAll(message);
    }
    IFileWriter* OnFileMessageBegin(const FileMessageDescription& file, MessageView data) override
    {
        Touch(file.name);
        DecodeAll(data);
        m_Writer.m_Budget = static_cast<size_t>(file.fileSize % 3000);
        return (++m_Files % 3) == 0 ? nullptr : &m_Writer;
    }
    void OnFileMessageCompleted(IFileWriter* writer) override { g_Sink = g_Sink + (writer != nullptr); }
    bool IsReadingSuspended() override { return false; }

private:
    BudgetWriter m_Writer;
    int m_Files = 0;
};

void FeedInPieces(const uint8_t* data, size_t size, bool whole)
{
    TcpMessagingLimits limits;
    limits.maxBodySize = 1 << 16;
    limits.maxFileSize = 1 << 20;
    MessageReader reader(limits);
    FuzzHandler handler;
    std::vector<uint8_t> pending;
    uint32_t state = static_cast<uint32_t>(size) * 2654435761u + 7;
    size_t at = 0;
    while (at < size && !reader.HasFailed())
    {
        state = state * 1664525u + 1013904223u;
        size_t piece = whole ? size : 1 + (state >> 24) % 97;
        size_t end = at + piece < size ? at + piece : size;
        pending.insert(pending.end(), data + at, data + end);
        at = end;
        size_t used = reader.Read(pending.data(), pending.size(), handler);
        if (used > pending.size())
            __builtin_trap();
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedInPieces(data, size, true);
    FeedInPieces(data, size, false);
    // The same bytes as one request of every kind, read where they lie (copied so that the
    // sanitizer sees the exact bounds).
    std::vector<uint8_t> message(data, data + size);
    DecodeAll(MessageView(message.data(), message.size()));
    return 0;
}
