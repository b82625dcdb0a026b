#pragma once
// The identity of an asset (kept in its meta file, in references between serialized files and
// in the asset databases): four 32-bit words, all zero meaning no GUID.

#include <cstddef>
#include <cstdint>

#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Core/Containers/String.h"

struct MorvoGUID
{
    // Little-endian words in memory: the 16 bytes are the system GUID record as it lies in
    // memory (Data1, Data2 and Data3, Data4).
    uint32_t data[4] = {0, 0, 0, 0};

    MorvoGUID() = default;
    MorvoGUID(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : data{a, b, c, d} {}

    // A GUID made new: zero, then Init.
    static MorvoGUID CreateNew()
    {
        MorvoGUID guid;
        guid.Init();
        return guid;
    }

    // Fills the GUID with a new random identifier from the system.
    void Init();

    bool IsValid() const { return (data[0] | data[1] | data[2] | data[3]) != 0; }
    bool operator==(const MorvoGUID& other) const
    {
        return data[0] == other.data[0] && data[1] == other.data[1] && data[2] == other.data[2] &&
               data[3] == other.data[3];
    }
    bool operator!=(const MorvoGUID& other) const { return !(*this == other); }
};
static_assert(sizeof(MorvoGUID) == 16);

inline constexpr size_t kGUIDStringLength = 32;

// 32 lower-case hex digits: each word in order, least significant nibble first (character
// 8*i + k is nibble k of word i).
core::string GUIDToString(const MorvoGUID& guid);
// Writes exactly 32 characters, no terminator.
void GUIDToString(const MorvoGUID& guid, char* buffer);
// The exact inverse of GUIDToString, upper-case digits accepted; any text that is not 32 hex
// digits gives the zero GUID.
MorvoGUID StringToGUID(const core::string& text);
MorvoGUID StringToGUID(const char* text, size_t length);

namespace core
{
template<>
struct hash<MorvoGUID>
{
    uint32_t operator()(const MorvoGUID& guid) const
    {
        return guid.data[0] ^ guid.data[1] ^ guid.data[2] ^ guid.data[3];
    }
};
} // namespace core
