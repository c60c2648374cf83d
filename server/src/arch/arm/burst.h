/*
 * Bulk loops in 64-byte bursts through the VFP registers d0-d7: one vldm and
 * one vstm move eight doublewords, the widest transfer the loader uses. The
 * loops run eight bursts per round, then single bursts, so the branch costs
 * two instructions per 512 bytes.
 *
 * Every burst loads all of its 64 bytes before it stores any: a copy that
 * walks away from an overlapping destination (ascending when the destination
 * lies below the source, descending when above) never reads a byte it has
 * already overwritten.
 *
 * Needs the FPU enabled: the entry code does that before __main.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Burst {

enum : unsigned
{
  Size = 64
}; ///< bytes per burst

#define BURST_LOOP(body)              \
  "subs   %[n], %[n], #8\n\t"         \
  "blo    2f\n"                       \
  "1:\n\t"                            \
  ".rept  8\n\t" body "\n\t.endr\n\t" \
  "subs   %[n], %[n], #8\n\t"         \
  "bhs    1b\n"                       \
  "2:\n\t"                            \
  "adds   %[n], %[n], #8\n\t"         \
  "beq    4f\n"                       \
  "3:\n\t" body "\n\t"                \
  "subs   %[n], %[n], #1\n\t"         \
  "bne    3b\n"                       \
  "4:"

#define BURST_CLOBBERS "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "cc", "memory"

/// `bursts` bursts from `s` up to `d`; both pointers end behind them.
inline void copy_up(char *&d, const char *&s, size_t bursts)
{
  asm volatile(BURST_LOOP("vldmia %[s]!, {d0-d7}\n\tvstmia %[d]!, {d0-d7}")
               : [d] "+r"(d), [s] "+r"(s), [n] "+r"(bursts)
               :
               : BURST_CLOBBERS);
}

/// `bursts` bursts that end at `d` and `s`, from the top down; both
/// pointers end at the lowest byte copied.
inline void copy_down(char *&d, const char *&s, size_t bursts)
{
  asm volatile(BURST_LOOP("vldmdb %[s]!, {d0-d7}\n\tvstmdb %[d]!, {d0-d7}")
               : [d] "+r"(d), [s] "+r"(s), [n] "+r"(bursts)
               :
               : BURST_CLOBBERS);
}

/// `bursts` bursts of the word `pattern` from `d` up; `d` ends behind them.
inline void fill_up(char *&d, uint32_t pattern, size_t bursts)
{
  asm volatile("vmov     d0, %[w], %[w]\n\t"
               "vmov.f64 d1, d0\n\tvmov.f64 d2, d0\n\tvmov.f64 d3, d0\n\t"
               "vmov.f64 d4, d0\n\tvmov.f64 d5, d0\n\tvmov.f64 d6, d0\n\t"
               "vmov.f64 d7, d0\n\t" BURST_LOOP("vstmia %[d]!, {d0-d7}")
               : [d] "+r"(d), [n] "+r"(bursts)
               : [w] "r"(pattern)
               : BURST_CLOBBERS);
}

#undef BURST_CLOBBERS
#undef BURST_LOOP

}
