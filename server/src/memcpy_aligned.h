/* The bulk copy of the ELF loader. */
#pragma once

#include <stddef.h>

/*
 * Copy `size` bytes. Both addresses must be multiples of 8: the copy moves
 * 64-byte blocks as eight 64-bit loads followed by eight 64-bit stores, then
 * the remaining 8-byte units, then the last bytes one by one. The copy runs
 * ascending and loads every unit before it stores it, so it may also move a
 * range down over itself (destination below an overlapping source).
 */
void memcpy_aligned(void *dst_aligned, const void *src_aligned, size_t size);
