/*
 * The ARM layer on the CPU itself: identification registers and the way
 * back from HYP to supervisor mode.
 */
#include "arch/arm/cache.h"
#include "arch/arm/cpu.h"
#include "arch/arm/hyp.h"
#include "arch/arm/mmu_setup.h"
#include "head.h"
#include "platform-arm.h"

namespace {

/*
 * HYP to supervisor mode, continuing in this function. sp and lr are banked
 * per mode, so their HYP values cross the exception return in TPIDRURW and a
 * scratch register. The ARMv6 build assembles these ARMv7 instructions too:
 * it may run on a later core that entered it in HYP mode.
 */
// ARM state: mrs reads the CPSR's execution-state bits as zero, so the SPSR
// built from it returns in ARM state, whatever the rest of the loader uses.
[[gnu::noinline, gnu::target("arm")]] void switch_hyp_to_svc_keeping_sp_lr()
{
  uint32_t saved_lr, tmp;
  asm volatile(
#if __ARM_ARCH < 7
    ".arch armv7-a\n\t"
#endif
    ".arch_extension virt\n\t"
    "mov  %[lr], lr\n\t"
    "mov  %[t], sp\n\t"
    "mcr  p15, 0, %[t], c13, c0, 2\n\t" // TPIDRURW = sp
    "mrs  %[t], cpsr\n\t"
    "bic  %[t], %[t], #0x1f\n\t"
    "orr  %[t], %[t], #0x13\n\t"  // supervisor mode
    "orr  %[t], %[t], #0x100\n\t" // asynchronous aborts masked
    "msr  spsr_cxsf, %[t]\n\t"    // SPSR_hyp: the banked form is for Monitor mode only
    "adr  %[t], 1f\n\t"
    "msr  elr_hyp, %[t]\n\t"
    "eret\n\t"
    "nop\n"
    "1:\n\t"
    "mrc  p15, 0, %[t], c13, c0, 2\n\t"
    "mov  sp, %[t]\n\t"
    "mov  lr, %[lr]\n\t"
#if __ARM_ARCH < 7
    ".cpu arm1176jzf-s\n\t"
#endif
    : [lr] "=&r"(saved_lr), [t] "=&r"(tmp)
    :
    : "memory", "cc");
}

class Arm_cpu_regs final : public Arm_cpu
{
public:
  void read_main_ids(Arm_cpuinfo *ids) override
  {
    ids->MIDR = Arm::read_midr();
    ids->CTR = Arm::read_ctr();
    ids->TCMTR = Arm::read_tcmtr();
    ids->TLBTR = Arm::read_tlbtr();
    ids->MPIDR = Arm::read_mpidr();
    ids->REVIDR = Arm::read_revidr();
  }

  void read_feature_ids(Arm_cpuinfo *ids) override
  {
    ids->ID_PFR[0] = Arm::read_id_pfr0();
    ids->ID_PFR[1] = Arm::read_id_pfr1();
    ids->ID_DFR0 = Arm::read_id_dfr0();
    ids->ID_AFR0 = Arm::read_id_afr0();
    ids->ID_MMFR[0] = Arm::read_id_mmfr0();
    ids->ID_MMFR[1] = Arm::read_id_mmfr1();
    ids->ID_MMFR[2] = Arm::read_id_mmfr2();
    ids->ID_MMFR[3] = Arm::read_id_mmfr3();
    ids->ID_ISAR[0] = Arm::read_id_isar0();
    ids->ID_ISAR[1] = Arm::read_id_isar1();
    ids->ID_ISAR[2] = Arm::read_id_isar2();
    ids->ID_ISAR[3] = Arm::read_id_isar3();
    ids->ID_ISAR[4] = Arm::read_id_isar4();
    ids->ID_ISAR[5] = Arm::read_id_isar5();
  }

  bool running_in_hyp_mode() override { return Arm::running_in_hyp_mode(); }

  uint32_t read(Reg r) override
  {
    switch (r)
      {
      case Reg::Sctlr: return Arm::read_sctlr();
      case Reg::Hsctlr: return Arm::read_hsctlr();
      case Reg::Hdcr: return Arm::read_hdcr();
      case Reg::Hcr:
      case Reg::Hstr:
      case Reg::Hcptr: break; // written only
      }
    return 0;
  }

  void write(Reg r, uint32_t v) override
  {
    switch (r)
      {
      case Reg::Sctlr: Arm::write_sctlr(v); break;
      case Reg::Hsctlr: Arm::write_hsctlr(v); break;
      case Reg::Hcr: Arm::write_hcr(v); break;
      case Reg::Hstr: Arm::write_hstr(v); break;
      case Reg::Hcptr: Arm::write_hcptr(v); break;
      case Reg::Hdcr: Arm::write_hdcr(v); break;
      }
  }

  void release_hyp_timers() override
  {
    Arm::write_cnthctl(Arm::Cnthctl_pl1_access);
    Arm::write_cntvoff(0);
    Arm::write_cntv_ctl(0);
  }

  void install_hyp_stub_vectors() override { ::install_hyp_stub_vectors(); }
  void switch_hyp_to_svc() override { switch_hyp_to_svc_keeping_sp_lr(); }
  void caches_off_for_handover() override { Arm::caches_off_for_handover(); }
  void icache_on() override { Arm::icache_on(); }
  void caches_back_on() override { Mmu_setup::resume(mmu_cpu()); }
};

constinit Arm_cpu_regs boot_cpu;

}

void Arm::update_own_sctlr(uint32_t clear, uint32_t set)
{
  if (running_in_hyp_mode())
    write_hsctlr((read_hsctlr() & ~clear) | set);
  else
    write_sctlr((read_sctlr() & ~clear) | set);
  isb();
}

Arm_cpu &arm_cpu()
{
  return boot_cpu;
}
