#pragma once
// Which build targets lay blob offset fields out with 64 bits.

#include <cstdint>

// The build target of no player at all: the layout of the running editor, whose offset fields
// carry an extra cached-pointer word.
inline constexpr int32_t kBlobWriteNoTarget = -2;
// "Any player": not a layout; refused by the writer.
inline constexpr int32_t kBlobWriteAnyPlayerData = -1;

// True for the targets whose offset fields take 8 bytes: the editor layout and the two 64-bit
// player targets 19 and 24.
bool BlobWriteTargetUses64BitOffsets(int32_t target);
