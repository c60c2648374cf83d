/*
 * A CPU for host tests of the ARM layer: identification values the test
 * chooses, a mode flag, and a record of mode changes. Install it with
 * Use_arm_cpu; arm_cpu() returns it while the guard lives.
 */
#pragma once

#include <string>
#include <vector>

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

  Arm_cpuinfo regs{};
  /// The control registers, indexed by Reg; reset values the test chooses.
  uint32_t control[6]{};
  uint32_t &reg(Reg r) { return control[static_cast<unsigned>(r)]; }
  bool hyp = false;
  unsigned switches_to_svc = 0;
  /// The hand-over operations in the order they ran.
  std::vector<std::string> ops;

private:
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
