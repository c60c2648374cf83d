/* Identification registers of coprocessor 15 (opc1 0, CRn c0). */
#pragma once

#include <stdint.h>

#include "check.h"

namespace Kchk {

#define KCHK_READ_ID(crm, opc2)                                      \
  ({                                                                 \
    uint32_t v_;                                                     \
    asm volatile("mrc p15, 0, %0, c0, " #crm ", " #opc2 : "=r"(v_)); \
    v_;                                                              \
  })

inline uint32_t read_midr()
{
  return KCHK_READ_ID(c0, 0);
}

/* Cortex-A cores (primary part numbers 0xCxx, 0xDxx) have the
   multiprocessing registers; the ARM1176 has neither MPIDR nor REVIDR. */
inline bool has_mp_ids(uint32_t midr)
{
  uint32_t part = (midr >> 12) & 0xf;
  return part == 0xc || part == 0xd;
}

/* The feature registers exist with the CPUID scheme (architecture 0xF). */
inline bool has_feature_ids(uint32_t midr)
{
  return ((midr >> 16) & 0xf) == 0xf;
}

inline Cpu_ids read_cpu_ids()
{
  Cpu_ids c = {};
  uint32_t *w = c.w;
  w[0] = read_midr();
  w[1] = KCHK_READ_ID(c0, 1);
  w[2] = KCHK_READ_ID(c0, 2);
  w[3] = KCHK_READ_ID(c0, 3);
  if (has_mp_ids(w[0]))
    {
      w[4] = KCHK_READ_ID(c0, 5);
      w[5] = KCHK_READ_ID(c0, 6);
    }
  if (has_feature_ids(w[0]))
    {
      w[6] = KCHK_READ_ID(c1, 0);
      w[7] = KCHK_READ_ID(c1, 1);
      w[8] = KCHK_READ_ID(c1, 2);
      w[9] = KCHK_READ_ID(c1, 3);
      w[10] = KCHK_READ_ID(c1, 4);
      w[11] = KCHK_READ_ID(c1, 5);
      w[12] = KCHK_READ_ID(c1, 6);
      w[13] = KCHK_READ_ID(c1, 7);
      w[14] = KCHK_READ_ID(c2, 0);
      w[15] = KCHK_READ_ID(c2, 1);
      w[16] = KCHK_READ_ID(c2, 2);
      w[17] = KCHK_READ_ID(c2, 3);
      w[18] = KCHK_READ_ID(c2, 4);
      w[19] = KCHK_READ_ID(c2, 5);
    }
  return c;
}

#undef KCHK_READ_ID

}
