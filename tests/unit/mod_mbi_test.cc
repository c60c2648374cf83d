/* The module information block handed to the started system. */
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "host_runtime.h"
#include "internal_module.h"
#include "module_table.h"

using testing::EndsWith;

namespace {

// Builds the module information block from tables written into simulated RAM and checks its layout
// to the byte. load() writes table and payloads, converts the table and reserves its memory;
// build() then has construct_mbi() move the modules to Modaddr and fill the block. In the block, a
// 48-byte header is followed by the module entries and then by their command lines. Entries are
// ordered by kind, while payloads are packed by their original address, so the two orders differ.
constexpr uintptr_t Hdr = Loader_entry + 0x2180;
constexpr unsigned long Modaddr = 0x01100000;

/* An internal module that also scribbles on flags, which must not survive. */
struct Blob : Internal_module_base
{
  Blob() : Internal_module_base("dt cmd") {}
  // mod_end is exclusive, so this module is 0x100 bytes long. The test expects flags of 0 in its
  // entry, not the 99 set here.
  void set_region(q7util_q7mod_mod *m) const override
  {
    m->mod_start = 0x01380000;
    m->mod_end = 0x01380100;
    m->flags = 99;
  }
};

// The platform is declared before the member that takes its address, since members are built in
// declaration order. The internal list starts empty; a test adds to it before calling build().
struct Mbi : testing::Test
{
  Module_ram mem;
  Fake_platform plat;
  Use_platform use{ &plat };
  Boot_modules_image_mode mods;
  Internal_module_list internal;

  // Payload i is filled from seed i + 1, which leaves seed 0 free to mark an entry whose contents
  // are not checked. The table has to be converted before reserve() reads it.
  void load(const std::vector<Mod_entry> &entries)
  {
    Table_desc t;
    t.mods = entries;
    for (size_t i = 0; i < entries.size(); ++i)
      fill_payload(entries[i].start, entries[i].size, static_cast<unsigned char>(i + 1));
    write_table(Hdr, t);
    point_image_info_at(Hdr);
    loader_output([&] {
      init_modules_infos();
      mods.reserve();
    });
  }

  q7util_q7mod_info *build()
  {
    q7util_q7mod_info *mbi = nullptr;
    loader_output([&] { mbi = mods.construct_mbi(Modaddr, internal); });
    return mbi;
  }

  // The addresses rise in table order but the roles are mixed, so sorting entries by role has a
  // visible effect. Sizes 0x2000 and 0x1001 both take two pages, one exactly and one by a single
  // extra byte.
  static std::vector<Mod_entry> five()
  {
    return { { 3, 0x01010000, 0x100, "rt", "rt a" },
             { 5, 0x01011000, 0x2000, "odd", "odd" },
             { 1, 0x01014000, 0x1001, "kern", "kern -v" },
             { 2, 0x01017000, 0x10, "om", "om" },
             { 0, 0x01018000, 0x20, "blob", "blob x" } };
  }
};

const char *str(uint64_t a)
{
  return reinterpret_cast<const char *>(static_cast<uintptr_t>(a));
}

}

TEST_F(Mbi, BaseModulesFirstThenTheOthersThenInternalModules)
{
  load(five());
  Blob blob;
  internal.push_front(&blob);
  q7util_q7mod_info *mbi = build();
  ASSERT_NE(mbi, nullptr);
  uintptr_t block = reinterpret_cast<uintptr_t>(mbi);
  EXPECT_EQ(block % 0x1000, 0u);

  EXPECT_EQ(mbi->flags, 0u);
  EXPECT_EQ(mbi->cmdline, 0u);
  EXPECT_EQ(mbi->mods_count, 6u);
  EXPECT_EQ(mbi->mods_addr, block + 48);
  EXPECT_EQ(mbi->vbe_ctrl_info | mbi->vbe_mode_info | mbi->_pad, 0u);

  // Packed in address order: rt, odd, kern, om, blob.
  struct Want
  {
    uint64_t flags, start, size;
    const char *cmdline;
    uint64_t cmd_off;
    unsigned seed;
  } want[] = {
    { 3, 0x01100000, 0x100, "rt a", 240, 1 },  { 1, 0x01103000, 0x1001, "kern -v", 248, 3 },
    { 2, 0x01105000, 0x10, "om", 256, 4 },     { 5, 0x01101000, 0x2000, "odd", 260, 2 },
    { 0, 0x01106000, 0x20, "blob x", 264, 5 }, { 0, 0x01380000, 0x100, "dt cmd", 272, 0 },
  };
  auto *e = reinterpret_cast<q7util_q7mod_mod *>(static_cast<uintptr_t>(mbi->mods_addr));
  for (int i = 0; i < 6; ++i)
    {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(e[i].flags, want[i].flags);
      EXPECT_EQ(e[i].mod_start, want[i].start);
      EXPECT_EQ(e[i].mod_end, want[i].start + want[i].size);
      EXPECT_EQ(e[i].cmdline, block + want[i].cmd_off);
      EXPECT_STREQ(str(e[i].cmdline), want[i].cmdline);
      // Seed 0 belongs to the internal module, which only names a range that nobody filled.
      if (want[i].seed)
        EXPECT_TRUE(
          payload_intact(static_cast<uintptr_t>(e[i].mod_start), want[i].size, want[i].seed));
    }
  // String rounding: "om" (2) and "odd" (3) take 4 bytes, "rt a" (4) takes 8.
  EXPECT_EQ(std::memcmp(str(block + 256), "om\0\0odd\0", 8), 0);

  // The block must itself be recorded as a region, so that later users of the region list see its
  // page as taken.
  Region *r = regions.find(Region(static_cast<uint64_t>(block)));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name(), ".mbi_rt");
  EXPECT_EQ(r->type(), Region::Root);
  EXPECT_EQ(r->sub_type(), 7);
  EXPECT_EQ(r->size(), 0x1000u);
}

TEST_F(Mbi, FiveImageModulesPutTheFirstStringAt208)
{
  load(five());
  q7util_q7mod_info *mbi = build();
  uintptr_t block = reinterpret_cast<uintptr_t>(mbi);
  EXPECT_EQ(mbi->mods_count, 5u);
  EXPECT_EQ(mbi->mods_addr, block + 48);
  auto *e = reinterpret_cast<q7util_q7mod_mod *>(block + 48);
  // Five entries of 32 bytes behind the 48-byte header: 48 + 160 = 208.
  EXPECT_EQ(e[0].cmdline, block + 208);
}

TEST_F(Mbi, FatalEnds)
{
  struct Case
  {
    const char *what;
    std::vector<Mod_entry> mods;
    void (*spoil)();
    std::string tail;
  } cases[] = {
    { "no module at all",
      {},
      [] {},
      ": virtual q7util_q7mod_info* Boot_modules_image_mode::construct_mbi(long unsigned int, "
      "const Internal_module_list&): Assertion `mod_count >= 1' failed.\nAssertion\n" },
    { "no free RAM for the block", five(),
      [] { regions.add(Region(0x01000000, 0x013fffff, ".all", Region::Arch), true); },
      "fatal: could not allocate MBI memory: 4096 bytes\n\n" },
    { "an empty module",
      { { 1, 0x01010000, 0x10, "kern", "kern" }, { 0, 0x01011000, 0, "void", "void" } },
      [] {},
      "Module 1 'void' empty, modules must not have zero size.\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      // The cases share one fixture, so what the last one left behind, such as a region over all
      // RAM, has to go first.
      mem.reset();
      Table_desc t;
      t.mods = c.mods;
      write_table(Hdr, t);
      point_image_info_at(Hdr);
      // reserve() is left out on purpose: it has its own assertion on an empty module and would
      // stop before construct_mbi() could report one.
      loader_output([] { init_modules_infos(); });
      c.spoil();
      Loader_run r = run_loader([&] { mods.construct_mbi(Modaddr, internal); });
      EXPECT_TRUE(r.ended);
      EXPECT_THAT(r.out, EndsWith(c.tail));
    }
}
