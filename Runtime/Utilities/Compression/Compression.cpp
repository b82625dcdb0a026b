#include "Runtime/Utilities/Compression/Compression.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Compression/Lz4Compressor.h"
#include "Runtime/Utilities/Compression/Lz4Decompressor.h"
#include "Runtime/Utilities/Compression/Lz4HcCompressor.h"
#include "Runtime/Utilities/Compression/LzmaCompressor.h"
#include "Runtime/Utilities/Compression/LzmaDecompressor.h"

ICompressor* CreateCompressor(CompressionType type, const MemLabelId& label)
{
    switch (type)
    {
    case kCompressionNone:
        return nullptr;
    case kCompressionLz4:
        return MORVO_NEW_ALIGNED(Lz4Compressor, label, 8)();
    case kCompressionLz4HC:
        return MORVO_NEW_ALIGNED(Lz4HcCompressor, label, 8)();
    case kCompressionLzma:
        return MORVO_NEW_ALIGNED(LzmaCompressor, label, 8)();
    }
    ErrorStringMsg("Compressing this format (%d) is not supported on this platform.", static_cast<int>(type));
    return nullptr;
}

IDecompressor* CreateDecompressor(CompressionType type, const MemLabelId& label)
{
    switch (type)
    {
    case kCompressionNone:
        return nullptr;
    case kCompressionLz4:
    case kCompressionLz4HC:
        return MORVO_NEW_ALIGNED(Lz4Decompressor, label, 8)();
    case kCompressionLzma:
        return MORVO_NEW_ALIGNED(LzmaDecompressor, label, 8)();
    }
    ErrorStringMsg("Decompressing this format (%d) is not supported on this platform.", static_cast<int>(type));
    return nullptr;
}
