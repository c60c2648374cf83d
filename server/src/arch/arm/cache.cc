/*
 * The cache maintenance of arch/arm/cache.h on the CPU itself: the CP15
 * operations behind the sequences of arch/arm/cache_walk.h.
 */
#include "arch/arm/cache.h"
#include "arch/arm/cache_walk.h"
#include "arch/arm/cpu.h"
#include "arch/arm/hyp.h"

/* The loader's one stack (ignistart.ld). */
extern "C" char crt0_stack_low[], crt0_stack_high[];

#if __ARM_ARCH >= 7
#define Q7_DSB_INSN "dsb sy"
#define Q7_ISB_INSN "isb sy"
#else
/* ARMv6: the barriers are CP15 c7 operations of a zero register. */
#define Q7_DSB_INSN "mcr p15, 0, %[zero], c7, c10, 4"
#define Q7_ISB_INSN "mcr p15, 0, %[zero], c7, c5, 4"
#endif

#define Q7_CP15_OP(crn, crm, op2, v) \
  asm volatile("mcr p15, 0, %0, " #crn ", " #crm ", " #op2 : : "r"(v) : "memory")

namespace {

struct Cp15_cache
{
  uint32_t read_ctr() { return Arm::read_ctr(); }

  uint32_t read_clidr()
  {
    uint32_t v;
    asm volatile("mrc p15, 1, %0, c0, c0, 1" : "=r"(v));
    return v;
  }

  uint32_t read_ccsidr(uint32_t csselr)
  {
    uint32_t v;
    asm volatile("mcr p15, 2, %0, c0, c0, 0" : : "r"(csselr) : "memory");
    Arm::isb(); // CCSIDR describes the selected cache only after it
    asm volatile("mrc p15, 1, %0, c0, c0, 0" : "=r"(v));
    return v;
  }

  void dcache_set_way(Arm::Dcache_op op, uint32_t v)
  {
    switch (op)
      {
      case Arm::Dcache_op::invalidate: Q7_CP15_OP(c7, c6, 2, v); break;        // DCISW
      case Arm::Dcache_op::clean: Q7_CP15_OP(c7, c10, 2, v); break;            // DCCSW
      case Arm::Dcache_op::clean_invalidate: Q7_CP15_OP(c7, c14, 2, v); break; // DCCISW
      }
  }

  /* The ARM1176's whole data cache in one operation. */
  void dcache_whole_v6(Arm::Dcache_op op)
  {
    uint32_t zero = 0;
    switch (op)
      {
      case Arm::Dcache_op::invalidate: Q7_CP15_OP(c7, c6, 0, zero); break;
      case Arm::Dcache_op::clean: Q7_CP15_OP(c7, c10, 0, zero); break;
      case Arm::Dcache_op::clean_invalidate: Q7_CP15_OP(c7, c14, 0, zero); break;
      }
  }

  void dcache_line(Arm::Dcache_op op, uintptr_t a)
  {
    switch (op)
      {
      case Arm::Dcache_op::invalidate: Q7_CP15_OP(c7, c6, 1, a); break;        // DCIMVAC
      case Arm::Dcache_op::clean: Q7_CP15_OP(c7, c10, 1, a); break;            // DCCMVAC
      case Arm::Dcache_op::clean_invalidate: Q7_CP15_OP(c7, c14, 1, a); break; // DCCIMVAC
      }
  }

  /*
   * One assembly block, so that the compiler places no store between the
   * data cache going off and the stack's lines leaving it: a store there
   * would go to memory and be overwritten by the older dirty line.
   * `control_off` clears `mask` in the regime's control register.
   */
#define Q7_OFF_THEN_CLEAN(control_off)                                                \
  asm volatile(control_off "\n\t" Q7_ISB_INSN "\n"                                    \
                           "1:\n\t"                                                   \
                           "mcr p15, 0, %[a], c7, c14, 1\n\t" /* DCCIMVAC */          \
                           "add %[a], %[a], %[line]\n\t"                              \
                           "cmp %[a], %[end]\n\t"                                     \
                           "blo 1b\n\t" Q7_DSB_INSN                                   \
               : [t] "=&r"(t), [a] "+r"(a)                                            \
               : [mask] "r"(mask), [line] "r"(line), [end] "r"(end), [zero] "r"(zero) \
               : "memory", "cc")

  void regime_dcache_off_then_clean(uintptr_t begin, uintptr_t end, uint32_t line)
  {
    uint32_t const mask = Arm::Sctlr_mmu | Arm::Sctlr_dcache;
    uint32_t t;
    uintptr_t a = begin & ~static_cast<uintptr_t>(line - 1);
    [[maybe_unused]] uint32_t zero = 0;
    if (Arm::running_in_hyp_mode())
      Q7_OFF_THEN_CLEAN(Q7_HYP_INSN("mrc p15, 4, %[t], c1, c0, 0\n\t" // HSCTLR
                                    "bic %[t], %[t], %[mask]\n\t"
                                    "mcr p15, 4, %[t], c1, c0, 0"));
    else
      Q7_OFF_THEN_CLEAN("mrc p15, 0, %[t], c1, c0, 0\n\t" // SCTLR
                        "bic %[t], %[t], %[mask]\n\t"
                        "mcr p15, 0, %[t], c1, c0, 0");
  }
#undef Q7_OFF_THEN_CLEAN

  void tlb_invalidate_all()
  {
    uint32_t zero = 0;
    Arm::dsb(); // table writes before are complete
    if (Arm::running_in_hyp_mode())
      asm volatile(Q7_HYP_INSN("mcr p15, 4, %0, c8, c7, 0") : : "r"(zero) : "memory"); // TLBIALLH
    Q7_CP15_OP(c8, c7, 0, zero); // TLBIALL: PL1's, the ARM1176's unified TLB
    Arm::dsb();
    Arm::isb();
  }

  void icache_branch_predictor_invalidate_all()
  {
    Arm::make_new_code_visible();
  }
  bool regime_dcache_on()
  {
    return Arm::dcache_on();
  }
  void dsb()
  {
    Arm::dsb();
  }
};

Cp15_cache cp15;

enum Geometry_answer : uint8_t
{
  Not_asked,
  Usable,
  Refused,
};

Geometry_answer geometry = Not_asked;

Arm::Cache_walk<Cp15_cache> walk()
{
  return Arm::Cache_walk<Cp15_cache>(cp15);
}

}

bool Arm::dcache_geometry_ok()
{
  if (geometry == Not_asked)
    geometry = walk().geometry_ok() ? Usable : Refused;
  return geometry == Usable;
}

bool Arm::dcache_invalidate_all()
{
  if (!dcache_geometry_ok())
    return false;
  walk().all(Dcache_op::invalidate);
  return true;
}

bool Arm::dcache_clean_invalidate_all()
{
  if (!dcache_geometry_ok())
    return false;
  walk().all(Dcache_op::clean_invalidate);
  return true;
}

void Arm::dcache_clean_range(uintptr_t begin, uintptr_t end)
{
  walk().range(Dcache_op::clean, begin, end);
}

void Arm::dcache_invalidate_range(uintptr_t begin, uintptr_t end)
{
  walk().range(Dcache_op::invalidate, begin, end);
}

void Arm::dcache_clean_invalidate_range(uintptr_t begin, uintptr_t end)
{
  walk().range(Dcache_op::clean_invalidate, begin, end);
}

void Arm::tlb_invalidate_all()
{
  cp15.tlb_invalidate_all();
}

void Arm::icache_branch_predictor_invalidate_all()
{
  cp15.icache_branch_predictor_invalidate_all();
}

void Arm::caches_off_for_handover()
{
  walk().handover(reinterpret_cast<uintptr_t>(crt0_stack_low),
                  reinterpret_cast<uintptr_t>(crt0_stack_high));
}

bool Arm::dcache_on()
{
  uint32_t sctlr = running_in_hyp_mode() ? read_hsctlr() : read_sctlr();
  return (sctlr & (Sctlr_mmu | Sctlr_dcache)) == (Sctlr_mmu | Sctlr_dcache);
}
