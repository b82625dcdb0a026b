#pragma once
// The C heap with a caller-chosen alignment, including reallocation that keeps it: the
// lowest layer under the engine's allocators.

#include <cstddef>

// alignment: a power of two (values below the pointer size are raised to it). Null when
// out of memory or the alignment is not a power of two.
void* AlignedHeapAllocate(size_t size, size_t alignment);
// Resizes a block of AlignedHeapAllocate keeping its contents and the alignment. Null ptr
// allocates; size 0 frees and returns null. On failure the old block stays valid.
void* AlignedHeapReallocate(void* ptr, size_t size, size_t alignment);
void AlignedHeapFree(void* ptr);
// Usable size of a block (at least what was asked for).
size_t AlignedHeapBlockSize(const void* ptr);
