#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arch/arm/mmu_enable.h"

namespace {

/* Records every primitive with its operand, in order. */
struct Recorder
{
  bool hyp = false;
  std::vector<std::string> ops;

  void op(const char *name, unsigned long long v)
  {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s %llx", name, v);
    ops.push_back(buf);
  }
  void op(const char *name) { ops.push_back(name); }

  bool in_hyp() { return hyp; }
  void dcache_invalidate_all() { op("dcache_invalidate_all"); }
  void tlb_invalidate_all() { op("tlb_invalidate_all"); }
  void icache_branch_predictor_invalidate_all() { op("icache_bp_invalidate_all"); }
  void write_hmair0(uint32_t v) { op("hmair0", v); }
  void write_hmair1(uint32_t v) { op("hmair1", v); }
  void write_htcr(uint32_t v) { op("htcr", v); }
  void write_httbr(uint64_t v) { op("httbr", v); }
  void write_mair0(uint32_t v) { op("mair0", v); }
  void write_mair1(uint32_t v) { op("mair1", v); }
  void write_ttbcr(uint32_t v) { op("ttbcr", v); }
  void write_ttbr0_long(uint64_t v) { op("ttbr0_64", v); }
  void write_dacr(uint32_t v) { op("dacr", v); }
  void write_ttbr0_short(uint32_t v) { op("ttbr0", v); }
  void dsb() { op("dsb"); }
  void isb() { op("isb"); }
  void update_own_sctlr(uint32_t clear, uint32_t set)
  {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "sctlr clear %x set %x", clear, set);
    ops.push_back(buf);
  }
};

struct Enable_case
{
  const char *what;
  bool hyp;
  Mmu::Format format;
  std::vector<std::string> ops;
};

/*
 * Nothing stale survives into the enable (caches invalidated first, the
 * TLBs after the table registers), the registers are in effect before the
 * MMU, M, C and I go on in one write with WXN cleared (the loader's code
 * is writable memory), and the short format gets XP and no TEX remap.
 */
TEST(MmuEnable, OrderPerRegimeAndFormat)
{
  const Enable_case cases[] = {
    { "HYP",
      true,
      Mmu::Format::Long,
      { "dcache_invalidate_all", "hmair0 ff0400", "hmair1 0", "htcr 80800000", "httbr 3bffc000",
        "dsb", "isb", "tlb_invalidate_all", "sctlr clear 80000 set 1005",
        "icache_bp_invalidate_all" } },
    { "supervisor, long descriptors",
      false,
      Mmu::Format::Long,
      { "dcache_invalidate_all", "mair0 ff0400", "mair1 0", "ttbcr 80000000", "ttbr0_64 3bffc000",
        "dsb", "isb", "tlb_invalidate_all", "sctlr clear 180000 set 1005",
        "icache_bp_invalidate_all" } },
    { "supervisor, short descriptors",
      false,
      Mmu::Format::Short,
      { "dcache_invalidate_all", "dacr 1", "ttbcr 0", "ttbr0 3bffc000", "dsb", "isb",
        "tlb_invalidate_all", "sctlr clear 30180000 set 801005", "icache_bp_invalidate_all" } },
  };
  for (Enable_case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Recorder cpu;
      cpu.hyp = c.hyp;
      Mmu::enable_translation(cpu, c.format, 0x3bffc000);
      EXPECT_EQ(c.ops, cpu.ops);
    }

  // Behind the hand-over of the drop from HYP the caches are empty: no walk.
  Recorder cpu;
  Mmu::enable_translation(cpu, Mmu::Format::Long, 0x3bffc000, true);
  EXPECT_EQ("mair0 ff0400", cpu.ops.at(0));
}

}
