#pragma once
// The standard CRC-32 of ISO-HDLC / IEEE 802.3 (the zlib and PNG checksum): reflected
// polynomial 0xEDB88320, register started at 0xFFFFFFFF, result complemented. Property names
// are identified by the CRC-32 of their text; data checksums use crc32_update.

#include <cstddef>
#include <cstdint>

// The CRC-32 of the bytes of a zero-terminated text, without the terminator.
uint32_t ComputeCRC32(const char* text);

// Feeds the bytes of [begin, end) into the register; an empty or reversed range changes
// nothing.
void UpdateCRC32(uint32_t& crc, const void* begin, const void* end);
// The same over 16-bit code units, feeding only the low byte of each: for text whose units are
// all below 128 this is the CRC-32 of its UTF-8 form.
void UpdateCRC32LowBytes(uint32_t& crc, const uint16_t* begin, const uint16_t* end);
// The same over the units of a core::wstring or a u"" literal.
inline void UpdateCRC32LowBytes(uint32_t& crc, const char16_t* begin, const char16_t* end)
{
    UpdateCRC32LowBytes(crc, reinterpret_cast<const uint16_t*>(begin), reinterpret_cast<const uint16_t*>(end));
}

// The start-up step of the table behind ComputeCRC32 and UpdateCRC32. The table is built when
// the program is compiled, so checksums made by static initialisers before start-up are right
// too; the step only confirms it.
void InitializeCRC32Table();
bool IsCRC32TableInitialized();
// Entry i of that table: the register after feeding byte i into a zero register.
uint32_t GetCRC32TableEntry(uint8_t i);

// Data checksums in pieces of any size: start at 0xFFFFFFFF, update, finish once.
uint32_t crc32_update(uint32_t crc, const void* data, uint64_t length);
inline uint32_t crc32_finish(uint32_t crc)
{
    return ~crc;
}
