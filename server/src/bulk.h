/*
 * The loader's bulk moves and fills: the module packing and the memory
 * preset move hundreds of MiB on a large image, where the C library's
 * byte- and word-wise loops cost several times the 64-byte bursts.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/// Copies `size` bytes; the ranges may overlap (memmove semantics).
void move_bytes(void *dst, const void *src, size_t size);

/// Sets `size` bytes from `dst` to `val` (memset semantics).
void fill_bytes(void *dst, uint8_t val, size_t size);
