/*
 * The CPU's side of the loader's MMU: the feature and coherency checks and
 * the enable sequence, with the instructions of arch/arm/mmu_regs.h and the
 * cache maintenance of arch/arm/cache.h.
 */
#include "arch/arm/cache.h"
#include "arch/arm/cpu.h"
#include "arch/arm/hyp.h"
#include "arch/arm/mmu_enable.h"
#include "arch/arm/mmu_regs.h"
#include "arch/arm/mmu_setup.h"
#include "platform-arm.h"

namespace {

/* The primitives of arch/arm/mmu_enable.h: the CPU's own instructions. */
struct Instructions
{
  bool in_hyp() { return Arm::running_in_hyp_mode(); }
  void dcache_invalidate_all() { Arm::dcache_invalidate_all(); }
  void tlb_invalidate_all() { Arm::tlb_invalidate_all(); }
  void icache_branch_predictor_invalidate_all() { Arm::icache_branch_predictor_invalidate_all(); }
  void write_hmair0(uint32_t v) { Arm::write_hmair0(v); }
  void write_hmair1(uint32_t v) { Arm::write_hmair1(v); }
  void write_htcr(uint32_t v) { Arm::write_htcr(v); }
  void write_httbr(uint64_t v) { Arm::write_httbr(v); }
  void write_mair0(uint32_t v) { Arm::write_mair0(v); }
  void write_mair1(uint32_t v) { Arm::write_mair1(v); }
  void write_ttbcr(uint32_t v) { Arm::write_ttbcr(v); }
  void write_ttbr0_long(uint64_t v) { Arm::write_ttbr0_long(v); }
  void write_dacr(uint32_t v) { Arm::write_dacr(v); }
  void write_ttbr0_short(uint32_t v) { Arm::write_ttbr0_short(v); }
  void dsb() { Arm::dsb(); }
  void isb() { Arm::isb(); }
  void update_own_sctlr(uint32_t clear, uint32_t set) { Arm::update_own_sctlr(clear, set); }
};

bool is_cortex_a53_or_a72(uint32_t midr)
{
  return ((midr >> 4) & 0xf00) == 0xd00;
}

/*
 * What the register said; in the bench's build (target/CMakeLists.txt) the
 * bit the boards' firmware sets, which QEMU does not keep.
 */
bool held_by_firmware(bool bit)
{
#ifdef IGNISTART_SMP_HELD_BY_FIRMWARE
  (void)bit;
  return true;
#else
  return bit;
#endif
}

/*
 * The SMP bit as the firmware left it or, where it is clear, as this CPU
 * lets the loader set it. From HYP mode and secure supervisor mode the
 * write takes; in other cases the CPU may ignore it (ACTLR.SMP is read-only
 * from the Non-secure state unless NSACR.NS_SMP allows it). QEMU 10.0 reads
 * both registers as 0 and ignores every write.
 */
bool smp_bit_set(uint32_t midr)
{
  if (is_cortex_a53_or_a72(midr))
    {
      uint64_t v = Arm::read_cpuectlr();
      if (!(v & Arm::Cpuectlr_smpen))
        {
          Arm::write_cpuectlr(v | Arm::Cpuectlr_smpen);
          Arm::isb();
          v = Arm::read_cpuectlr();
        }
      return held_by_firmware(v & Arm::Cpuectlr_smpen);
    }
  uint32_t v = Arm::read_actlr();
  if (!(v & Arm::Actlr_smp))
    {
      Arm::write_actlr(v | Arm::Actlr_smp);
      Arm::isb();
      v = Arm::read_actlr();
    }
  return held_by_firmware(v & Arm::Actlr_smp);
}

class Board_mmu_cpu final : public Mmu_cpu
{
public:
  unsigned vmsa_support() override
  {
    if (!arm_has_cpuid_scheme(Arm::read_midr()))
      return 0;
    return Arm::read_id_mmfr0() & 0xf;
  }

  bool running_in_hyp_mode() override { return Arm::running_in_hyp_mode(); }

  char const *coherency_refusal() override
  {
    uint32_t midr = Arm::read_midr();
    if (!arm_is_multiprocessor(midr))
      return nullptr;
    if (smp_bit_set(midr))
      return nullptr;
    return is_cortex_a53_or_a72(midr) ? "CPUECTLR.SMPEN is clear and cannot be set"
                                      : "ACTLR.SMP is clear and cannot be set";
  }

  bool cache_geometry_ok() override { return Arm::dcache_geometry_ok(); }

  void enable(Mmu::Format f, uint32_t root, bool emptied) override
  {
    Instructions cpu;
    Mmu::enable_translation(cpu, f, root, emptied);
  }
};

constinit Board_mmu_cpu board_mmu_cpu;

}

Mmu_cpu &mmu_cpu()
{
  return board_mmu_cpu;
}
