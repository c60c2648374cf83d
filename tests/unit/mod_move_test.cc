/* Packing the modules behind the module target address. */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "host_runtime.h"
#include "module_table.h"

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

constexpr uintptr_t Hdr = Loader_entry + 0x2180;
constexpr unsigned long Modaddr = 0x01100000;

struct Payload
{
  uintptr_t at;
  uint32_t size;
};

// payloads keeps what load() was last given, because expect_at() needs the sizes after the modules
// have moved. The module index stays the table index throughout; moving changes a module's start
// but not its place in the table.
struct Move : testing::Test
{
  Module_ram mem;
  Fake_platform plat;
  Use_platform use{ &plat };
  Boot_modules_image_mode mods;
  std::vector<Payload> payloads;

  /* A reserved table and payloads in table order, seeded by index. */
  void load(std::vector<Payload> p)
  {
    payloads = p;
    Table_desc t;
    for (size_t i = 0; i < p.size(); ++i)
      {
        std::string name = "m" + std::to_string(i);
        t.mods.push_back({ 0, p[i].at, p[i].size, name, name, false });
        // The seeds 1, 41, 81, 121 differ, so a module overwritten by another is noticed.
        // expect_at() uses the same formula, and the two must change together.
        fill_payload(p[i].at, p[i].size, static_cast<unsigned char>(i * 40 + 1));
      }
    write_table(Hdr, t);
    point_image_info_at(Hdr);
    loader_output([&] {
      init_modules_infos();
      mods.reserve();
    });
  }

  // Checks the start recorded in the table as well as the bytes at that address, since a copy
  // without an update, or the reverse, would leave the module unusable.
  void expect_at(unsigned i, uintptr_t at)
  {
    SCOPED_TRACE("module " + std::to_string(i));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mods.module(i).start), at);
    EXPECT_TRUE(payload_intact(at, payloads[i].size, static_cast<unsigned char>(i * 40 + 1)));
  }

  std::vector<Region> module_regions() const
  {
    std::vector<Region> v;
    for (Region *r = regions.begin(); r < regions.end(); ++r)
      if (r->name() == Boot_modules::Mod_reg)
        v.push_back(*r);
    return v;
  }
};

// Builds the line the loader prints for one move. The ends shown are inclusive: 0x10 bytes from
// 0x01101000 appear as 1101000-110100f. Addresses are in hex but the size in brackets is decimal,
// here 16.
std::string moving(int i, unsigned long src, unsigned long dest, unsigned long size)
{
  char b[128];
  std::snprintf(b, sizeof(b), "  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", i, src,
                src + size - 1, dest, dest + size - 1, static_cast<long>(size));
  return b;
}

// The range excludes its end, so an empty one counts as zero. That is the case for a module that
// fills its last page exactly.
bool zero(uintptr_t from, uintptr_t to)
{
  for (uintptr_t a = from; a < to; ++a)
    if (*reinterpret_cast<unsigned char *>(a))
      return false;
  return true;
}

}

TEST_F(Move, ModulesBelowTheirTargetMoveTopDownTheOthersBottomUp)
{
  // Table order C, A, D, B; by address A, B, C, D. A and B lie at or below
  // their targets, and A's target covers B's present place.
  load({ { 0x01200000, 0x1001 }, { 0x01010000, 0x2000 }, { 0x01300000, 1 }, { 0x01101000, 0x10 } });
  // Marks 0x01103000 to 0x01106fff, so that cleared page tails stand out from memory that was zero
  // before, and a write beyond the last page would show.
  mem.sim.fill(Modaddr + 0x3000, 0x4000, 0xaa);

  std::string out = loader_output([&] { mods.move_modules(Modaddr); });
  // In address order A, B, C, D take 2, 1, 2 and 1 pages, which gives the targets 0x01100000,
  // 0x01102000, 0x01103000 and 0x01105000. B must leave 0x01101000 before A arrives there, so the
  // upward moves run from the highest module down. C and D move down and go lowest first.
  EXPECT_EQ(out,
            "  Moving up to 4 modules behind 1100000\n" + moving(3, 0x01101000, 0x01102000, 0x10)
              + moving(1, 0x01010000, 0x01100000, 0x2000)
              + moving(0, 0x01200000, 0x01103000, 0x1001) + moving(2, 0x01300000, 0x01105000, 1));

  expect_at(1, 0x01100000);
  expect_at(3, 0x01102000);
  expect_at(0, 0x01103000);
  expect_at(2, 0x01105000);
  EXPECT_TRUE(zero(0x01102010, 0x01103000));
  EXPECT_TRUE(zero(0x01104001, 0x01105000)); // 4097 bytes: the rest of the page cleared
  EXPECT_TRUE(zero(0x01105001, 0x01106000)); // 1 byte: 4095 cleared
  EXPECT_EQ(*mem.sim.at(0x01106000), 0xaa);  // nothing beyond

  // Module regions in neighbouring pages merge, the one whose last byte
  // begins a page too; all are Root with sub-type 7.
  std::vector<Region> r = module_regions();
  ASSERT_EQ(r.size(), 1u);
  // The end is inclusive: the one-byte module occupies just 0x01105000.
  uint64_t want[][2] = { { 0x01100000, 0x01105000 } };
  for (size_t i = 0; i < r.size(); ++i)
    {
      EXPECT_EQ(r[i].begin(), want[i][0]);
      EXPECT_EQ(r[i].end(), want[i][1]);
      EXPECT_EQ(r[i].type(), Region::Root);
      EXPECT_EQ(r[i].sub_type(), 7);
    }
}

TEST_F(Move, CopyOrderFollowsWhereTheModulesLie)
{
  // The index in each log line is the table index, while the order of the lines is the order of
  // the copies. In the last case module 0 already sits at its target, so only module 1 is logged.
  struct Case
  {
    const char *what;
    std::vector<Payload> mods;
    std::string log;
  } cases[] = {
    { "all above the block: lowest first",
      { { 0x01300000, 0x800 }, { 0x01200000, 0x1000 } },
      moving(1, 0x01200000, 0x01100000, 0x1000) + moving(0, 0x01300000, 0x01101000, 0x800) },
    { "all below the block: highest first",
      { { 0x01010000, 0x800 }, { 0x01020000, 0x1000 } },
      moving(1, 0x01020000, 0x01101000, 0x1000) + moving(0, 0x01010000, 0x01100000, 0x800) },
    { "already in place: neither printed nor copied",
      { { 0x01100000, 0x800 }, { 0x01200000, 0x1000 } },
      moving(1, 0x01200000, 0x01101000, 0x1000) },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      mem.reset();
      load(c.mods);
      std::string out = loader_output([&] { mods.move_modules(Modaddr); });
      EXPECT_EQ(out, "  Moving up to 2 modules behind 1100000\n" + c.log);
      // Each module fits in one page, so the lower one goes to the target address and the other
      // exactly one page above, whatever their table order.
      expect_at(0, c.mods[0].at < c.mods[1].at ? 0x01100000 : 0x01101000);
      expect_at(1, c.mods[0].at < c.mods[1].at ? 0x01101000 : 0x01100000);
      for (const Region &r : module_regions())
        EXPECT_TRUE(r.type() == Region::Root && r.sub_type() == 7);
    }
}

TEST_F(Move, NoFreeBlockLargeEnoughEndsWithStatusFive)
{
  load({ { 0x01010000, 0x1000 }, { 0x01020000, 0x1001 } });
  // The sizes round to 0x1000 + 0x2000 = 0x3000 bytes, but from 0x013fe000 to the end of RAM at
  // 0x01400000 there are only 0x2000.
  Loader_run r = run_loader([&] { mods.move_modules(0x013fe000); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 5);
  EXPECT_THAT(r.out, StartsWith("  Moving up to 2 modules behind 13fe000\n"
                                "fatal: could not find free RAM region for modules\n"
                                "       need 3000 bytes above 13fe000\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("moving module")));
  // The search for room comes before any copy, so after the failure both modules are still intact
  // where they were.
  expect_at(0, 0x01010000);
  expect_at(1, 0x01020000);
}

TEST_F(Move, ATargetOutsideRamOrInsideAReservedRegionStops)
{
  load({ { 0x01010000, 0x10 } });
  // 0x01400000 is the first address past the simulated 4 MiB. The move is logged before the target
  // is checked, so the line appears although nothing is copied.
  Loader_run outside = run_loader(
    [&] { mods.move_module(0, reinterpret_cast<void *>(0x01400000)); });
  EXPECT_TRUE(outside.ended);
  EXPECT_EQ(outside.out,
            moving(0, 0x01010000, 0x01400000, 0x10) + "Panic: Would move outside of RAM\n");

  // A one-page region of another kind right at the target. The overlap is found before the copy,
  // which the last check confirms at the old address.
  loader_output([] { regions.add(Region(0x01100000, 0x01100fff, ".taken", Region::Arch)); });
  Loader_run taken = run_loader([&] { mods.move_module(0, reinterpret_cast<void *>(0x01100000)); });
  EXPECT_TRUE(taken.ended);
  EXPECT_THAT(taken.out, StartsWith(moving(0, 0x01010000, 0x01100000, 0x10)
                                    + "ERROR: module target [0x1100000-0x110000f) overlaps\n"));
  EXPECT_THAT(taken.out, HasSubstr("taken\n"));
  EXPECT_THAT(taken.out, EndsWith("cannot move module\n"));
  expect_at(0, 0x01010000);
}

namespace {

/* A module source whose modules are only start addresses. */
struct Starts : Boot_modules
{
  std::vector<uintptr_t> at;

  void reserve() override {}
  // Each module is one byte long, so that none is empty. The addresses are only numbers here and
  // have no memory behind them.
  Module module(unsigned i, bool) const override
  {
    auto *p = reinterpret_cast<const char *>(at[i]);
    return { p, p + 1, "m" };
  }
  unsigned num_modules() const override { return static_cast<unsigned>(at.size()); }
  q7util_q7mod_info *construct_mbi(unsigned long, const Internal_module_list &) override
  {
    return nullptr;
  }
  void move_module(unsigned, void *) override {}
  int base_mod_idx(Mod_info_flags) override { return -1; }
};

}

TEST(Mod_sorter, OrdersByAddressAndKeepsTableOrderOnEqualStarts)
{
  Starts s;
  s.at = { 0x5000, 0x3000, 0x5000, 0x1000, 0x3000 };
  // The sorter list is global, so its end is set back to the start to drop entries from earlier
  // use.
  mod_sorter_end = mod_sorter;
  for (unsigned short i = 0; i < s.at.size(); ++i)
    mod_insert_sorted(i, Mbi_mod_cmp(&s));
  // Index 3 has the lowest start. Indices 1 and 4 share 0x3000, 0 and 2 share 0x5000, and each
  // pair keeps its table order.
  EXPECT_EQ(std::vector<unsigned short>(mod_sorter, mod_sorter_end),
            (std::vector<unsigned short>{ 3, 1, 4, 0, 2 }));
}

TEST(Mod_sorter, The257thModuleStopsTheBoot)
{
  Starts s;
  s.at.assign(Max_mods + 1, 0x1000);
  mod_sorter_end = mod_sorter;
  Loader_run r = run_loader([&] {
    // The bound is inclusive, which makes one insertion more than the list can hold.
    for (unsigned short i = 0; i <= Max_mods; ++i)
      mod_insert_sorted(i, Mbi_mod_cmp(&s));
  });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, "too much modules for module sorter\n");
  // The end pointer stops exactly at capacity: the last insertion was refused before it could
  // write past the array.
  EXPECT_EQ(mod_sorter_end, mod_sorter + Max_mods);
}

TEST_F(Move, PayloadsOffPageBoundariesArriveIntact)
{
  // Direct-mode tables may put payloads anywhere. A page tail cleared behind
  // a moved module may hold the next one's bytes, and a module that moves up
  // may land on one that has not moved yet.
  struct Case
  {
    const char *what;
    std::vector<Payload> mods;
    std::vector<uintptr_t> at;
  };
  // In the first case the tail cleared behind module 0 runs from 0x01100010 to 0x01100fff and
  // covers module 1 at 0x01100020, so module 1 has to leave first. In the second, module 1 lands
  // on 0x01101000 to 0x01102fff, over module 2 at 0x01102030, which therefore must go before it.
  const Case cases[] = {
    { "two in the target's first page",
      { { 0x01100010, 0x10 }, { 0x01100020, 0x10 } },
      { 0x01100000, 0x01101000 } },
    { "the second moves up over the third",
      { { 0x01100010, 0x10 }, { 0x01100020, 0x2000 }, { 0x01102030, 0x10 } },
      { 0x01100000, 0x01101000, 0x01103000 } },
    { "unaligned, below the block",
      { { 0x01010008, 0x1ff8 }, { 0x01012004, 0x10 } },
      { 0x01100000, 0x01102000 } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      mem.reset();
      load(c.mods);
      loader_output([&] { mods.move_modules(Modaddr); });
      for (unsigned i = 0; i < c.at.size(); ++i)
        {
          expect_at(i, c.at[i]);
          uintptr_t end = c.at[i] + c.mods[i].size;
          // Rounds the end up to the next page: 0x01100010 gives 0x01101000. An end already on a
          // boundary stays as it is and leaves nothing to check.
          EXPECT_TRUE(zero(end, (end + 0xfff) & ~uintptr_t{ 0xfff })) << "tail of module " << i;
        }
    }
}

namespace {

/* A module source of given sizes, all starting at one page. */
struct Sizes : Boot_modules
{
  std::vector<uint32_t> size;

  void reserve() override {}
  Module module(unsigned i, bool) const override
  {
    auto at = [](uintptr_t a) { return reinterpret_cast<const char *>(a); };
    // The size is widened before the addition. 0x1000 + 0xffffe000 is 0xfffff000, so each module
    // taken alone still ends below 4 GiB.
    return { at(0x1000), at(0x1000 + uintptr_t{ size[i] }), "m" };
  }
  unsigned num_modules() const override { return static_cast<unsigned>(size.size()); }
  q7util_q7mod_info *construct_mbi(unsigned long, const Internal_module_list &) override
  {
    return nullptr;
  }
  void move_module(unsigned, void *) override {}
  int base_mod_idx(Mod_info_flags) override { return -1; }
};

}

TEST_F(Move, SizesAddingUpPast4GiBStopTheBoot)
{
  Sizes s;
  // Together they make 0x1ffffc000. Cut to 32 bits that would be 0xffffc000, a plausible but wrong
  // total, so the sum has to be checked for overflow.
  s.size = { 0xffffe000, 0xffffe000 };
  Loader_run r = run_loader([&] { s.move_modules(Modaddr); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, "  Moving up to 2 modules behind 1100000\n"
                   "Modules too large: their sizes add up past 4 GiB\n");
}
