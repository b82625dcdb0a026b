#pragma once
// Reads one file from disk for sending, a chunk at a time into its own buffer.

#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileInterfaces.h"
#include "Runtime/Core/Containers/String.h"

class FileReader : public IFileReader
{
public:
    static constexpr size_t kBufferSize = 131072;

    explicit FileReader(const core::string& path);
    ~FileReader() override;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the path for reading; false when it is missing, not a regular file or unreadable.
    bool Open();

    MessageView Read(size_t maxBytes) override;
    uint64_t GetSize() override;
    void Rewind() override;
    bool IsEOF() override { return m_EOF; }
    core::string GetFileName() override;
    int GetNativeFileHandle() override { return m_FileOpen ? m_File : -1; }

private:
    core::string m_Path;
    int m_File = -1;
    bool m_FileOpen = false;
    bool m_EOF = false;
    uint64_t m_Size = 0;
    uint64_t m_Position = 0;
    uint8_t* m_Buffer = nullptr;
};
