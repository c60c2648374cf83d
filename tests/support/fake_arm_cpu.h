/*
 * A CPU for host tests of the ARM layer: identification values the test
 * chooses, a mode flag, and a record of mode changes. Install it with
 * Use_arm_cpu; arm_cpu() returns it while the guard lives.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "arch/arm/cache_walk.h"
#include "platform-arm.h"

class Fake_arm_cpu : public Arm_cpu
{
public:
  void read_main_ids(Arm_cpuinfo *ids) override { copy_main_ids(regs, ids); }

  void read_feature_ids(Arm_cpuinfo *ids) override
  {
    Arm_cpuinfo main = *ids;
    *ids = regs;
    copy_main_ids(main, ids);
  }

  bool running_in_hyp_mode() override { return hyp; }

  uint32_t read(Reg r) override
  {
    if (r != Reg::Sctlr)
      record_in_hyp("read " + std::string(name(r)));
    return reg(r);
  }
  void write(Reg r, uint32_t v) override
  {
    std::string op = "write " + std::string(name(r));
    if (r == Reg::Sctlr)
      ops.push_back(op);
    else
      record_in_hyp(op);
    reg(r) = v;
  }
  void release_hyp_timers() override { record_in_hyp("release_hyp_timers"); }
  void install_hyp_stub_vectors() override { record_in_hyp("install_hyp_stub_vectors"); }
  void switch_hyp_to_svc() override
  {
    record_in_hyp("switch_hyp_to_svc");
    ++switches_to_svc;
    hyp = false;
  }
  void icache_on() override { ops.push_back(hyp ? "icache_on hyp" : "icache_on svc"); }
  void caches_off_for_handover() override
  {
    ops.push_back(hyp ? "caches_off hyp" : "caches_off svc");
  }

  /*
   * The primitives of Arm::Cache_walk. CTR comes from regs.CTR; CCSIDR from
   * `ccsidr`, indexed by CSSELR. Each operation is one entry of `ops`,
   * except set/way runs: one entry per run of the same operation on one
   * level ("dccisw L2"), the operands in `set_way`.
   */
  uint32_t read_ctr() { return regs.CTR; }
  uint32_t read_clidr()
  {
    ops.push_back("read clidr");
    return clidr;
  }
  uint32_t read_ccsidr(uint32_t csselr)
  {
    ops.push_back("read ccsidr " + std::to_string(csselr));
    return csselr < 16 ? ccsidr[csselr] : 0;
  }
  void dcache_set_way(Arm::Dcache_op op, uint32_t v)
  {
    std::string run = std::string(name(op, "dcisw", "dccsw", "dccisw")) + " L"
                      + std::to_string(((v >> 1) & 7) + 1);
    if (ops.empty() || ops.back() != run)
      ops.push_back(run);
    set_way.push_back(v);
  }
  void dcache_whole_v6(Arm::Dcache_op op)
  {
    ops.push_back(std::string(name(op, "v6 invalidate", "v6 clean", "v6 clean+invalidate"))
                  + " whole dcache");
  }
  void dcache_line(Arm::Dcache_op op, uintptr_t a)
  {
    ops.push_back(std::string(name(op, "dcimvac ", "dccmvac ", "dccimvac ")) + hex(a));
  }
  void regime_dcache_off_then_clean(uintptr_t begin, uintptr_t end, uint32_t line)
  {
    ops.push_back(std::string(hyp ? "hsctlr" : "sctlr") + " M C off, dccimvac " + hex(begin) + "-"
                  + hex(end) + " by " + std::to_string(line));
  }
  void tlb_invalidate_all() { ops.push_back(hyp ? "tlbiallh tlbiall" : "tlbiall"); }
  void icache_branch_predictor_invalidate_all() { ops.push_back("iciallu bpiall"); }
  void dsb() { ops.push_back("dsb"); }
  bool regime_dcache_on() { return dcache_on; }

  Arm_cpuinfo regs{};
  /// The control registers, indexed by Reg; reset values the test chooses.
  uint32_t control[6]{};
  uint32_t &reg(Reg r) { return control[static_cast<unsigned>(r)]; }
  bool hyp = false;
  unsigned switches_to_svc = 0;
  uint32_t clidr = 0;
  bool dcache_on = false; ///< the running regime's M and C
  uint32_t ccsidr[16] = {};
  /// The operations in the order they ran.
  std::vector<std::string> ops;
  std::vector<uint32_t> set_way;

private:
  static const char *name(Arm::Dcache_op op, const char *inv, const char *clean, const char *both)
  {
    return op == Arm::Dcache_op::invalidate ? inv : op == Arm::Dcache_op::clean ? clean : both;
  }
  static std::string hex(uintptr_t v)
  {
    char b[12];
    std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(v));
    return b;
  }

  // The HYP registers are there only in HYP mode: elsewhere the
  // instruction would fault, and the record says so.
  void record_in_hyp(const std::string &op) { ops.push_back(hyp ? op : op + " outside HYP"); }

  static const char *name(Reg r)
  {
    static const char *const names[] = { "SCTLR", "HSCTLR", "HCR", "HSTR", "HCPTR", "HDCR" };
    return names[static_cast<unsigned>(r)];
  }

  static void copy_main_ids(const Arm_cpuinfo &from, Arm_cpuinfo *to)
  {
    to->MIDR = from.MIDR;
    to->CTR = from.CTR;
    to->TCMTR = from.TCMTR;
    to->TLBTR = from.TLBTR;
    to->MPIDR = from.MPIDR;
    to->REVIDR = from.REVIDR;
  }
};

struct Use_arm_cpu
{
  explicit Use_arm_cpu(Fake_arm_cpu *c);
  ~Use_arm_cpu();
  Fake_arm_cpu *prev;
};

/* The parking-code labels of the entry code, in the host build. */
extern "C" char cpu_bootup_code_start[];
extern "C" char cpu_bootup_code_end[];
