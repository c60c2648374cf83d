/*
 * The 64-byte burst loops of the bulk paths: VFP transfers on the board, a
 * plain C++ loop with the same contract in the host build, where the burst
 * code around them is unit-tested.
 */
#pragma once

#include <stdint.h>

/* The bulk paths move untyped memory: the compiler may assume nothing about
   what the 8-byte units alias. */
typedef uint64_t __attribute__((may_alias, aligned(8))) Burst_word;

#if defined(__arm__)
#include "arch/arm/burst.h"
#else

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace Burst {

enum : unsigned
{
  Size = 64
};

inline void copy_up(char *&d, const char *&s, size_t bursts)
{
  for (; bursts; --bursts, d += Size, s += Size)
    {
      char b[Size];
      memcpy(b, s, Size);
      memcpy(d, b, Size);
    }
}

inline void copy_down(char *&d, const char *&s, size_t bursts)
{
  for (; bursts; --bursts)
    {
      d -= Size;
      s -= Size;
      char b[Size];
      memcpy(b, s, Size);
      memcpy(d, b, Size);
    }
}

inline void fill_up(char *&d, uint32_t pattern, size_t bursts)
{
  for (; bursts; --bursts)
    for (unsigned i = 0; i < Size; i += sizeof(pattern), d += sizeof(pattern))
      memcpy(d, &pattern, sizeof(pattern));
}

}

#endif
