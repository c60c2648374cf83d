/*
 * The registers that switch address translation on: one inline wrapper per
 * instruction, for both regimes and both table formats, and the auxiliary
 * control registers whose SMP bit the caches need on the multi-core CPUs.
 * Board code only. The ARMv6 build assembles the ARMv7 forms too (in HYP
 * mode it may run on a later core); on the ARM1176 itself only the
 * short-descriptor ones run.
 */
#pragma once

#include <stdint.h>

#include "arch/arm/mem.h"

#if __ARM_ARCH < 7
#define Q7_V7_INSN(insn) ".arch armv7-a\n\t.arch_extension virt\n\t" insn "\n\t.cpu arm1176jzf-s"
#else
#define Q7_V7_INSN(insn) ".arch_extension virt\n\t" insn
#endif

namespace Arm {

enum : uint32_t
{
  Actlr_smp = 1u << 6,      ///< Cortex-A7 (and A15/A17): takes part in coherency
  Cpuectlr_smpen = 1u << 6, ///< Cortex-A53/A72: the same, in CPUECTLR
};

/* Supervisor (PL1) regime. */
Q7_CP15_WRITE(write_ttbr0_short, 0, c2, c0, 0)
Q7_CP15_WRITE(write_ttbcr, 0, c2, c0, 2)
Q7_CP15_WRITE(write_dacr, 0, c3, c0, 0)
Q7_CP15_WRITE(write_mair0, 0, c10, c2, 0)
Q7_CP15_WRITE(write_mair1, 0, c10, c2, 1)
Q7_CP15_READ(read_actlr, 0, c1, c0, 1)
Q7_CP15_WRITE(write_actlr, 0, c1, c0, 1)

inline void write_ttbr0_long(uint64_t v)
{
  asm volatile(Q7_V7_INSN("mcrr p15, 0, %Q0, %R0, c2") : : "r"(v) : "memory");
}

/* HYP regime. */
inline void write_htcr(uint32_t v)
{
  asm volatile(Q7_V7_INSN("mcr p15, 4, %0, c2, c0, 2") : : "r"(v) : "memory");
}
inline void write_hmair0(uint32_t v)
{
  asm volatile(Q7_V7_INSN("mcr p15, 4, %0, c10, c2, 0") : : "r"(v) : "memory");
}
inline void write_hmair1(uint32_t v)
{
  asm volatile(Q7_V7_INSN("mcr p15, 4, %0, c10, c2, 1") : : "r"(v) : "memory");
}
inline void write_httbr(uint64_t v)
{
  asm volatile(Q7_V7_INSN("mcrr p15, 4, %Q0, %R0, c2") : : "r"(v) : "memory");
}

/* Cortex-A53/A72: CPU extended control, a 64-bit register. */
inline uint64_t read_cpuectlr()
{
  uint64_t v;
  asm volatile(Q7_V7_INSN("mrrc p15, 1, %Q0, %R0, c15") : "=r"(v));
  return v;
}
inline void write_cpuectlr(uint64_t v)
{
  asm volatile(Q7_V7_INSN("mcrr p15, 1, %Q0, %R0, c15") : : "r"(v) : "memory");
}

}

#undef Q7_V7_INSN
