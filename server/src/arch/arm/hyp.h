/*
 * HYP-mode registers (CP15 with opc1 = 4), the exception registers and the
 * vector bases. The ARMv6 build assembles the ARMv7 forms too: it may run
 * on a later core that entered it in HYP mode; on the ARM1176 itself none of
 * the HYP accessors runs.
 */
#pragma once

#include <stdint.h>

#include "arch/arm/mem.h"

#if __ARM_ARCH < 7
#define Q7_HYP_INSN(insn) ".arch armv7-a\n\t.arch_extension virt\n\t" insn "\n\t.cpu arm1176jzf-s"
#else
#define Q7_HYP_INSN(insn) ".arch_extension virt\n\t" insn
#endif

#define Q7_HYP_READ(name, crn, crm, op2)                                              \
  inline uint32_t name()                                                              \
  {                                                                                   \
    uint32_t v;                                                                       \
    asm volatile(Q7_HYP_INSN("mrc p15, 4, %0, " #crn ", " #crm ", " #op2) : "=r"(v)); \
    return v;                                                                         \
  }
#define Q7_HYP_WRITE(name, crn, crm, op2)                                                         \
  inline void name(uint32_t v)                                                                    \
  {                                                                                               \
    asm volatile(Q7_HYP_INSN("mcr p15, 4, %0, " #crn ", " #crm ", " #op2) : : "r"(v) : "memory"); \
  }

namespace Arm {

enum : uint32_t
{
  Sctlr_align = 1u << 1, ///< A: alignment fault checking (SCTLR and HSCTLR)
  Sctlr_high_vectors = 1u << 13,
  Sctlr_thumb_exceptions = 1u << 30, ///< TE (SCTLR and HSCTLR)

  Cnthctl_pl1_access = 0x3, ///< PL1PCTEN, PL1PCEN: physical counter and timer
};

Q7_CP15_READ(read_vbar, 0, c12, c0, 0)
Q7_CP15_WRITE(write_vbar, 0, c12, c0, 0)
Q7_CP15_READ(read_dfsr, 0, c5, c0, 0)
Q7_CP15_READ(read_ifsr, 0, c5, c0, 1)
Q7_CP15_READ(read_dfar, 0, c6, c0, 0)
Q7_CP15_READ(read_ifar, 0, c6, c0, 2)

Q7_HYP_READ(read_hsctlr, c1, c0, 0)
Q7_HYP_WRITE(write_hsctlr, c1, c0, 0)
Q7_HYP_WRITE(write_hcr, c1, c1, 0)
Q7_HYP_READ(read_hdcr, c1, c1, 1)
Q7_HYP_WRITE(write_hdcr, c1, c1, 1)
Q7_HYP_WRITE(write_hcptr, c1, c1, 2)
Q7_HYP_WRITE(write_hstr, c1, c1, 3)
Q7_HYP_READ(read_hsr, c5, c2, 0)
Q7_HYP_READ(read_hdfar, c6, c0, 0)
Q7_HYP_READ(read_hifar, c6, c0, 2)
Q7_HYP_READ(read_hvbar, c12, c0, 0)
Q7_HYP_WRITE(write_hvbar, c12, c0, 0)
Q7_HYP_WRITE(write_cnthctl, c14, c1, 0)
/* The virtual timer's control register, a PL1 register of the generic timer. */
Q7_CP15_WRITE(write_cntv_ctl, 0, c14, c3, 1)

inline void write_cntvoff(uint64_t v)
{
  asm volatile(Q7_HYP_INSN("mcrr p15, 4, %Q0, %R0, c14") : : "r"(v) : "memory");
}

/*
 * The system control register of the translation regime the CPU runs in:
 * HSCTLR in HYP mode, SCTLR otherwise. Its M, C, A and I bits govern the
 * running code; the other register's govern nothing until the mode changes.
 * Clears, then sets the given bits, and synchronises (ARCH-arm/platform.cc).
 */
void update_own_sctlr(uint32_t clear, uint32_t set);

/*
 * Instruction fetches through the cache with the MMU off: they are
 * cacheable when the running regime's I bit is set. Nothing stale may be
 * fetched, so the cache and the branch predictor are emptied first.
 */
inline void icache_on()
{
  make_new_code_visible();
  update_own_sctlr(0, Sctlr_icache);
}

}

#undef Q7_HYP_READ
#undef Q7_HYP_WRITE
