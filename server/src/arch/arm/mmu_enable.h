/*
 * The sequence that turns translation and the data cache on, written once
 * over a CPU's primitives: the board's instructions (ARCH-arm/mmu_cpu.cc)
 * or the fake CPU of the host tests, which records their order.
 *
 * A Cpu provides:
 *   bool in_hyp();
 *   void dcache_invalidate_all();          // every level, by set/way (cache.h)
 *   void tlb_invalidate_all();             // the running regime's, DSB, ISB
 *   void icache_branch_predictor_invalidate_all();
 *   void write_hmair0(uint32_t), write_hmair1(uint32_t), write_htcr(uint32_t),
 *        write_httbr(uint64_t);            // HYP regime
 *   void write_mair0(uint32_t), write_mair1(uint32_t), write_ttbcr(uint32_t),
 *        write_ttbr0_long(uint64_t), write_dacr(uint32_t),
 *        write_ttbr0_short(uint32_t);      // PL1 regime
 *   void dsb(), isb();
 *   void update_own_sctlr(uint32_t clear, uint32_t set);  // then ISB
 */
#pragma once

#include <stdint.h>

#include "arch/arm/control_bits.h"
#include "arch/arm/mmu.h"

namespace Mmu {

enum : uint32_t
{
  Sctlr_m = ARM_SCTLR_M,
  Sctlr_c = ARM_SCTLR_C,
  Sctlr_i = ARM_SCTLR_I,
  Sctlr_wxn = 3u << 19, ///< WXN, UWXN: writable memory execute-never, the loader's too
  Hsctlr_wxn = 1u << 19,
  Sctlr_xp = 1u << 23,  ///< ARMv6: the ARMv6 table format (RAO on ARMv7)
  Sctlr_tre = 1u << 28, ///< TEX remap
  Sctlr_afe = 1u << 29, ///< access flag enable
};

/*
 * Before: the MMU and the data cache off, the tables at `root` written and
 * in memory. Nothing in the data caches is the loader's yet (after reset
 * they may hold anything: invalidated, not cleaned; `emptied`: the clean
 * hand-over before the drop from HYP left nothing in them, so the walk is
 * spared), no TLB entry either; the registers take effect before the MMU
 * does, and the MMU, the data and the instruction cache go on in one write.
 */
template <typename Cpu>
void enable_translation(Cpu &cpu, Format f, uint32_t root, bool emptied = false)
{
  if (!emptied)
    cpu.dcache_invalidate_all();
  uint32_t clear, set = Sctlr_m | Sctlr_c | Sctlr_i;
  if (cpu.in_hyp())
    {
      cpu.write_hmair0(Mair0);
      cpu.write_hmair1(0);
      cpu.write_htcr(Htcr);
      cpu.write_httbr(root);
      clear = Hsctlr_wxn;
    }
  else if (f == Format::Long || !Has_short_format)
    {
      cpu.write_mair0(Mair0);
      cpu.write_mair1(0);
      cpu.write_ttbcr(Ttbcr_long);
      cpu.write_ttbr0_long(root);
      clear = Sctlr_wxn;
    }
  else
    {
      cpu.write_dacr(Dacr_client0);
      cpu.write_ttbcr(Ttbcr_short);
      cpu.write_ttbr0_short(root);
      clear = Sctlr_wxn | Sctlr_tre | Sctlr_afe;
      set |= Sctlr_xp;
    }
  cpu.dsb();
  cpu.isb();
  cpu.tlb_invalidate_all();
  cpu.update_own_sctlr(clear, set);
  cpu.icache_branch_predictor_invalidate_all();
}

}
