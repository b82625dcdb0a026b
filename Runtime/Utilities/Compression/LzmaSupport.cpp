#include "Runtime/Utilities/Compression/LzmaSupport.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
const char kSourceUnit[] = "Runtime/Utilities/Compression/LzmaCompressor";
const int kLevelProperties[] = {0, 2, 3, 5, 7, 9};

void* LzmaAlloc(void* /*opaque*/, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return AllocateWithLabel(count * size, 16, kMemFile, kAllocateOptionReturnNullIfOutOfMemory, kSourceUnit, 13);
}

void LzmaFree(void* /*opaque*/, void* ptr)
{
    if (ptr != nullptr)
        DeallocateWithLabel(ptr, kMemFile, kSourceUnit, 14);
}

const lzma_allocator kAllocator = {&LzmaAlloc, &LzmaFree, nullptr};
} // namespace

namespace lzma_front_end
{
const lzma_allocator* GetAllocator()
{
    return &kAllocator;
}

int GetLevelProperty(CompressionLevel level)
{
    if (level < kCompressionLevelNone || level > kCompressionLevelMaximum)
        return kLevelProperties[kCompressionLevelNormal];
    return kLevelProperties[level];
}

uint32_t GetDictionarySize(int levelProperty, uint64_t reduceSize)
{
    uint32_t dictionary =
        levelProperty <= 5 ? (1u << (levelProperty * 2 + 14)) : (levelProperty <= 7 ? (1u << 25) : (1u << 26));
    if (dictionary > reduceSize)
    {
        for (int i = 11; i <= 30; ++i)
        {
            if (reduceSize <= (2ull << i))
                return 2u << i;
            if (reduceSize <= (3ull << i))
                return 3u << i;
        }
    }
    return dictionary;
}

void SetEncoderOptions(lzma_options_lzma& options, int levelProperty, uint32_t dictionarySize)
{
    lzma_lzma_preset(&options, static_cast<uint32_t>(levelProperty));
    const bool normal = levelProperty >= 5;
    const uint32_t fastBytes = levelProperty < 7 ? 32 : 64;
    options.dict_size = dictionarySize;
    options.preset_dict = nullptr;
    options.preset_dict_size = 0;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.mode = normal ? LZMA_MODE_NORMAL : LZMA_MODE_FAST;
    options.nice_len = fastBytes;
    options.mf = normal ? LZMA_MF_BT4 : LZMA_MF_HC4;
    options.depth = (16 + (fastBytes >> 1)) >> (normal ? 0 : 1);
}

void WriteProperties(const lzma_options_lzma& options, uint8_t header[kLzmaPropertiesSize])
{
    uint32_t dictionary = options.dict_size;
    if (dictionary >= (1u << 22))
    {
        const uint32_t mask = (1u << 20) - 1;
        if (dictionary < 0xFFFFFFFFu - mask)
            dictionary = (dictionary + mask) & ~mask;
    }
    else
    {
        for (int i = 11; i <= 30; ++i)
        {
            if (dictionary <= (2u << i))
            {
                dictionary = 2u << i;
                break;
            }
            if (dictionary <= (3u << i))
            {
                dictionary = 3u << i;
                break;
            }
        }
    }
    header[0] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    for (int i = 0; i < 4; ++i)
        header[1 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
}

bool ReadProperties(const uint8_t header[kLzmaPropertiesSize], lzma_options_lzma& options)
{
    uint32_t d = header[0];
    if (d >= 9 * 5 * 5)
        return false;
    std::memset(&options, 0, sizeof(options));
    options.lc = d % 9;
    d /= 9;
    options.lp = d % 5;
    options.pb = d / 5;
    if (options.lc + options.lp > LZMA_LCLP_MAX)
        return false;
    options.dict_size = static_cast<uint32_t>(header[1]) | (static_cast<uint32_t>(header[2]) << 8) |
                        (static_cast<uint32_t>(header[3]) << 16) | (static_cast<uint32_t>(header[4]) << 24);
    if (options.dict_size < LZMA_DICT_SIZE_MIN)
        options.dict_size = LZMA_DICT_SIZE_MIN;
    return true;
}
} // namespace lzma_front_end
