/*
 * The cache maintenance sequences on the fake CPU: set/way operands from the
 * geometries the CPUs report, the ARM1176's whole-cache operations, refusal
 * of geometries the walk cannot encode, ranges by address and the order of
 * the exit sequence.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arch/arm/cache_walk.h"
#include "fake_arm_cpu.h"

namespace {

using Ops = std::vector<std::string>;

constexpr uint32_t Ctr_a7 = 0x84448003;                    ///< DminLine 64 bytes
constexpr uint32_t Ctr_a53 = 0x84448004;                   ///< DminLine 64 bytes
constexpr uint32_t Ctr_arm1176 = 0x1d152152;               ///< ARMv6 format, 32-byte lines
// Each level has three type bits: 3 at L1 means separate instruction and data caches, 4 at L2 a
// unified one.
constexpr uint32_t Clidr_l1_split_l2_unified = 0x0a200023; ///< LoC 2

/* The CCSIDR a CPU reports for `ways` x `sets` lines of `line` bytes. */
constexpr uint32_t ccsidr(unsigned ways, unsigned sets, unsigned line)
{
  // The line field is log2 of the bytes less 4, so 16 gives 0 and 64 gives 2. Ways and sets are
  // stored less one: 4 ways, 128 sets and 64 bytes give 0x700fe01a.
  unsigned l = 0;
  while ((16u << l) < line)
    ++l;
  return 0x70000000u | ((sets - 1) << 13) | ((ways - 1) << 3) | l;
}

// One data or unified cache. In a set/way operand the way fills the top log2(ways) bits, the set
// starts just above the line offset, and the level less one sits in bits 3-1. Only the first test
// compares last_operand; the others pass 0.
struct Level
{
  unsigned ways, sets, line;
  uint32_t last_operand; ///< the highest way and set, by hand
};

Fake_arm_cpu cpu_with(uint32_t ctr, uint32_t clidr, std::vector<Level> const &levels)
{
  Fake_arm_cpu cpu;
  cpu.regs.CTR = ctr;
  cpu.clidr = clidr;
  // The index is the cache selector for a data or unified cache, the level less one shifted left
  // by one, so levels[1] lands in ccsidr[2], logged as "read ccsidr 2".
  for (unsigned i = 0; i < levels.size(); ++i)
    cpu.ccsidr[2 * i] = ccsidr(levels[i].ways, levels[i].sets, levels[i].line);
  return cpu;
}

/* The operations that touch the caches, TLBs or control registers. */
Ops maintenance(Ops const &ops)
{
  Ops out;
  // rfind at position 0 matches only a prefix, so register reads and barriers are dropped. A
  // comparison of the result therefore says nothing about where the barriers stand.
  for (auto const &o : ops)
    if (o != "dsb" && o.rfind("read ", 0) != 0)
      out.push_back(o);
  return out;
}

}

TEST(Cache_walk, set_way_operands_cover_every_line_of_every_level)
{
  struct Case
  {
    const char *name;
    uint32_t ctr;
    std::vector<Level> levels;
  };
  // For 16 ways of 2304 sets of 64 bytes at L2, way 15 << 28 is 0xf0000000, set 2303 << 6 is
  // 0x23fc0 and the level bits are 2: together 0xf0023fc2. As 2304 is no power of two, the sets
  // must be counted, not masked.
  const Case cases[] = {
    { "QEMU's Cortex-A7", Ctr_a7, { { 2, 256, 64, 0x80003fc0 }, { 16, 2304, 64, 0xf0023fc2 } } },
    { "BCM2836's Cortex-A7", Ctr_a7, { { 4, 128, 64, 0xc0001fc0 }, { 8, 1024, 64, 0xe000ffc2 } } },
    { "BCM2837's Cortex-A53",
      Ctr_a53,
      { { 4, 128, 64, 0xc0001fc0 }, { 16, 512, 64, 0xf0007fc2 } } },
    { "BCM2711's Cortex-A72",
      Ctr_a53,
      { { 2, 256, 64, 0x80003fc0 }, { 16, 1024, 64, 0xf000ffc2 } } },
    { "one way, 32-byte lines: no way field",
      Ctr_a7,
      { { 1, 64, 32, 0x000007e0 }, { 1, 8, 16, 0x72 } } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_arm_cpu cpu = cpu_with(c.ctr, Clidr_l1_split_l2_unified, c.levels);
      Arm::Cache_walk<Fake_arm_cpu> walk(cpu);
      ASSERT_TRUE(walk.geometry_ok());
      // Discards whatever construction and geometry_ok() logged, so that the comparison sees the
      // walk alone.
      cpu.ops.clear();
      walk.all(Arm::Dcache_op::clean_invalidate);

      // The log has one entry for a level's whole run of operations, while set_way keeps every
      // operand; the number of operations is checked from set_way below.
      EXPECT_EQ(cpu.ops, (Ops{ "dsb", "read clidr", "read ccsidr 0", "dccisw L1", "read ccsidr 2",
                               "dccisw L2", "dsb" }));
      size_t at = 0;
      for (unsigned level = 0; level < c.levels.size(); ++level)
        {
          Level const &l = c.levels[level];
          size_t n = l.ways * l.sets;
          ASSERT_LE(at + n, cpu.set_way.size());
          // The std::set drops duplicates and sorts: n distinct values mean that no line was
          // repeated in place of another, and its two ends are the lowest and highest operands.
          std::set<uint32_t> distinct(cpu.set_way.begin() + at, cpu.set_way.begin() + at + n);
          EXPECT_EQ(distinct.size(), n) << "level " << level + 1 << ": every set and way once";
          EXPECT_EQ(*distinct.begin(), level << 1) << "way 0, set 0";
          EXPECT_EQ(*distinct.rbegin(), l.last_operand) << "the last way's last set";
          // Bits 3-1 carry the level and are exempt from the offset check: for 64-byte lines the
          // mask is 0x3f & ~0xe = 0x31.
          for (uint32_t v : distinct)
            ASSERT_EQ(v & ((l.line - 1) & ~0xeu), 0u) << std::hex << v << ": no bits in the offset";
          at += n;
        }
      EXPECT_EQ(at, cpu.set_way.size());
    }
}

TEST(Cache_walk, levels_end_at_the_point_of_coherency_or_at_a_level_without_cache)
{
  struct Case
  {
    const char *name;
    uint32_t clidr;
    Ops ops;
  };
  // 0x103 is type 3 at L1, 0 at L2 and 4 at L3: although LoC is 3, the walk stops at L2, because a
  // level without a cache ends it. 0x21 is type 1 at L1, instructions only, which is skipped
  // without ending the walk.
  const Case cases[] = {
    { "LoC 1: L2 is not walked",
      0x09200023,
      { "dsb", "read clidr", "read ccsidr 0", "dcisw L1", "dsb" } },
    { "L1 instructions only, L2 unified",
      0x0a200021,
      { "dsb", "read clidr", "read ccsidr 2", "dcisw L2", "dsb" } },
    { "no cache at L2, a type at L3 behind it",
      0x0b000103,
      { "dsb", "read clidr", "read ccsidr 0", "dcisw L1", "dsb" } },
    { "LoC 0: nothing to walk", 0x00000023, { "dsb", "read clidr", "dsb" } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_arm_cpu cpu = cpu_with(Ctr_a7, c.clidr, { { 2, 4, 64, 0 }, { 2, 4, 64, 0 } });
      Arm::Cache_walk<Fake_arm_cpu> walk(cpu);
      EXPECT_TRUE(walk.geometry_ok());
      cpu.ops.clear();
      walk.all(Arm::Dcache_op::invalidate);
      EXPECT_EQ(cpu.ops, c.ops);
    }
}

TEST(Cache_walk, the_arm1176_uses_its_whole_cache_operations_and_reads_no_clidr)
{
  // The log is not cleared in this test, so a CLIDR or CCSIDR read during construction or
  // geometry_ok() would fail the comparison too. The two adjacent dsb entries end one call and
  // begin the next.
  Fake_arm_cpu cpu;
  cpu.regs.CTR = Ctr_arm1176;
  Arm::Cache_walk<Fake_arm_cpu> walk(cpu);
  EXPECT_TRUE(walk.geometry_ok());
  EXPECT_EQ(walk.line_bytes(), 32u);
  walk.all(Arm::Dcache_op::invalidate);
  walk.all(Arm::Dcache_op::clean_invalidate);
  EXPECT_EQ(cpu.ops, (Ops{ "dsb", "v6 invalidate whole dcache", "dsb", "dsb",
                           "v6 clean+invalidate whole dcache", "dsb" }))
    << "CLIDR and CCSIDR are undefined instructions there";
  EXPECT_TRUE(cpu.set_way.empty());
}

TEST(Cache_walk, a_geometry_the_walk_cannot_encode_is_refused)
{
  struct Case
  {
    const char *name;
    uint32_t ctr, clidr, l2_ccsidr;
  };
  const uint32_t fine_l2 = ccsidr(16, 512, 64);
  // The first case needs 10 way bits, 15 set bits and 11 line bits, 36 in all. 0x29 puts the
  // reserved type 5 at L2, and a DminLine of 0 in 0x84408003 means lines of 4 bytes.
  const Case cases[] = {
    { "way, set and line fields over 32 bits", Ctr_a7, Clidr_l1_split_l2_unified,
      ccsidr(1024, 32768, 2048) },
    { "a reserved cache type below the point of coherency", Ctr_a7, 0x0a200029, fine_l2 },
    { "CTR's smallest data line under 16 bytes", 0x84408003, Clidr_l1_split_l2_unified, fine_l2 },
    { "ARMv6 CTR with 8-byte lines", 0x1d150150, 0, 0 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_arm_cpu cpu = cpu_with(c.ctr, c.clidr, { { 4, 128, 64, 0 } });
      cpu.ccsidr[2] = c.l2_ccsidr;
      EXPECT_FALSE(Arm::Cache_walk<Fake_arm_cpu>(cpu).geometry_ok());
    }

  // Just inside: 1024 ways (10 bits) x 8192 sets (13 bits) of 512 bytes (9 bits).
  Fake_arm_cpu edge = cpu_with(Ctr_a7, Clidr_l1_split_l2_unified, { { 4, 128, 64, 0 } });
  edge.ccsidr[2] = ccsidr(1024, 8192, 512);
  EXPECT_TRUE(Arm::Cache_walk<Fake_arm_cpu>(edge).geometry_ok());
}

TEST(Cache_walk, ranges_cover_every_line_they_touch_and_invalidation_spares_shared_lines)
{
  struct Case
  {
    const char *name;
    uint32_t ctr;
    Arm::Dcache_op op;
    uintptr_t begin, end;
    Ops ops;
  };
  using Op = Arm::Dcache_op;
  // The end is exclusive. Invalidating 0x1010 to 0x10c8 shares the first and last lines with bytes
  // outside the range, so those two get dccimvac, which writes the neighbours back; dcimvac would
  // discard them. At the top, 0xffffffc0 + 64 is 0 in 32 bits, so a loop that only tests for an
  // address below the end would start over.
  const Case cases[] = {
    { "one whole line", Ctr_a7, Op::clean, 0x1000, 0x1040, { "dccmvac 1000" } },
    { "unaligned: both lines touched",
      Ctr_a7,
      Op::clean,
      0x1010,
      0x1050,
      { "dccmvac 1000", "dccmvac 1040" } },
    { "32-byte lines",
      Ctr_arm1176,
      Op::clean_invalidate,
      0x1000,
      0x1040,
      { "dccimvac 1000", "dccimvac 1020" } },
    { "invalidate, whole lines",
      Ctr_a7,
      Op::invalidate,
      0x1000,
      0x1080,
      { "dcimvac 1000", "dcimvac 1040" } },
    { "invalidate, partial lines at both ends are cleaned too",
      Ctr_a7,
      Op::invalidate,
      0x1010,
      0x10c8,
      { "dccimvac 1000", "dcimvac 1040", "dcimvac 1080", "dccimvac 10c0" } },
    { "invalidate, one word inside a line",
      Ctr_a7,
      Op::invalidate,
      0x1044,
      0x1048,
      { "dccimvac 1040" } },
    { "the top of the address space: no wrap",
      Ctr_a7,
      Op::clean,
      0xffffff90,
      0xffffffff,
      { "dccmvac ffffff80", "dccmvac ffffffc0" } },
    { "CTR's line under 16 bytes: steps of 16",
      0x84408003,
      Op::clean,
      0x1000,
      0x1020,
      { "dccmvac 1000", "dccmvac 1010" } },
    { "empty", Ctr_a7, Op::clean, 0x1000, 0x1000, {} },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_arm_cpu cpu;
      // A range needs only the line size. CLIDR and CCSIDR keep the fake's defaults, and reading
      // them would add log entries, so even a CTR whose geometry is refused can be used here.
      cpu.regs.CTR = c.ctr;
      Arm::Cache_walk<Fake_arm_cpu>(cpu).range(c.op, c.begin, c.end);
      Ops expected;
      // An empty range issues nothing, not even the barriers that otherwise stand once on each
      // side of the run.
      if (!c.ops.empty())
        {
          expected.push_back("dsb");
          expected.insert(expected.end(), c.ops.begin(), c.ops.end());
          expected.push_back("dsb");
        }
      EXPECT_EQ(cpu.ops, expected);
    }
}

TEST(Cache_walk, the_exit_cleans_before_the_data_side_goes_off_and_empties_the_rest_after)
{
  // The first walk writes every dirty line to memory; turning the data side
  // off and cleaning the stack is one step without a store between, so that
  // what the code before it pushed is not lost; the second walk drops lines
  // allocated meanwhile; TLBs, instruction cache and predictor come last.
  // With the data side off nothing was allocated since: no walk.
  const Ops a7_hyp = { "dccisw L1",     "dccisw L2", "hsctlr M C off, dccimvac 3000-5000 by 64",
                       "dccisw L1",     "dccisw L2", "tlbiallh tlbiall",
                       "iciallu bpiall" };
  const Ops a53_svc = { "dccisw L1",     "dccisw L2", "sctlr M C off, dccimvac 3000-5000 by 64",
                        "dccisw L1",     "dccisw L2", "tlbiall",
                        "iciallu bpiall" };
  const Ops arm1176 = { "v6 clean+invalidate whole dcache",
                        "sctlr M C off, dccimvac 3000-5000 by 32",
                        "v6 clean+invalidate whole dcache", "tlbiall", "iciallu bpiall" };
  const Ops no_walk = { "hsctlr M C off, dccimvac 3000-5000 by 64", "tlbiallh tlbiall",
                        "iciallu bpiall" };
  struct Case
  {
    const char *name;
    uint32_t ctr, l2_ccsidr;
    bool hyp, dcache_on;
    Ops const &ops;
  };
  // The refused geometry expects no_walk although its data side is on: without encodable set/way
  // operands only the cleaning by address remains, and the switch-off, TLB and instruction cache
  // steps still run.
  const Case cases[] = {
    { "Cortex-A7 in HYP mode", Ctr_a7, ccsidr(8, 1024, 64), true, true, a7_hyp },
    { "Cortex-A53 in supervisor mode", Ctr_a53, ccsidr(16, 512, 64), false, true, a53_svc },
    { "ARM1176", Ctr_arm1176, 0, false, true, arm1176 },
    { "the data side off already", Ctr_a7, ccsidr(8, 1024, 64), true, false, no_walk },
    { "a refused geometry", Ctr_a7, ccsidr(1024, 32768, 2048), true, true, no_walk },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_arm_cpu cpu = cpu_with(c.ctr, Clidr_l1_split_l2_unified, { { 4, 128, 64, 0 } });
      cpu.ccsidr[2] = c.l2_ccsidr;
      cpu.hyp = c.hyp;
      cpu.dcache_on = c.dcache_on;
      Arm::Cache_walk<Fake_arm_cpu>(cpu).handover(0x3000, 0x5000);
      EXPECT_EQ(maintenance(cpu.ops), c.ops);
    }
}
