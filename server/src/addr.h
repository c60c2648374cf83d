/*
 * Addresses and pages as the loader computes with them. With the MMU off a
 * pointer is a physical address, 32 bits wide on the board (and in the host
 * tests' data model); the image and handoff records carry 64-bit address
 * fields of which the loader uses the low 32 bits.
 */
#pragma once

#include <stdint.h>

constexpr unsigned Page_shift = 12;
constexpr unsigned long Page_size = 1ul << Page_shift;

/// `v` rounded up to a page boundary; a value above the last page start wraps to 0.
/// Out of line: the 64-bit rounding takes more code at each caller than a call.
template <typename T>
__attribute__((noinline)) constexpr T page_round_up(T v)
{
  return (v + T(Page_size - 1)) & ~T(Page_size - 1);
}

/// The address a pointer stands for.
inline unsigned long addr(const void *p)
{
  return reinterpret_cast<unsigned long>(p);
}

/// The string at a record's 64-bit address field.
inline const char *str_at(uint64_t a)
{
  return reinterpret_cast<const char *>(static_cast<unsigned long>(a));
}
