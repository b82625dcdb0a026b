#pragma once
// The sources and sinks of file transfers: a reader feeds the content of a file being sent, a
// writer receives the content of a file being received.

#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"
#include "Runtime/Core/Containers/String.h"

class IReader
{
public:
    // Up to maxBytes of the next content; valid until the next call. Shorter than asked at the
    // end of the content, empty on a read error.
    virtual MessageView Read(size_t maxBytes) = 0;
    virtual uint64_t GetSize() = 0;
    virtual void Rewind() = 0;
    // True once a read came back short or failed.
    virtual bool IsEOF() = 0;
    virtual ~IReader() = default;
};

class IFileReader : public IReader
{
public:
    // The last component of the file's path.
    virtual core::string GetFileName() = 0;
    // The open file's descriptor when its content can be handed to a socket directly (without
    // passing through Read), else -1.
    virtual int GetNativeFileHandle() { return -1; }
};

class IWriter
{
public:
    virtual ~IWriter() = default;
    // Appends all bytes; false when they could not all be written.
    virtual bool Write(MessageView data) = 0;
    virtual void Rewind() = 0;
};

class IFileWriter : public IWriter
{
public:
    virtual core::string GetFileName() = 0;
    // The content is complete: makes the file visible under its final name. False when that
    // failed, in which case nothing is left behind.
    virtual bool WriteCompleted() = 0;
};
