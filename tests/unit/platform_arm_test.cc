#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_arm_cpu.h"
#include "host_runtime.h"
#include "platform-arm.h"
#include "region.h"

using testing::HasSubstr;

namespace {

/* A KIP page: the record at its start, version and feature strings behind. */
class Kip_page
{
public:
  static constexpr unsigned Strings = 0x20; ///< strings at KIP + 0x200

  // Strings are packed one behind the other, each with its terminator. The rest of the page is
  // zero, so an empty string ends the list. The strings must fit in the 0xe00 bytes behind offset
  // 0x200.
  explicit Kip_page(const std::vector<std::string> &strings)
  : _p(static_cast<char *>(std::aligned_alloc(4096, 4096)))
  {
    std::memset(_p, 0, 4096);
    kip()->offset_version_strings = Strings;
    char *s = _p + 16 * Strings;
    for (const std::string &str : strings)
      s = std::strcpy(s, str.c_str()) + str.size() + 1;
  }
  // One object owns one page, so pages are handed on by reference, as configure() does.
  ~Kip_page() { std::free(_p); }

  q7_kernel_info_t *kip() const { return reinterpret_cast<q7_kernel_info_t *>(_p); }
  char *bytes() const { return _p; }

private:
  char *_p;
};

/* The version string, then "arm:hyp" for a HYP kernel. */
Kip_page hyp_kernel(bool hyp)
{
  if (hyp)
    return Kip_page({ "Q7/arm kernel 1.0", "smp", "arm:hyp" });
  return Kip_page({ "Q7/arm kernel 1.0", "smp" });
}

class Test_arm_platform : public Platform_arm
{
public:
  void init() override {}
  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }
  bool probe() override { return true; }
  // What the switch reports and what it does are set separately, so a test can have a board that
  // claims success while the CPU stays in its old mode. cpu must be set if the switch is to enter
  // HYP.
  bool arm_switch_to_hyp() override
  {
    ++switch_calls;
    if (switch_enters_hyp)
      cpu->hyp = true;
    return switch_succeeds;
  }

  Fake_arm_cpu *cpu = nullptr;
  bool switch_succeeds = false;
  bool switch_enters_hyp = false;
  unsigned switch_calls = 0;
};

// Bits 19-16 are the architecture field; 0xF there means that the CPU describes itself through the
// CPUID registers. Bits 15-4 are the part number, such as 0xC07.
constexpr uint32_t Midr_arm1176 = 0x410FB767;
constexpr uint32_t Midr_cortex_a7 = 0x410FC075;
constexpr uint32_t Midr_cortex_a53 = 0x410FD034;
// Bits 19-16, the generic timer field, are non-zero as well; the hand-over test masks them out.
constexpr uint32_t Pfr1_with_virt = 0x00011131; ///< bits 15-12 non-zero
constexpr uint32_t Pfr1_no_virt = 0x00000011;

class Platform_arm_test : public testing::Test
{
protected:
  // Also called by hand inside the table loops: it gives both lists their storage afresh, so
  // regions from the previous case do not collide with the next one.
  void SetUp() override
  {
    ram.init(ram_store, 32, "RAM", Region_list::No_limit, 0xBD000000);
    regions.init(reg_store, 300, "regions");
    plat.cpu = &cpu;
  }

  // The fake CPU has to be in use for the whole run, so use lives until the function returns. The
  // result holds the printed text and whether the loader ended instead of coming back.
  Loader_run configure(Kip_page &page)
  {
    Use_arm_cpu use(&cpu);
    return run_loader([&] { plat.setup_kernel_config(page.kip()); });
  }

  Region ram_store[32];
  Region reg_store[300];
  Fake_arm_cpu cpu;
  Test_arm_platform plat;
};

}

TEST(KipFeature, FeatureStringsAfterTheVersion)
{
  struct Case
  {
    std::vector<std::string> strings;
    bool hyp;
  };
  const Case cases[] = {
    { { "kernel 1.0", "arm:hyp" }, true },
    { { "kernel 1.0", "smp", "x", "arm:hyp" }, true },
    { { "", "arm:hyp" }, true },             // an empty version is still skipped
    { { "arm:hyp" }, false },                // the version itself is never compared
    { { "kernel 1.0", "arm:hyp2" }, false }, // whole strings only
    { { "kernel 1.0", "arm:hy" }, false },
    { { "kernel 1.0", "", "arm:hyp" }, false }, // an empty string ends the list
    { { "kernel 1.0" }, false },
  };
  for (const Case &c : cases)
    {
      Kip_page page(c.strings);
      EXPECT_EQ(q7_kip_kernel_has_feature(page.kip(), "arm:hyp"), c.hyp)
        << testing::PrintToString(c.strings);
    }
}

TEST(KipFeature, ScanStopsAtTheEndOfTheKipPage)
{
  // No terminator anywhere up to the page end; the allocation is the page,
  // so the sanitizer catches any read behind it.
  Kip_page page({ "kernel 1.0" });
  // The first byte behind the version's terminator, where the feature list starts.
  char *s = page.bytes() + 16 * Kip_page::Strings + std::strlen("kernel 1.0") + 1;
  char *end = page.bytes() + 4096;
  // One long string of 'x' runs up to the terminator at end[-8]. The last seven bytes then start a
  // new string that equals "arm:hyp" but has its terminator outside the page, so it must not count
  // as a match.
  std::memset(s, 'x', end - s);
  std::memcpy(end - 7, "arm:hyp", 7);
  end[-8] = '\0';
  EXPECT_FALSE(q7_kip_kernel_has_feature(page.kip(), "arm:hyp"));

  // Now the version string itself has no end inside the page, so the scan must stop before it
  // reaches any feature.
  std::memset(page.bytes() + 16 * Kip_page::Strings, 'v',
              end - page.bytes() - 16 * Kip_page::Strings);
  EXPECT_FALSE(q7_kip_kernel_has_feature(page.kip(), "arm:hyp"));
}

TEST_F(Platform_arm_test, ModeDecisions)
{
  struct Case
  {
    const char *name;
    bool hyp_kernel, in_hyp;
    uint32_t midr, pfr1;
    bool switch_succeeds, switch_enters_hyp;
    std::string out;
    bool ended;
    bool hyp_after;
  };
  const std::string detected = "  Detected HYP kernel, switching to HYP mode\n";
  // In the two cases without virtualization the board's switch would work, so the error can only
  // come from the CPU check. The second of them has the virtualization bits set, but with
  // architecture field 6 they are not to be believed. "Claims success" shows that the mode is
  // checked again after the switch.
  const Case cases[] = {
    { "hyp kernel, entered in hyp", true, true, Midr_cortex_a53, Pfr1_with_virt, false, false, "",
      false, true },
    { "hyp kernel, cpu without virtualization", true, false, Midr_arm1176, Pfr1_no_virt, true, true,
      detected + "\nCPU does not support Virtualization Extensions\n\n", true, false },
    { "hyp kernel, architecture field not CPUID", true, false, 0x41069265, Pfr1_with_virt, true,
      true, detected + "\nCPU does not support Virtualization Extensions\n\n", true, false },
    { "hyp kernel, board cannot switch", true, false, Midr_cortex_a7, Pfr1_with_virt, false, false,
      detected + "\nNo switching functionality available on this platform.\n\n", true, false },
    { "hyp kernel, switch claims success", true, false, Midr_cortex_a7, Pfr1_with_virt, true, false,
      detected + "\nFailed to switch to HYP as required by Corvexia.\n\n", true, false },
    { "hyp kernel, switch works", true, false, Midr_cortex_a7, Pfr1_with_virt, true, true, detected,
      false, true },
    { "svc kernel, entered in svc", false, false, Midr_cortex_a7, Pfr1_with_virt, false, false, "",
      false, false },
    { "svc kernel, entered in hyp", false, true, Midr_cortex_a53, Pfr1_with_virt, false, false,
      "  Non-HYP kernel detected but running in HYP mode, switching back.\n", false, false },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      SetUp();
      cpu = Fake_arm_cpu();
      cpu.regs.MIDR = c.midr;
      cpu.regs.ID_PFR[1] = c.pfr1;
      cpu.hyp = c.in_hyp;
      // A fresh platform clears switch_calls and the kernel level from the case before. It also
      // clears the cpu pointer, which therefore has to be set again.
      plat = Test_arm_platform();
      plat.cpu = &cpu;
      plat.switch_succeeds = c.switch_succeeds;
      plat.switch_enters_hyp = c.switch_enters_hyp;

      Kip_page page = hyp_kernel(c.hyp_kernel);
      Loader_run r = configure(page);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.ended, c.ended);
      EXPECT_EQ(cpu.hyp, c.hyp_after);
      EXPECT_EQ(cpu.switches_to_svc, !c.hyp_kernel && c.in_hyp ? 1u : 0u);
      // The level follows the kernel's feature string alone and is set even when the run ends in
      // an error.
      EXPECT_EQ(plat.kernel_el(), c.hyp_kernel ? EL_Support::EL2 : EL_Support::EL1);
      // Only a HYP kernel in supervisor mode with a capable CPU asks the board.
      bool asks = c.hyp_kernel && !c.in_hyp && c.out.find("Virtualization") == std::string::npos;
      EXPECT_EQ(plat.switch_calls, asks ? 1u : 0u);
    }
}

TEST_F(Platform_arm_test, HypHandOverToASupervisorKernel)
{
  // Entered in HYP mode, a kernel without "arm:hyp": the HYP regime's
  // caches cleaned to memory and off before anything else (a later write of
  // HSCTLR must not turn them off uncleaned, and supervisor mode would not
  // see their dirty lines), the HYP level released, the firmware's armed
  // virtual timer stopped and HVBAR at the loader's table while still in
  // HYP mode, then the drop and the supervisor regime's instruction cache.
  // Without the generic timer its registers stay alone. Every other
  // combination leaves the CPU's state to the kernel.
  using Ops = std::vector<std::string>;
  const Ops release = { "write HCR",  "write HSTR",   "write HCPTR", "read HDCR",
                        "write HDCR", "write HSCTLR", "write SCTLR" };
  Ops with_timer = { "caches_off hyp" };
  with_timer.insert(with_timer.end(), release.begin(), release.end());
  with_timer.insert(with_timer.end(), { "release_hyp_timers", "install_hyp_stub_vectors",
                                        "switch_hyp_to_svc", "icache_on svc" });
  Ops without_timer = { "caches_off hyp" };
  without_timer.insert(without_timer.end(), release.begin(), release.end());
  without_timer.insert(without_timer.end(),
                       { "install_hyp_stub_vectors", "switch_hyp_to_svc", "icache_on svc" });
  struct Case
  {
    const char *name;
    bool hyp_kernel, in_hyp;
    uint32_t pfr1;
    Ops ops;
  };
  const Case cases[] = {
    { "svc kernel from hyp, generic timer", false, true, Pfr1_with_virt, with_timer },
    { "svc kernel from hyp, no generic timer", false, true, Pfr1_with_virt & ~0xf0000u,
      without_timer },
    { "svc kernel from svc", false, false, Pfr1_with_virt, {} },
    { "hyp kernel in hyp", true, true, Pfr1_with_virt, {} },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      SetUp();
      cpu = Fake_arm_cpu();
      cpu.regs.MIDR = Midr_cortex_a53;
      cpu.regs.ID_PFR[1] = c.pfr1;
      cpu.hyp = c.in_hyp;
      Kip_page page = hyp_kernel(c.hyp_kernel);
      ASSERT_FALSE(configure(page).ended);
      EXPECT_EQ(cpu.ops, c.ops);
    }
}

TEST_F(Platform_arm_test, HypReleaseWritesTheControlRegisters)
{
  // Whatever the firmware or reset left: HCR, HSTR and HCPTR without traps,
  // HDCR with its number of counters only, HSCTLR whole (the value has no
  // bit of the old one), and SCTLR with the MMU and the data cache off and
  // CP15BEN set, its other bits kept.
  using Reg = Arm_cpu::Reg;
  constexpr uint32_t Hsctlr_loader = 0x30c51838; ///< RES1, CP15BEN, I
  struct Case
  {
    const char *name;
    uint32_t hdcr, hsctlr, sctlr;
    uint32_t want_hdcr, want_sctlr;
  };
  const Case cases[] = {
    { "reset-like", 0x00000004, 0x00000000, 0x00c50078, 0x4, 0x00c50078 },
    { "every trap, 31 counters", 0x00060fff, 0xffffffff, 0x00c5187d, 0x1f, 0x00c51878 },
    { "no counters", 0xfffffee0, 0x42000003, 0x40c50859, 0x0, 0x40c50878 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      SetUp();
      cpu = Fake_arm_cpu();
      cpu.regs.MIDR = Midr_cortex_a7;
      cpu.regs.ID_PFR[1] = Pfr1_with_virt;
      cpu.hyp = true;
      cpu.reg(Reg::Hcr) = 0x08000038; // TGE, AMO, IMO, FMO
      cpu.reg(Reg::Hstr) = 0x8000;
      cpu.reg(Reg::Hcptr) = 0xffffffff;
      cpu.reg(Reg::Hdcr) = c.hdcr;
      cpu.reg(Reg::Hsctlr) = c.hsctlr;
      cpu.reg(Reg::Sctlr) = c.sctlr;
      Kip_page page = hyp_kernel(false);
      ASSERT_FALSE(configure(page).ended);
      EXPECT_EQ(cpu.reg(Reg::Hcr), 0u);
      EXPECT_EQ(cpu.reg(Reg::Hstr), 0u);
      EXPECT_EQ(cpu.reg(Reg::Hcptr), 0x33ffu);
      EXPECT_EQ(cpu.reg(Reg::Hdcr), c.want_hdcr);
      EXPECT_EQ(cpu.reg(Reg::Hsctlr), Hsctlr_loader);
      EXPECT_EQ(cpu.reg(Reg::Sctlr), c.want_sctlr);
    }
}

TEST_F(Platform_arm_test, KipRecordsTheIdentificationRegisters)
{
  struct Case
  {
    uint32_t midr;
    bool feature_regs;
  };
  const Case cases[] = {
    { Midr_arm1176, true }, // ARM1176 already has the CPUID scheme
    { Midr_cortex_a7, true },
    { Midr_cortex_a53, true },
    { 0x41069265, false }, // architecture field 6: the six main registers only
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.midr);
      SetUp();
      cpu = Fake_arm_cpu();
      // The register record is treated as an array of words, each with its own value (word 4 is
      // 0x1004), so a swapped or shifted copy shows up.
      uint32_t *v = reinterpret_cast<uint32_t *>(&cpu.regs);
      for (unsigned i = 0; i < sizeof(Arm_cpuinfo) / 4; ++i)
        v[i] = 0x1000 + i;
      // Set after the pattern, which also covers MIDR, because this value decides how many
      // registers are recorded.
      cpu.regs.MIDR = c.midr;

      Kip_page page = hyp_kernel(false);
      Arm_cpuinfo &kip_ids = page.kip()->platform_info.arch.cpuinfo;
      // Words that the loader does not write keep 0xaaaaaaaa, which tells "left alone" apart from
      // "written as zero".
      std::memset(&kip_ids, 0xaa, sizeof(kip_ids));
      // The fields beside the CPU record get values of their own, to show that filling the record
      // leaves them unchanged.
      page.kip()->platform_info.name[0] = 'r';
      page.kip()->platform_info.is_mp = 7;
      ASSERT_FALSE(configure(page).ended);

      const uint32_t *k = reinterpret_cast<const uint32_t *>(&kip_ids);
      for (unsigned i = 0; i < sizeof(Arm_cpuinfo) / 4; ++i)
        {
          // The first six words are expected for every CPU, the rest only where the CPUID scheme
          // exists.
          uint32_t want = i < 6 || c.feature_regs ? v[i] : 0xaaaaaaaa;
          EXPECT_EQ(k[i], want) << "word " << i;
        }
      EXPECT_EQ(page.kip()->platform_info.name[0], 'r');
      EXPECT_EQ(page.kip()->platform_info.is_mp, 7u);
    }
}

TEST_F(Platform_arm_test, ParkingCodeIsReservedEvenOverAnotherRegion)
{
  unsigned long start = reinterpret_cast<unsigned long>(cpu_bootup_code_start);
  // The region spans the page with the parking code and the next one, so it covers the code even
  // across a page boundary: a start of 0x12340 gives 0x12000 to 0x13fff. The output of this step
  // is not of interest.
  loader_output([&] {
    regions.add(Region(start & ~0xfffUL, (start | 0xfffUL) + 0x1000, ".ignistart", Region::Boot));
  });
  Kip_page page = hyp_kernel(false);
  ASSERT_FALSE(configure(page).ended);

  Region *r = regions.find(Region(cpu_bootup_code_start));
  ASSERT_NE(r, nullptr);
  bool found = false;
  // The two regions overlap, so find() may return either; the entry is looked up by name instead.
  for (Region *i = regions.begin(); i < regions.end(); ++i)
    if (i->name() == std::string(".cpu_boot"))
      {
        found = true;
        EXPECT_EQ(i->begin(), start);
        // The end is the last byte, so the reserved code is 0x5c bytes long.
        EXPECT_EQ(i->end(), start + 0x5b);
        EXPECT_EQ(i->type(), Region::Root);
        EXPECT_EQ(i->sub_type(), 0);
      }
  EXPECT_TRUE(found);
}

TEST_F(Platform_arm_test, EmptyParkingCodeFailsItsAssertion)
{
  // Equal bounds give size 0. The check below leaves out the text in front of the colon, which
  // depends on where the assertion stands.
  Loader_run r = run_loader([] { reserve_cpu_boot_code(0x1000, 0x1000); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, HasSubstr(": Assertion `size > 0' failed.\nAssertion\n"));
}

TEST_F(Platform_arm_test, FirmwareSpinPageStaysReservedOnMultiCoreBoards)
{
  // The options describe RAM: the spin page is reserved where the firmware
  // holds the other CPUs and RAM has page 0.
  struct Case
  {
    uint32_t midr;
    uint64_t ram_begin;
    bool reserved;
  };
  const Case cases[] = {
    { Midr_cortex_a7, 0, true },
    { Midr_cortex_a53, 0, true },
    { 0x410FD083, 0, true },              // Cortex-A72 (BCM2711)
    { Midr_arm1176, 0, false },           // one core: the firmware holds none
    { Midr_cortex_a7, 0x1000000, false }, // no RAM at page 0
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.midr << " " << c.ram_begin);
      // Without this the page reserved in one case would still be in the list and spoil the count
      // of the next.
      SetUp();
      cpu.regs.MIDR = c.midr;
      Use_arm_cpu use(&cpu);
      // The reservation must also be silent: any printed text fails the case.
      EXPECT_EQ(loader_output([&] {
                  ram.add(Region(c.ram_begin, 0x3bffffff, ".ram", Region::Ram));
                  plat.reserve_firmware_memory();
                }),
                "");
      ASSERT_EQ(regions.end() - regions.begin(), c.reserved ? 1 : 0);
      if (c.reserved)
        {
          EXPECT_EQ(regions.begin()->begin(), 0u);
          // Inclusive, so exactly the first 4 KiB are held.
          EXPECT_EQ(regions.begin()->end(), 0xfffu);
          EXPECT_STREQ(regions.begin()->name(), ".mpspin");
          EXPECT_EQ(regions.begin()->type(), Region::Arch);
        }
    }
}
