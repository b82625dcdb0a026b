#pragma once
// What the LZMA compressor and decompressor share: the allocator pair through which every
// allocation of the LZMA library goes (label kMemFile), the level table and the encoder
// settings that make a level mean the same as in the LZMA reference encoder, and the 5-byte
// properties header.

#include <cstddef>
#include <cstdint>
#include <lzma.h>

#include "Runtime/Utilities/Compression/Compression.h"

namespace lzma_front_end
{
// Allocations of label kMemFile, alignment 16; a request that cannot be met returns null (the
// library then fails with a memory error instead of the program stopping).
const lzma_allocator* GetAllocator();

// The level property of each compression level: 0, 2, 3, 5, 7, 9.
int GetLevelProperty(CompressionLevel level);

// The reference encoder's dictionary for a level, reduced to the smallest 2^n or 3 * 2^n
// (at least 4096) that holds reduceSize bytes when that is smaller.
uint32_t GetDictionarySize(int levelProperty, uint64_t reduceSize);

// Encoder settings of the reference encoder for a level property: lc 3, lp 0, pb 2; fast mode
// with a hash-chain match finder below level 5, normal mode with a binary tree from 5 on; 32
// fast bytes below level 7, 64 from 7 on; the match finder cycles derived from those.
void SetEncoderOptions(lzma_options_lzma& options, int levelProperty, uint32_t dictionarySize);

// The properties header as the reference encoder writes it (the dictionary size rounded up to
// 2^n or 3 * 2^n below 4 MiB, to a multiple of 1 MiB from there).
void WriteProperties(const lzma_options_lzma& options, uint8_t header[kLzmaPropertiesSize]);
// Reads a header into decoder settings; false when the header is malformed.
bool ReadProperties(const uint8_t header[kLzmaPropertiesSize], lzma_options_lzma& options);
} // namespace lzma_front_end
