#pragma once
// Writes one received file under a temporary name of its own and publishes it under its final
// name only once the content is complete, so that no reader ever sees a partial file.

#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/FileInterfaces.h"
#include "Runtime/Core/Containers/String.h"

class FileWriter : public IFileWriter
{
public:
    static constexpr const char* kTemporarySuffix = "_tmp_unfinished";

    explicit FileWriter(const core::string& path);
    // An unfinished temporary file is deleted: nothing can complete it any more.
    ~FileWriter() override;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Creates the temporary file: the final path followed by the temporary suffix, or, when
    // that name is taken, by a part unique to this writer and the suffix, so that two uploads
    // of one file never share it.
    bool CreateFile();

    bool Write(MessageView data) override;
    void Rewind() override;
    core::string GetFileName() override;
    bool WriteCompleted() override;

    const core::string& GetTemporaryPath() const { return m_TemporaryPath; }

private:
    void DiscardTemporaryFile();

    core::string m_Path;
    core::string m_TemporaryPath;
    int m_File = -1;
    bool m_FileCreated = false;
};
