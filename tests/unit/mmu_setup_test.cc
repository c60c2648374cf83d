#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arch/arm/mmu_setup.h"
#include "boot_lists.h"
#include "host_runtime.h"
#include "sim_ram.h"

namespace {

/* A CPU whose features the test chooses; it records the enable calls. */
struct Fake_mmu_cpu : Mmu_cpu
{
  unsigned vmsa_support() override { return vmsa; }
  bool running_in_hyp_mode() override { return hyp; }
  char const *coherency_refusal() override { return coherency; }
  bool cache_geometry_ok() override { return geometry_ok; }
  void enable(Mmu::Format f, uint32_t root, bool emptied) override
  {
    enables.push_back({ f, root, emptied });
  }

  struct Enable
  {
    Mmu::Format format;
    uint32_t root;
    bool emptied;
  };

  unsigned vmsa = 5;
  bool hyp = true;
  char const *coherency = nullptr;
  bool geometry_ok = true;
  std::vector<Enable> enables;
};

const Mmu::Range Windows[] = { { 0x3f000000, 0x3fffffff }, { 0x40000000, 0x4003ffff } };
const uint64_t Bank_first = 0x100000, Bank_last = 0x4fffff;

struct MmuSetup : Boot_lists
{
  Sim_ram mem{ Bank_first, Bank_last - Bank_first + 1 };
  Fake_mmu_cpu cpu;

  void SetUp() override
  {
    Boot_lists::SetUp();
    bank(Bank_first, Bank_last);
    reserve(0x100000, 0x10ffff, "kernel", Region::Kernel);
  }
  void TearDown() override { Mmu_setup::after_caches_off(); }

  bool caches_on(std::string *out, Mmu_setup::Keep_out keep_out = { nullptr, 0 })
  {
    bool on = false;
    *out = loader_output([&] { on = Mmu_setup::caches_on(cpu, Windows, 2, keep_out); });
    return on;
  }

  static Region const *listed_tables()
  {
    for (Region const *r = regions.begin(); r < regions.end(); ++r)
      if (std::strcmp(r->name(), ".mmu") == 0)
        return r;
    return nullptr;
  }

  bool all(uint64_t first, uint64_t last, unsigned char v) const
  {
    for (uint64_t a = first; a <= last; ++a)
      if (*mem.at(static_cast<uintptr_t>(a)) != v)
        return false;
    return true;
  }
};

/*
 * The tables lie in the last MiB of RAM, reserved while the loader places
 * things, off the list the kernel gets, and free memory once the MMU is off.
 */
TEST_F(MmuSetup, TablesAtTheTopOfRamUntilTheHandOver)
{
  std::string out;
  ASSERT_TRUE(caches_on(&out));
  EXPECT_EQ("", out);

  Region t = Mmu_setup::tables();
  ASSERT_FALSE(t.invalid());
  EXPECT_EQ(Bank_last + 1 - 0x100000, t.begin()) << "the lowest free block of the last MiB";
  EXPECT_EQ(0u, t.begin() & 0xfff);
  Mmu::Range bank{ static_cast<uint32_t>(Bank_first), static_cast<uint32_t>(Bank_last) };
  EXPECT_EQ(Mmu::plan(Mmu::Format::Long, { &bank, 1, Windows, 2 }).bytes, t.size());
  ASSERT_NE(nullptr, listed_tables());
  EXPECT_EQ(t.begin(), listed_tables()->begin());
  EXPECT_EQ(Region::Arch, listed_tables()->type());

  ASSERT_EQ(1u, cpu.enables.size());
  EXPECT_EQ(Mmu::Format::Long, cpu.enables[0].format);
  EXPECT_EQ(t.begin(), cpu.enables[0].root);
  // The root's first entry leads to the first GiB's table, inside the area.
  uint64_t d;
  std::memcpy(&d, mem.at(static_cast<uintptr_t>(t.begin())), sizeof(d));
  EXPECT_EQ(Mmu::Long::Table, d & 3);
  EXPECT_TRUE(t.contains(Region(d & Mmu::Long::Addr_mask)));

  // After the drop to supervisor mode the same tables serve that regime.
  cpu.hyp = false;
  EXPECT_TRUE(Mmu_setup::resume(cpu));
  ASSERT_EQ(2u, cpu.enables.size());
  EXPECT_EQ(cpu.enables[0].root, cpu.enables[1].root);
  EXPECT_FALSE(cpu.enables[0].emptied) << "after reset the caches may hold anything";
  EXPECT_TRUE(cpu.enables[1].emptied) << "the hand-over before the drop emptied them";

  Mmu_setup::unlist_tables();
  EXPECT_EQ(nullptr, listed_tables());
  EXPECT_FALSE(Mmu_setup::tables().invalid()) << "in use until the MMU is off";
  Mmu_setup::after_caches_off();
  EXPECT_TRUE(Mmu_setup::tables().invalid());
  EXPECT_FALSE(Mmu_setup::resume(cpu));
}

/* The format follows the regime and the CPU; anything missing leaves the
   caches off with one line, nothing reserved and nothing enabled. */
struct Cpu_case
{
  unsigned vmsa;
  bool hyp;
  char const *coherency;
  bool geometry_ok;
  char const *line; ///< null: on, with `format`
  Mmu::Format format;
};

TEST_F(MmuSetup, FormatOrReasonPerCpu)
{
  const Cpu_case cases[] = {
    { 5, true, nullptr, true, nullptr, Mmu::Format::Long },
    { 5, false, nullptr, true, nullptr, Mmu::Format::Long },
    { 3, false, nullptr, true, nullptr, Mmu::Format::Short }, // the ARM1176
    { 3, true, nullptr, true, "  Caches stay off: no LPAE for HYP mode\n", Mmu::Format::Long },
    { 1, false, nullptr, true, "  Caches stay off: no table format this loader builds\n",
      Mmu::Format::Long },
    { 5, true, "ACTLR.SMP is clear and cannot be set", true,
      "  Caches stay off: ACTLR.SMP is clear and cannot be set\n", Mmu::Format::Long },
    { 5, true, nullptr, false, "  Caches stay off: cache geometry out of range\n",
      Mmu::Format::Long },
  };
  for (Cpu_case const &c : cases)
    {
      SCOPED_TRACE(c.line ? c.line : "on");
      SetUp();
      cpu = Fake_mmu_cpu();
      cpu.vmsa = c.vmsa;
      cpu.hyp = c.hyp;
      cpu.coherency = c.coherency;
      cpu.geometry_ok = c.geometry_ok;
      std::string out;
      bool on = caches_on(&out);
      EXPECT_EQ(!c.line, on);
      EXPECT_EQ(c.line ? c.line : "", out);
      if (on)
        {
          ASSERT_EQ(1u, cpu.enables.size());
          EXPECT_EQ(c.format, cpu.enables[0].format);
          EXPECT_EQ(0u, cpu.enables[0].root & (c.format == Mmu::Format::Short ? 0x3fff : 0xfff));
        }
      else
        {
          EXPECT_TRUE(cpu.enables.empty());
          EXPECT_EQ(nullptr, listed_tables());
          EXPECT_TRUE(Mmu_setup::tables().invalid());
        }
      Mmu_setup::after_caches_off();
    }
}

/* The loader's image and the firmware's device tree are not reserved yet
   when the tables are placed: the tables keep below them all the same,
   also where one pushes the window onto the other. */
TEST_F(MmuSetup, KeepsBelowWhatIsNotListedYet)
{
  const Mmu::Range keep_out[] = { { 0x300000, 0x3fffff }, { 0x4ff000, 0x5fefff } };
  std::string out;
  ASSERT_TRUE(caches_on(&out, { keep_out, 2 }));
  Region t = Mmu_setup::tables();
  EXPECT_EQ(0x200000u, t.begin()) << "the lowest free block of the MiB below both";
  EXPECT_LT(t.end(), 0x300000u);
}

TEST_F(MmuSetup, MapsItCannotCoverOrPlace)
{
  std::string out;
  // RAM above 4 GiB, as a "-mem=" bank could claim without the list's limit.
  ram.add_nolimitcheck(Region(0x100000000ull, 0x10fffffffull, ".ram", Region::Ram));
  EXPECT_FALSE(caches_on(&out));
  EXPECT_EQ("  Caches stay off: RAM above 4 GiB\n", out);

  // No free RAM for the tables: the bank is all reserved.
  SetUp();
  reserve(0x110000, Bank_last, "modules");
  EXPECT_FALSE(caches_on(&out));
  EXPECT_EQ("  Caches stay off: no free RAM for the tables\n", out);
  EXPECT_TRUE(cpu.enables.empty());
  EXPECT_EQ(nullptr, listed_tables());
}

/* "-presetmem" leaves the live tables alone and fills them once the MMU is
   off, so that the kernel finds every free byte preset. */
TEST_F(MmuSetup, PresetReachesTheTablesAfterTheHandOver)
{
  mem.fill(Bank_first, Bank_last - Bank_first + 1, 0x55);
  std::string out;
  ASSERT_TRUE(caches_on(&out));
  Region t = Mmu_setup::tables();
  std::vector<unsigned char> tables(mem.at(static_cast<uintptr_t>(t.begin())),
                                    mem.at(static_cast<uintptr_t>(t.end())) + 1);
  Mmu_setup::unlist_tables();

  Mmu_setup::preset(0x110000, static_cast<unsigned long>(Bank_last), 0xaa);
  EXPECT_TRUE(all(0x110000, t.begin() - 1, 0xaa));
  EXPECT_EQ(0, std::memcmp(tables.data(), mem.at(static_cast<uintptr_t>(t.begin())), tables.size()))
    << "the tables are intact while the MMU walks them";

  Mmu_setup::after_caches_off();
  EXPECT_TRUE(all(t.begin(), t.end(), 0xaa));

  // Without live tables the fill is the plain one.
  Mmu_setup::preset(0x110000, 0x11ffff, 0x01);
  EXPECT_TRUE(all(0x110000, 0x11ffff, 0x01));
}

}
