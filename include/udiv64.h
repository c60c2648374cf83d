/*
 * Unsigned 64-bit by 32-bit division in 32-bit steps, for the loader's few
 * such divisions (UART rates, decimal digits of 64-bit values). Without it
 * each pulls in the run-time library's general 64-bit divider, 300 bytes of
 * code for divisions that run a handful of times per boot.
 */
#pragma once

#include <stdint.h>

struct Udiv64
{
  uint64_t quot;
  uint32_t rem;
};

/// `n` / `d` and `n` % `d`; `d` must not be 0.
inline __attribute__((noinline)) Udiv64 udiv64(uint64_t n, uint32_t d)
{
  uint32_t hi = static_cast<uint32_t>(n >> 32);
  uint32_t lo = static_cast<uint32_t>(n);
  if (!hi)
    return { lo / d, lo % d };
  uint32_t q_hi = hi / d;
  uint32_t r = hi % d;
  uint32_t q_lo = 0;
  /* Long division of r:lo, bit by bit. r < d throughout, so the quotient's
     low half fits 32 bits; a remainder that carries out of bit 31 is above
     d, and its difference from d is right modulo 2^32. */
  for (int bit = 31; bit >= 0; --bit)
    {
      bool carry = r >> 31;
      r = (r << 1) | ((lo >> bit) & 1);
      q_lo <<= 1;
      if (carry || r >= d)
        {
          r -= d;
          q_lo |= 1;
        }
    }
  return { (uint64_t{ q_hi } << 32) | q_lo, r };
}
