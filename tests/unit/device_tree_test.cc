/* The firmware's device tree: found only in RAM, kept out of placements, listed on request. */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_tree.h"
#include "fake_platform.h"
#include "host_runtime.h"
#include "module_table.h"
#include "platform-arm.h"

namespace {

constexpr uintptr_t Ram_end = Module_ram::Base + Module_ram::Size; ///< one past the bank
constexpr uintptr_t Tree_at = 0x01100000; ///< where the modules are packed by default

/* A header with `magic` and `size`, then bytes that differ from byte to byte. */
void write_tree(uintptr_t at, uint32_t size, uint32_t magic = Fdt::Magic, uint32_t header_size = 0)
{
  unsigned char *p = reinterpret_cast<unsigned char *>(at);
  uint32_t words[2] = { magic, header_size ? header_size : size };
  for (unsigned w = 0; w < 2; ++w)
    for (unsigned b = 0; b < 4; ++b)
      p[4 * w + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
  for (uint32_t i = 8; i < size; ++i)
    p[i] = static_cast<unsigned char>(i * 13 + 5);
}

const Region *dtb_region()
{
  for (const Region *r = regions.begin(); r < regions.end(); ++r)
    if (r->name() && std::strcmp(r->name(), ".dtb") == 0)
      return r;
  return nullptr;
}

struct Tree : testing::Test
{
  Module_ram mem;
  Device_tree dt;

  bool offer(uintptr_t at)
  {
    dt.offer(at);
    bool found = false;
    EXPECT_EQ(loader_output([&] { found = dt.reserve(); }), "");
    EXPECT_EQ(found, dt.found());
    return found;
  }
};

}

TEST_F(Tree, ValidTreesAreReserved)
{
  struct Case
  {
    const char *what;
    uintptr_t at;
    uint32_t size;
  } cases[] = {
    { "where the modules go", Tree_at, 0x1234 },
    { "unaligned", Tree_at + 2, 0x801 },
    { "header only", Tree_at, Fdt::Header_size },
    { "up to the last byte of RAM", Ram_end - 0x2000, 0x2000 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      mem.reset();
      write_tree(c.at, c.size);
      ASSERT_TRUE(offer(c.at));
      EXPECT_EQ(dt.start(), c.at);
      EXPECT_EQ(dt.size(), c.size);
      const Region *r = dtb_region();
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->begin(), c.at);
      EXPECT_EQ(r->end(), c.at + c.size - 1);
      EXPECT_EQ(r->type(), Region::Arch);
      q7util_q7mod_mod m = {};
      dt.set_region(&m);
      EXPECT_EQ(m.mod_start, c.at);
      EXPECT_EQ(m.mod_end, c.at + c.size);
    }
}

TEST_F(Tree, AnythingElseIsLeftAlone)
{
  struct Case
  {
    const char *what;
    uintptr_t at;
    uint32_t size, magic, header_size;
  } cases[] = {
    { "no tree named", 0, 0, 0, 0 },
    { "wrong magic", Tree_at, 0x100, 0xedfe0dd0, 0 },
    { "smaller than its header", Tree_at, 0x100, Fdt::Magic, Fdt::Header_size - 1 },
    { "runs past the end of RAM", Ram_end - 0x1000, 0x1000, Fdt::Magic, 0x1001 },
    { "a size that wraps", Ram_end - 0x1000, 0x1000, Fdt::Magic, 0xffffffff },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      mem.reset();
      if (c.at)
        write_tree(c.at, c.size, c.magic, c.header_size);
      EXPECT_FALSE(offer(c.at));
      EXPECT_EQ(regions.end(), regions.begin());
    }
}

TEST_F(Tree, NothingOutsideRamIsRead)
{
  // Not mapped in this process: a read would fault.
  EXPECT_FALSE(offer(Ram_end + 0x10000));
  // The header would straddle the end of RAM.
  EXPECT_FALSE(offer(Ram_end - Fdt::Header_size + 4));
}

TEST_F(Tree, APartInAReservedPageStaysThere)
{
  // As the firmware's spin page holds the start of a tree placed at 0x100.
  regions.add(Region(Tree_at, Tree_at + 0xfff, ".mpspin", Region::Arch));
  write_tree(Tree_at + 0x100, 0x1800);
  ASSERT_TRUE(offer(Tree_at + 0x100));
  const Region *r = dtb_region();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->begin(), Tree_at + 0x1000);
  EXPECT_EQ(r->end(), Tree_at + 0x18ff);
  q7util_q7mod_mod m = {};
  dt.set_region(&m);
  EXPECT_EQ(m.mod_start, Tree_at + 0x100); // the kernel is told the whole tree
  EXPECT_EQ(m.mod_end, Tree_at + 0x1900);

  // Wholly inside: nothing more to reserve, the tree is still there.
  mem.reset();
  regions.add(Region(Tree_at, Tree_at + 0xfff, ".mpspin", Region::Arch));
  write_tree(Tree_at + 0x100, 0x200);
  EXPECT_TRUE(offer(Tree_at + 0x100));
  EXPECT_EQ(dtb_region(), nullptr);
}

namespace {

/* The ARM layer with a tree in r2 and the modules of a test table. */
class Dt_platform : public Platform_arm
{
public:
  void init() override {}
  void setup_memory_map() override {}
  Boot_modules *modules() override { return mods; }
  bool probe() override { return true; }

  unsigned long r2 = 0;
  Boot_modules *mods = nullptr;

protected:
  unsigned long device_tree_address() override { return r2; }
};

constexpr uintptr_t Hdr = Loader_entry + 0x2180;

struct Dt_boot : testing::Test
{
  Module_ram mem;
  Dt_platform plat;
  Use_platform use{ &plat };
  Boot_modules_image_mode image;
  Internal_module_list internal;

  /* The boot driver's order: init_dt, the RAM map, the hook, the table, the MBI. */
  q7util_q7mod_info *boot(const std::string &loader_cmdline, uint32_t tree_size)
  {
    Table_desc t;
    t.loader_cmdline = loader_cmdline;
    t.mods = { { 1, 0x01010000, 0x1800, "kern", "kern" },
               { 0, 0x01012000, 0x300, "blob", "blob x" } };
    fill_payload(0x01010000, 0x1800, 1);
    fill_payload(0x01012000, 0x300, 2);
    write_table(Hdr, t);
    point_image_info_at(Hdr);
    write_tree(Tree_at, tree_size);
    plat.r2 = Tree_at;
    plat.mods = &image;
    q7util_q7mod_info *mbi = nullptr;
    loader_output([&] {
      init_modules_infos();
      plat.init_dt(internal);
      plat.exit_boot_services();
      image.reserve();
      mbi = image.construct_mbi(Tree_at, internal);
    });
    return mbi;
  }

  static bool tree_intact(uint32_t size)
  {
    for (uint32_t i = 8; i < size; ++i)
      if (reinterpret_cast<unsigned char *>(Tree_at)[i] != static_cast<unsigned char>(i * 13 + 5))
        return false;
    return true;
  }
};

q7util_q7mod_mod const *entries(q7util_q7mod_info const *mbi)
{
  return reinterpret_cast<q7util_q7mod_mod const *>(static_cast<uintptr_t>(mbi->mods_addr));
}

}

TEST_F(Dt_boot, TheModulesArePackedBehindTheTreeWhichTheOptionLists)
{
  q7util_q7mod_info *mbi = boot("ignistart -dtb", 0x1234);
  ASSERT_NE(mbi, nullptr);
  ASSERT_EQ(mbi->mods_count, 3u);
  auto const *e = entries(mbi);
  // Packed at the first free page behind the tree, which is unchanged.
  EXPECT_EQ(e[0].mod_start, 0x01102000u);
  EXPECT_EQ(e[1].mod_start, 0x01104000u);
  EXPECT_TRUE(payload_intact(0x01102000, 0x1800, 1));
  EXPECT_TRUE(payload_intact(0x01104000, 0x300, 2));
  EXPECT_TRUE(tree_intact(0x1234));
  EXPECT_EQ(e[2].flags, 0u);
  EXPECT_EQ(e[2].mod_start, Tree_at);
  EXPECT_EQ(e[2].mod_end, Tree_at + 0x1234);
  EXPECT_STREQ(reinterpret_cast<const char *>(static_cast<uintptr_t>(e[2].cmdline)), "dtb");
}

TEST_F(Dt_boot, WithoutTheOptionTheTreeIsOnlyKept)
{
  q7util_q7mod_info *mbi = boot("ignistart -modaddr 0x01100000", 0x1234);
  ASSERT_NE(mbi, nullptr);
  EXPECT_EQ(mbi->mods_count, 2u);
  EXPECT_EQ(entries(mbi)[0].mod_start, 0x01102000u);
  EXPECT_TRUE(tree_intact(0x1234));
}
