#pragma once
// Two-level segregated fit pool: constant-time allocation and release of blocks inside memory
// regions ("pools") that the caller hands over. It never asks the system for memory and takes
// no lock; one control record with its pools is used by one thread at a time.

#include <cstddef>

struct tlsf_control;
typedef void* tlsf_pool;

// Called once per block of a pool in address order: user pointer, usable size, whether the
// block is in use, the caller's data.
typedef void (*tlsf_visitor)(void* ptr, size_t size, int used, void* user);

// Bytes the control record needs; the caller provides them, aligned to 8.
size_t tlsf_control_size();

// Builds an empty control record in the given memory; null (with a printed message) when the
// memory is not aligned to 8 bytes.
tlsf_control* tlsf_create(void* mem);

// Hands a region of memory to the pool. Returns the region as the pool's handle, or null with
// a printed message when it is misaligned or its size is out of range.
tlsf_pool tlsf_add_pool(tlsf_control* control, void* mem, size_t bytes);

// Takes an empty pool's single free block out of the free lists so that its memory can be given
// back. A pool that still holds a used block is left as it is.
void tlsf_detach_pool(tlsf_control* control, tlsf_pool pool);

// Allocates size bytes aligned to align (a power of two); null when no block is large enough.
void* tlsf_allocate_aligned(tlsf_control* control, size_t align, size_t size);

// Returns a block to its pool; null is ignored.
void tlsf_release(tlsf_control* control, void* ptr);

// Grows or shrinks a block without moving it. Returns ptr itself on success; null leaves the
// block unchanged (the caller then moves it). A null ptr allocates; size 0 releases.
void* tlsf_resize_in_place(tlsf_control* control, void* ptr, size_t align, size_t size);

// Usable size of a block (0 for null). Inline because the heap asks it on every allocation and
// free: the size word lies just in front of the user area, its two low bits are flags.
inline size_t tlsf_block_usable_size(const void* ptr)
{
    return ptr ? *reinterpret_cast<const size_t*>(static_cast<const char*>(ptr) - sizeof(size_t)) & ~size_t(3) : 0;
}

// Calls the visitor for every block of the pool; a null visitor prints each block.
void tlsf_visit_pool(tlsf_pool pool, tlsf_visitor visitor, void* user);

// 0 when the physical chain of the pool is consistent, else minus the number of
// inconsistencies found. Given the pool's size in bytes (as passed to tlsf_add_pool), the walk
// also stops at, and counts, a block that would reach outside the pool.
int tlsf_verify_pool(tlsf_pool pool, size_t bytes = 0);
