/*
 * Checks where the loader's searches for free memory place a block, from the bottom up and from
 * the top down. The Lists tests fill the ram and regions lists and ask mem_manager, which looks
 * for RAM not covered by a reserved region; the FindFree tests call one Region_list directly with
 * a window. Region ends are inclusive, the last argument is the alignment as a power of two (12
 * means 0x1000), and a result of 0 means that nothing was found.
 */
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_runtime.h"
#include "memory.h"

using testing::HasSubstr;

namespace {

/* The boot's own lists, with storage of the test's. */
struct Lists : testing::Test
{
  Region ram_store[32];
  Region reg_store[300];

  // The lists outlive a test but their storage does not, so each test has to point them at its own
  // arrays before it adds anything.
  void SetUp() override
  {
    ram.init(ram_store, 32, "RAM", Region_list::No_limit, 0xBD000000);
    regions.init(reg_store, 300, "regions");
  }

  void bank(uint64_t b, uint64_t e)
  {
    loader_output([&] { ram.add(Region(b, e, ".ram", Region::Ram)); });
  }
  void reserve(uint64_t b, uint64_t e)
  {
    loader_output([&] { regions.add(Region(b, e, ".r", Region::Boot)); });
  }
};

}

TEST_F(Lists, FindFreeRamStartsAboveEight)
{
  bank(0, 0x3fffffff);
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0, ~0UL, 12), 0x1000u);
  // Without alignment the search gives 8 and not 0, which would read as a failure. Above, the same
  // start is rounded up to 0x1000.
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0, ~0UL, 0), 8u);
}

TEST_F(Lists, FindFreeRamFitsGapsExactly)
{
  bank(0, 0x3fffffff);
  reserve(0x1000, 0x1fff);
  reserve(0x3000, 0x3fff);
  // The gap from 0x2000 to 0x2fff is exactly 0x1000 bytes. The next call needs twice that and
  // moves on behind the second region.
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0x1000, ~0UL, 12), 0x2000u);
  EXPECT_EQ(mem_manager->find_free_ram(0x2000, 0x1000, ~0UL, 12), 0x4000u);
  // The minimum lies inside a reserved region, so the block starts right after it.
  EXPECT_EQ(mem_manager->find_free_ram(0x800, 0x3800, ~0UL, 11), 0x4000u);
}

TEST_F(Lists, FindFreeRamHonoursMinAndMaxAddress)
{
  bank(0, 0xffffff);
  bank(0x2000000, 0x2ffffff);
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0x500000, ~0UL, 12), 0x500000u);
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0x500001, ~0UL, 12), 0x501000u);
  // A block may end on max_addr itself, but a bank that begins there is skipped.
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0xfff000, 0xffffff, 12), 0xfff000u);
  // From 0xfff000 the block would end at 0x1000fff, beyond the first bank.
  EXPECT_EQ(mem_manager->find_free_ram(0x2000, 0xfff000, 0x2000000, 12), 0u);
  // The first bank is too small: the search goes on in the second.
  EXPECT_EQ(mem_manager->find_free_ram(0x1000000, 0, ~0UL, 12), 0x2000000u);
}

TEST_F(Lists, FindFreeRamFailsWhenNothingFits)
{
  bank(0, 0xffff);
  reserve(0x8000, 0x8fff);
  // The region splits the bank into 0x8000 and 0x7000 free bytes, and neither part holds 0x9000.
  EXPECT_EQ(mem_manager->find_free_ram(0x9000, 0, ~0UL, 12), 0u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x9000, 0, ~0UL, 12), 0u);
}

TEST_F(Lists, FindFreeRamRevTakesTheHighestBlock)
{
  bank(0, 0xffffff);
  bank(0x2000000, 0x2ffffff);
  reserve(0x2fff000, 0x2ffffff);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000, 0, ~0UL, 12), 0x2ffe000u);
  // This limit falls between the banks, so the top of the lower one is taken; the next limit only
  // touches the first byte of the upper bank.
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000, 0, 0x1ffffff, 12), 0xfff000u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000, 0, 0x2000000, 12), 0xfff000u);
}

TEST_F(Lists, FindFreeRamWithInvertedBoundsFailsItsAssertion)
{
  bank(0, 0xffffff);
  Loader_run r = run_loader([] { mem_manager->find_free_ram(0x1000, 0x800000, 0x400000, 12); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, HasSubstr("Assertion `_begin <= _end' failed."));
}

TEST(FindFree, BottomUpWindowCases)
{
  Region store[8];
  Region_list l;
  l.init(store, 8, "regions");
  EXPECT_EQ(l.find_free(Region(0x1000, 0x1fff), 0x1001, 0), 0u) << "window too small";
  EXPECT_EQ(l.find_free(Region(0x1001, 0x3fff), 0x1000, 12), 0x2000u);
  // After rounding up to 0x2000 the block ends exactly on the window's last byte; in the next call
  // the window is one byte shorter.
  EXPECT_EQ(l.find_free(Region(0x1001, 0x2fff), 0x1000, 12), 0x2000u);
  EXPECT_EQ(l.find_free(Region(0x1001, 0x2ffe), 0x1000, 12), 0u);
  loader_output([&] { l.add(Region(0x2000, 0xffffffff)); });
  // Below the entry only 0x1000 bytes are free, and above it the window has ended.
  EXPECT_EQ(l.find_free(Region(0x1000, 0xffffffff), 0x2000, 0), 0u)
    << "no wrap past the last entry";
}

TEST(FindFree, TopDownWindowCases)
{
  Region store[8];
  Region_list l;
  l.init(store, 8, "regions");
  EXPECT_EQ(l.find_free_rev(Region(0, 0xffff), 0x1000, 12), 0xf000u);
  // A block at 0 would have to reach 0xfff, one byte more than the window has.
  EXPECT_EQ(l.find_free_rev(Region(0, 0xffe), 0x1000, 12), 0u) << "window end below size - 1";
  loader_output([&] { l.add(Region(0xe000, 0xffff)); });
  // The entry takes the top 0x2000 bytes, so the block ends just below it, at 0xdfff.
  EXPECT_EQ(l.find_free_rev(Region(0, 0xffff), 0x1000, 12), 0xd000u);
  loader_output([&] { l.add(Region(0, 0xdfff)); });
  EXPECT_EQ(l.find_free_rev(Region(0, 0xffff), 0x1000, 12), 0u) << "collision with an entry at 0";
}

TEST(FindFree, ZeroSizeFailsItsAssertion)
{
  Region store[2];
  Region_list l;
  l.init(store, 2, "regions");
  // run_loader lets the test see the failed assertion as a result instead of ending with it.
  Loader_run r = run_loader([&] { l.find_free(Region(0, 0xffff), 0, 12); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, HasSubstr("Assertion `size > 0' failed."));
}
