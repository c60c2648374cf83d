/*
 * The privileged instructions of the loader, one inline wrapper each: CP15
 * identification and control registers, CPSR, cache maintenance by line and
 * barriers. Board code only; the host build never includes this.
 */
#pragma once

#include <stdint.h>

#include "arch/arm/control_bits.h"

namespace Arm {

enum : uint32_t
{
  Sctlr_mmu = ARM_SCTLR_M,
  Sctlr_dcache = ARM_SCTLR_C,
  Sctlr_icache = ARM_SCTLR_I,
};

#define Q7_CP15_READ(name, op1, crn, crm, op2)                                  \
  inline uint32_t name()                                                        \
  {                                                                             \
    uint32_t v;                                                                 \
    asm volatile("mrc p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : "=r"(v)); \
    return v;                                                                   \
  }
#define Q7_CP15_WRITE(name, op1, crn, crm, op2)                                             \
  inline void name(uint32_t v)                                                              \
  {                                                                                         \
    asm volatile("mcr p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : : "r"(v) : "memory"); \
  }

Q7_CP15_READ(read_midr, 0, c0, c0, 0)
Q7_CP15_READ(read_ctr, 0, c0, c0, 1)
Q7_CP15_READ(read_sctlr, 0, c1, c0, 0)
Q7_CP15_WRITE(write_sctlr, 0, c1, c0, 0)
Q7_CP15_READ(read_cpacr, 0, c1, c0, 2)
Q7_CP15_WRITE(write_cpacr, 0, c1, c0, 2)

/* Cache maintenance by address and whole-cache, the same CP15 c7 operations
   on ARMv6 and ARMv7. */
Q7_CP15_WRITE(icache_invalidate_all_op, 0, c7, c5, 0)
Q7_CP15_WRITE(dcache_clean_line, 0, c7, c10, 1)                 ///< DCCMVAC
Q7_CP15_WRITE(dcache_invalidate_line, 0, c7, c6, 1)             ///< DCIMVAC
Q7_CP15_WRITE(branch_predictor_invalidate_all_op, 0, c7, c5, 6) ///< BPIALL; ARMv6: flush the BTAC

inline void icache_invalidate_all()
{
  icache_invalidate_all_op(0);
}
inline void branch_predictor_invalidate_all()
{
  branch_predictor_invalidate_all_op(0);
}

inline uint32_t read_cpsr()
{
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

}

#if __ARM_ARCH >= 7
#include "mem_v7.h"
#else
namespace Arm {
/* ARMv6 has no barrier instructions; CP15 c7 performs them. */
Q7_CP15_WRITE(dsb_op, 0, c7, c10, 4)
Q7_CP15_WRITE(isb_op, 0, c7, c5, 4)
inline void dsb()
{
  dsb_op(0);
}
inline void isb()
{
  isb_op(0);
}
}
#endif

namespace Arm {
/* Write back the data-cache line holding `addr` and drop stale code. */
inline void clean_dcache_line_sync(uintptr_t addr)
{
  dsb();
  dcache_clean_line(addr);
  icache_invalidate_all();
  dsb();
}

/*
 * After code was written as data (ELF segments, the kernel): with the MMU off
 * data accesses bypass the data cache, but instruction fetches and branch
 * prediction may still hold what lay there before.
 */
inline void make_new_code_visible()
{
  dsb();
  icache_invalidate_all();
  branch_predictor_invalidate_all();
  dsb();
  isb();
}

/* Drop the data-cache line holding `addr` so the next read sees memory. */
inline void invalidate_dcache_line_sync(uintptr_t addr)
{
  dsb();
  dcache_invalidate_line(addr);
  icache_invalidate_all();
  dsb();
}
}
