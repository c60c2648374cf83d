/*
 * Checks inclusive address ranges and the ordered list that stores them, comparing the stored
 * bounds and the exact printed text. The list works in an array handed to it by init(), so a small
 * wrapper owns that array and gives back the stored bounds in list order. Printing code runs
 * inside loader_output(), which returns the text; code expected to assert or panic runs inside
 * run_loader(), which also reports that the run ended. Some tests rest on behaviour pinned by
 * others: a full list merges entries before it gives up, and an overlapping entry goes in front of
 * the one it overlaps.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_runtime.h"
#include "region.h"

using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// Merging compares names by address, so regions expected to merge must share this pointer; an
// equal string elsewhere in memory does not count.
const char *const Mod = ".Module";
const char *const Other = ".Other";

// Owns the array that the list works in. The vector must not be resized after construction,
// because the list was given its data pointer.
struct List
{
  std::vector<Region> store;
  Region_list l;

  explicit List(unsigned n, uint64_t size_limit = Region_list::No_limit,
                uint64_t addr_limit = Region_list::No_limit, const char *name = "regions")
  : store(n)
  {
    l.init(store.data(), n, name, size_limit, addr_limit);
  }

  unsigned count() const { return l.end() - l.begin(); }
  const Region &at(unsigned i) const { return l.begin()[i]; }

  // Copies the bounds in storage order, so one comparison checks order and content together. Both
  // ends are inclusive.
  std::vector<std::pair<uint64_t, uint64_t>> ranges() const
  {
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (Region *r = l.begin(); r < l.end(); ++r)
      v.emplace_back(r->begin(), r->end());
    return v;
  }
};

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

}

// The size is end - begin + 1: 0x1fff - 0x1000 + 1 = 0x1000. Numbers are padded to nine hex
// digits, and a longer one widens its column instead of being cut.
TEST(Region, PrintShowsRangeAndSizeInNineColumns)
{
  struct Case
  {
    Region r;
    const char *text;
  };
  const Case cases[] = {
    { Region(0x1000, 0x1fff, ".ram", Region::Ram), "  [     1000,      1fff] {     1000}" },
    // Values wider than 32 bits print whole.
    { Region(0x80000000, 0x13fffffff, ".ram", Region::Ram),
      "  [ 80000000, 13fffffff] { c0000000}" },
    { Region(0x100000000, 0x1ffffffff, ".ram", Region::Ram),
      "  [100000000, 1ffffffff] {100000000}" },
    { Region(0, 0xfffffffffffffffe), "  [        0, fffffffffffffffe] {ffffffffffffffff}" },
  };
  for (const Case &c : cases)
    EXPECT_EQ(loader_output([&] { c.r.print(); }), c.text);
}

// The printed name loses a leading dot and everything from the first space on; a null name prints
// as nothing. The kind is padded to six characters plus a space, so names line up.
TEST(Region, VprintNamesKindAndName)
{
  struct Case
  {
    Region r;
    const char *line;
  };
  const Case cases[] = {
    { Region(0x1000, 0x1fff, ".ignistart", Region::Boot),
      "    [     1000,      1fff] {     1000} Boot   ignistart\n" },
    { Region(0, 0xfff, nullptr, Region::No_mem),
      "    [        0,       fff] {     1000} Gap    \n" },
    { Region(0x2000, 0x2fff, "rom/path/kernel -opt", Region::Kernel),
      "    [     2000,      2fff] {     1000} Kern   rom/path/kernel\n" },
    { Region(0x2000, 0x2fff, "x", Region::Ombra0),
      "    [     2000,      2fff] {     1000} Ombra0 x\n" },
    { Region(0x2000, 0x2fff, "x", Region::Root),
      "    [     2000,      2fff] {     1000} Root   x\n" },
    { Region(0x2000, 0x2fff, "x", Region::Arch),
      "    [     2000,      2fff] {     1000} Arch   x\n" },
    { Region(0x2000, 0x2fff, "x", Region::Info),
      "    [     2000,      2fff] {     1000} Info   x\n" },
  };
  for (const Case &c : cases)
    EXPECT_EQ(loader_output([&] { c.r.vprint(); }), c.line);
}

TEST(Region, LongModuleNameShowsItsLast56Characters)
{
  // 4 + 60 + 7 = 71 characters, 15 more than are shown, so "rom/" and eleven of the a's must
  // disappear.
  std::string word = "rom/" + std::string(60, 'a') + "/kernel";
  // The option has to be cut off before the last 56 characters are taken, or it would use up five
  // of them.
  std::string name = word + " -opt";
  Region r(0x1000, 0x1fff, name.c_str(), Region::Kernel);
  std::string out = loader_output([&] { r.vprint(); });
  EXPECT_THAT(out, EndsWith(" Kern   " + word.substr(word.size() - 56) + "\n"));
}

TEST(Region, Predicates)
{
  // c straddles the end of a: they share 0x1800 to 0x1fff, which makes them overlap without either
  // containing the other.
  Region a(0x1000, 0x1fff), b(0x2000, 0x2fff), c(0x1800, 0x2800);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a.overlaps(b));
  EXPECT_TRUE(a.overlaps(c));
  EXPECT_TRUE(Region(0, 0xffff).contains(a));
  EXPECT_FALSE(a.contains(c));
  // The one-argument form makes a one-byte region. At address 0 that means begin and end are both
  // 0, which is the value treated as invalid.
  EXPECT_TRUE(Region(uint64_t{ 0 }).invalid());
  EXPECT_FALSE(Region(uint64_t{ 1 }).invalid());
  // The end is start + size - 1, so 0x1000 + 0x1000 - 1 = 0x1fff.
  EXPECT_EQ(Region::start_size(uint64_t{ 0x1000 }, 0x1000).end(), 0x1fffu);
  EXPECT_EQ(Region(0x1000, 0x1fff).size(), 0x1000u);
}

TEST(Region, InvertedRegionFailsItsAssertion)
{
  // The end lies just one below the begin, the smallest inversion there is.
  Loader_run ctor = run_loader([] { Region(0x2000, 0x1fff); });
  EXPECT_TRUE(ctor.ended);
  // MatchesRegex must match the whole output, so the leading pattern takes in the source path and
  // the digits stand for a line number that may move.
  EXPECT_THAT(ctor.out, MatchesRegex(".*region\\.cc:[0-9]+: Region::Region\\(.*\\): "
                                     "Assertion `_begin <= _end' failed\\.\nAssertion\n"));

  Region r(0x1000, 0x1fff);
  Loader_run setter = run_loader([&] { r.begin(0x3000); });
  EXPECT_TRUE(setter.ended);
  EXPECT_THAT(setter.out,
              HasSubstr("void Region::begin(uint64_t): Assertion `_begin <= _end' failed."));
  // r was captured by reference and keeps its new begin after the run has ended, so a caller that
  // survives the assertion is left with an inverted region.
  EXPECT_EQ(r.begin(), 0x3000u) << "the setter stores before it checks";

  // A fresh region is needed, since r is now inverted and would fail the check whatever end it was
  // given.
  Region s(0x1000, 0x1fff);
  Loader_run end_setter = run_loader([&] { s.end(0xfff); });
  EXPECT_THAT(end_setter.out,
              HasSubstr("void Region::end(uint64_t): Assertion `_begin <= _end' failed."));
}

TEST(Region, ZeroSizeFailsItsAssertion)
{
  // Size 0 would give the end 0xfff, below the start. The expected text shows that the size check
  // fires before the range check of the constructor.
  Loader_run r = run_loader([] { Region::start_size(uint64_t{ 0x1000 }, 0); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, HasSubstr("Assertion `size > 0' failed.\nAssertion\n"));
}

// The adds come out of order, so 0x3000 has to go between two entries and 0 in front of them all.
// Four regions of 0x1000 bytes add up to 0x4000.
TEST(RegionList, AddKeepsAddressOrderAndCountsSize)
{
  List l(8);
  loader_output([&] {
    l.l.add(Region(0x1000, 0x1fff));
    l.l.add(Region(0x5000, 0x5fff));
    l.l.add(Region(0x3000, 0x3fff));
    l.l.add(Region(0, 0xfff, ".low"));
  });
  EXPECT_EQ(l.ranges(),
            (Ranges{ { 0, 0xfff }, { 0x1000, 0x1fff }, { 0x3000, 0x3fff }, { 0x5000, 0x5fff } }));
  EXPECT_EQ(l.l.combined_size(), 0x4000u);
}

TEST(RegionList, SingleByteRegionIsStored)
{
  List l(8);
  loader_output([&] {
    l.l.add(Region(0x1000, 0x1000, Mod, Region::Boot, 3));
    // add() refuses this region as invalid, but add_nolimitcheck() takes it and stores it as the
    // single byte at address 0.
    l.l.add_nolimitcheck(Region(uint64_t{ 0 }));
  });
  EXPECT_EQ(l.ranges(), (Ranges{ { 0, 0 }, { 0x1000, 0x1000 } }));
  EXPECT_EQ(l.l.combined_size(), 2u);
}

TEST(RegionList, SingleByteRegionStillCollides)
{
  List l(8);
  loader_output([&] { l.l.add(Region(0x1000, 0x1000, Mod, Region::Boot)); });
  // The two regions share just the byte 0x1000. Because ends are inclusive, that is already an
  // overlap.
  Loader_run r = run_loader([&] { l.l.add(Region(0x800, 0x1000, ".x", Region::Kernel)); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, EndsWith("region overlap\n"));
}

TEST(RegionList, InvalidRegionIsRefusedWithWarning)
{
  List l(8, Region_list::No_limit, Region_list::No_limit, "RAM");
  std::string out = loader_output([&] { l.l.add(Region(uint64_t{ 0 })); });
  EXPECT_EQ(out, "  WARNING: trying to add invalid region to RAM list.\n");
  EXPECT_EQ(l.count(), 0u);
}

TEST(RegionList, AddressLimitClipsAndDrops)
{
  // The limit is the first address not allowed: 0xBD000000 is 3024 MB, so the highest byte kept is
  // 0xBCFFFFFF. A region crossing it is clipped, and one that begins at it or above is dropped.
  List l(8, Region_list::No_limit, 0xBD000000, "RAM");
  std::string out = loader_output([&] {
    l.l.add(Region(0xBC000000, 0xBDFFFFFF, ".ram", Region::Ram));
    l.l.add(Region(0xBD000000, 0xBDFFFFFF, ".ram", Region::Ram));
    l.l.add(Region(0xC0000000, 0xCFFFFFFF, ".ram", Region::Ram));
  });
  EXPECT_EQ(
    out,
    "  Limiting 'RAM' region   [ bc000000,  bdffffff] {  2000000} to   [ bc000000,  bcffffff] {  "
    "1000000}"
    " due to 3024 MB address limit\n"
    "  Dropping 'RAM' region   [ bd000000,  bdffffff] {  1000000} due to 3024 MB address limit\n"
    "  Dropping 'RAM' region   [ c0000000,  cfffffff] { 10000000} due to 3024 MB address limit\n");
  EXPECT_EQ(l.ranges(), (Ranges{ { 0xBC000000, 0xBCFFFFFF } }));
}

TEST(RegionList, SizeLimitClipsThenDrops)
{
  // The limit applies to the sum of the sizes, not to addresses. After 48 MB there are 16 MB left,
  // so the 32 MB region is cut to 0x10000000 to 0x10FFFFFF, and the third finds no room.
  List l(8, 64 << 20, Region_list::No_limit, "RAM");
  std::string out = loader_output([&] {
    l.l.add(Region::start_size(uint64_t{ 0 }, 48 << 20, ".ram", Region::Ram));
    l.l.add(Region::start_size(uint64_t{ 0x10000000 }, 32 << 20, ".ram", Region::Ram));
    l.l.add(Region::start_size(uint64_t{ 0x20000000 }, 1 << 20, ".ram", Region::Ram));
  });
  EXPECT_EQ(
    out, "  Limiting 'RAM' region   [ 10000000,  11ffffff] {  2000000} to   [ 10000000,  10ffffff] "
         "{  1000000}"
         " due to 64 MB size limit\n"
         "  Dropping 'RAM' region   [ 20000000,  200fffff] {   100000} due to 64 MB size limit\n");
  EXPECT_EQ(l.ranges(), (Ranges{ { 0, 0x2FFFFFF }, { 0x10000000, 0x10FFFFFF } }));
}

TEST(RegionList, ZeroSizeLimitDropsEverything)
{
  // Zero is a real limit that admits nothing; having no limit is expressed by No_limit.
  List l(8, 0, Region_list::No_limit, "RAM");
  std::string out = loader_output([&] { l.l.add(Region(0, 0xfff, ".ram", Region::Ram)); });
  EXPECT_EQ(
    out, "  Dropping 'RAM' region   [        0,       fff] {     1000} due to 0 MB size limit\n");
  EXPECT_EQ(l.count(), 0u);
}

TEST(RegionList, OverlapPrintsBothRegionsAndTheListThenPanics)
{
  List l(8);
  loader_output([&] {
    l.l.add(Region(0x1000, 0x1fff, ".ignistart", Region::Boot));
    l.l.add(Region(0x4000, 0x4fff, ".modinfo", Region::Boot));
  });
  // The new region begins inside the first entry, at 0x1800. It must not be stored: the list
  // printed before the panic holds just the two old entries.
  Loader_run r = run_loader([&] { l.l.add(Region(0x1800, 0x27ff, "kernel", Region::Kernel)); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "  New region for list regions:\t    [     1800,      27ff] {     1000} Kern   kernel\n"
            "  overlaps with:         \t    [     1000,      1fff] {     1000} Boot   ignistart\n"
            "Regions of list 'regions'\n"
            "    [     1000,      1fff] {     1000} Boot   ignistart\n"
            "    [     4000,      4fff] {     1000} Boot   modinfo\n"
            "region overlap\n");
}

TEST(RegionList, MayOverlapStoresTheRegion)
{
  List l(8);
  loader_output([&] {
    l.l.add(Region(0x1000, 0x1fff, ".a", Region::Boot));
    l.l.add(Region(0x1800, 0x27ff, ".b", Region::Root), true);
  });
  // The new entry stands before the one it overlaps although it begins higher. Once may_overlap
  // has been used, code that walks the list cannot rely on rising begin addresses.
  EXPECT_EQ(l.ranges(), (Ranges{ { 0x1800, 0x27ff }, { 0x1000, 0x1fff } }));
}

TEST(RegionList, FullListPanicsWithOverflow)
{
  List l(32);
  loader_output([&] {
    // Gaps between the regions and a different subtype for each leave nothing to merge, so the
    // list cannot make room for a 33rd entry.
    for (uint64_t i = 0; i < 32; ++i)
      l.l.add(Region::start_size(i * 0x10000, 0x1000, ".x", Region::Boot, short(i)));
  });
  Loader_run r = run_loader([&] { l.l.add(Region(0x400000, 0x400fff, ".x", Region::Boot)); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, "Ignistart: add_nolimitcheck: Region overflow\n\n");
}

TEST(RegionList, FullListAddsOnceOptimizeMakesRoom)
{
  List l(32);
  loader_output([&] {
    // The regions touch, but just the first two share a subtype (0); the rest carry 2 to 31.
    // Merging therefore frees exactly one slot.
    for (uint64_t i = 0; i < 32; ++i)
      l.l.add(Region::start_size(i * 0x1000, 0x1000, ".x", Region::Boot, i < 2 ? 0 : short(i)));
    // This add finds 32 entries. The first two become 0 to 0x1fff, leaving 31, and the new region
    // fills the last slot again.
    l.l.add(Region(0x400000, 0x400fff, ".x", Region::Boot));
  });
  EXPECT_EQ(l.count(), 32u);
  EXPECT_EQ(l.at(0).end(), 0x1fffu);
  EXPECT_EQ(l.at(31).begin(), 0x400000u);
}

TEST(RegionList, SubCutsBeginEndMiddleOrWhole)
{
  // b and e are the inclusive range to cut out, ok is the expected return value of sub(), and
  // after is what must remain.
  struct Case
  {
    uint64_t b, e;
    bool ok;
    Ranges after;
  };
  // Each case starts from 0x1000 to 0x4fff and 0x8000 to 0x8fff. A cut reaching over both entries
  // is refused and changes nothing. Cutting the single byte 0x4ffe leaves a tail of one byte,
  // 0x4fff.
  const Case cases[] = {
    { 0x1000, 0x1fff, true, { { 0x2000, 0x4fff }, { 0x8000, 0x8fff } } },
    { 0x4000, 0x4fff, true, { { 0x1000, 0x3fff }, { 0x8000, 0x8fff } } },
    { 0x2000, 0x2fff, true, { { 0x1000, 0x1fff }, { 0x3000, 0x4fff }, { 0x8000, 0x8fff } } },
    { 0x8000, 0x8fff, true, { { 0x1000, 0x4fff } } },
    { 0x4000, 0x8fff, false, { { 0x1000, 0x4fff }, { 0x8000, 0x8fff } } },
    { 0x2000, 0x2000, true, { { 0x1000, 0x1fff }, { 0x2001, 0x4fff }, { 0x8000, 0x8fff } } },
    { 0x4ffe, 0x4ffe, true, { { 0x1000, 0x4ffd }, { 0x4fff, 0x4fff }, { 0x8000, 0x8fff } } },
  };
  for (const Case &c : cases)
    {
      // sub() changes the list, so each case gets a new one.
      List l(8);
      bool ok = false;
      loader_output([&] {
        l.l.add(Region(0x1000, 0x4fff, ".a", Region::Boot, 3));
        l.l.add(Region(0x8000, 0x8fff, ".b", Region::Boot));
        ok = l.l.sub(Region(c.b, c.e));
      });
      EXPECT_EQ(ok, c.ok) << std::hex << c.b;
      EXPECT_EQ(l.ranges(), c.after) << std::hex << c.b;
    }
}

TEST(RegionList, SubSplitKeepsNameTypeAndSubtype)
{
  List l(8);
  const char *name = ".a";
  loader_output([&] {
    l.l.add(Region(0x1000, 0x4fff, name, Region::Root, 7));
    l.l.sub(Region(0x2000, 0x2fff));
  });
  // Stops the test here if there was no split, since the loop reads entry 1.
  ASSERT_EQ(l.count(), 2u);
  for (unsigned i = 0; i < 2; ++i)
    {
      // This compares pointers, not text. Both halves must keep the original pointer, or
      // optimize() could not treat their names as the same.
      EXPECT_EQ(l.at(i).name(), name);
      EXPECT_EQ(l.at(i).type(), Region::Root);
      EXPECT_EQ(l.at(i).sub_type(), 7);
    }
}

TEST(RegionList, OptimizeMergesOnlySameKindAndNamePointer)
{
  struct Case
  {
    Region a, b;
    Ranges after;
  };
  // An array of its own guarantees a different address from Mod with the same text.
  char copy_of_mod[] = ".Module";
  // The expected results follow from rounding end + 1 up to a multiple of 0x1000 and comparing it
  // with the next begin. 0x17ff + 1 rounds up to 0x2000, so the first pair merges and takes in the
  // gap; 0x1fff + 1 is 0x2000, short of 0x3000, so the second pair stays apart.
  const Case cases[] = {
    { Region(0x1000, 0x17ff, Mod, Region::Root, 7),
      Region(0x2000, 0x2fff, Mod, Region::Root, 7),
      { { 0x1000, 0x2fff } } },
    { Region(0x1000, 0x1fff, Mod, Region::Root, 7),
      Region(0x3000, 0x3fff, Mod, Region::Root, 7),
      { { 0x1000, 0x1fff }, { 0x3000, 0x3fff } } },
    { Region(0x1000, 0x1fff, Mod, Region::Root, 7),
      Region(0x2000, 0x2fff, copy_of_mod, Region::Root, 7),
      { { 0x1000, 0x1fff }, { 0x2000, 0x2fff } } },
    { Region(0x1000, 0x1fff, Mod, Region::Root, 7),
      Region(0x2000, 0x2fff, Mod, Region::Boot, 7),
      { { 0x1000, 0x1fff }, { 0x2000, 0x2fff } } },
    { Region(0x1000, 0x1fff, Mod, Region::Root, 7),
      Region(0x2000, 0x2fff, Mod, Region::Root, 6),
      { { 0x1000, 0x1fff }, { 0x2000, 0x2fff } } },
    { Region(0x1000, 0x1fff, Other, Region::Root),
      Region(0x2000, 0x2fff, Other, Region::Root),
      { { 0x1000, 0x2fff } } },
    // Meeting within a page: a last byte that begins a page reaches the next one.
    { Region(0x1000, 0x2000, Mod, Region::Root, 7),
      Region(0x3000, 0x3fff, Mod, Region::Root, 7),
      { { 0x1000, 0x3fff } } },
    { Region(0x1000, 0x2001, Mod, Region::Root, 7),
      Region(0x3000, 0x3fff, Mod, Region::Root, 7),
      { { 0x1000, 0x3fff } } },
    { Region(0x1000, 0x1fff, Mod, Region::Root, 7),
      Region(0x3001, 0x3fff, Mod, Region::Root, 7),
      { { 0x1000, 0x1fff }, { 0x3001, 0x3fff } } },
  };
  for (const Case &c : cases)
    {
      List l(8);
      loader_output([&] {
        l.l.add(c.a);
        l.l.add(c.b);
        l.l.optimize();
      });
      EXPECT_EQ(l.ranges(), c.after) << std::hex << c.b.begin() << " " << c.b.name();
    }
}

TEST(RegionList, OptimizeKeepsTheUnionOfMergedEntries)
{
  // Entries admitted with may_overlap can come before the one they lie in;
  // the merged entry must still cover both.
  List l(8);
  // The small entries go in front of the large one, so merging starts from begin 0x2000. Keeping
  // that begin would lose 0x1000 to 0x1fff.
  loader_output([&] {
    l.l.add(Region(0x1000, 0x4fff, Mod, Region::Root, 7));
    l.l.add(Region(0x2000, 0x2fff, Mod, Region::Root, 7), true);
    l.l.add(Region(0x3000, 0x3fff, Mod, Region::Root, 7), true);
    l.l.optimize();
  });
  EXPECT_EQ(l.ranges(), (Ranges{ { 0x1000, 0x4fff } }));
}

TEST(RegionList, DumpPrintsInAddressOrder)
{
  List l(8);
  std::string out = loader_output([&] {
    l.l.add(Region(0x5000, 0x5fff, ".b", Region::Boot));
    l.l.add(Region(0x1000, 0x1fff, ".a", Region::Boot));
    l.l.add(Region(0x0800, 0x0fff, ".c", Region::Root), true);
    l.l.dump();
  });
  EXPECT_THAT(out, EndsWith("Regions of list 'regions'\n"
                            "    [      800,       fff] {      800} Root   c\n"
                            "    [     1000,      1fff] {     1000} Boot   a\n"
                            "    [     5000,      5fff] {     1000} Boot   b\n"));
}

TEST(RegionList, DumpOfUnorderedListStillPrintsEachEntryOnce)
{
  List l(8);
  std::string out = loader_output([&] {
    l.l.add(Region(0x3000, 0x3fff, ".a", Region::Boot));
    // Two entries with the same begin are the hard case: a dump that looked for the next strictly
    // greater begin would lose one of them. The later one is printed first.
    l.l.add(Region(0x3000, 0x3fff, ".b", Region::Boot), true);
    l.l.add(Region(0x1000, 0x1fff, ".c", Region::Boot), true);
    l.l.dump();
  });
  EXPECT_EQ(out, "Regions of list 'regions'\n"
                 "    [     1000,      1fff] {     1000} Boot   c\n"
                 "    [     3000,      3fff] {     1000} Boot   b\n"
                 "    [     3000,      3fff] {     1000} Boot   a\n");
}

TEST(RegionList, DumpOfEmptyListPrintsHeadingOnly)
{
  List l(8, Region_list::No_limit, Region_list::No_limit, "RAM");
  EXPECT_EQ(loader_output([&] { l.l.dump(); }), "Regions of list 'RAM'\n");
}

TEST(RegionList, OptimizeRemovesAnEntryInsideThePreviousOne)
{
  List l(8);
  loader_output([&] {
    l.l.add(Region(0x1000, 0x4fff, Mod, Region::Root, 7));
    l.l.add_nolimitcheck(Region(0x5000, 0x5fff, Mod, Region::Root, 7));
    // Written straight into the slot, because add() with may_overlap would put the inner entry
    // before the outer one, and this test needs it after. Taking over its end would shrink the
    // result to 0x2fff.
    l.l.begin()[1] = Region(0x2000, 0x2fff, Mod, Region::Root, 7);
    l.l.optimize();
  });
  EXPECT_EQ(l.ranges(), (Ranges{ { 0x1000, 0x4fff } }));
}
