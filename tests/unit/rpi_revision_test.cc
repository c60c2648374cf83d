/*
 * Checks how a Raspberry Pi's revision word is turned into a description and how the board's
 * memory is entered in the loader's lists. The firmware reports one bank by base and size, and the
 * revision word supplies any further banks of larger boards. The functions under test add to the
 * shared lists ram and regions, which the fixture must first point at its own arrays. Tests that
 * need those lists therefore run through the fixture, while the description lines are tested
 * without it.
 */
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_runtime.h"
#include "platform/rpi_revision.h"
#include "region.h"

using testing::EndsWith;
using testing::HasSubstr;

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

Ranges ranges(const Region_list &l)
{
  Ranges v;
  for (Region *r = l.begin(); r < l.end(); ++r)
    v.emplace_back(r->begin(), r->end());
  return v;
}

// The shared lists work in this object's arrays, so they must not be used after a test until
// SetUp() has run again.
class Rpi_memory_test : public testing::Test
{
protected:
  // Calling this again starts both lists afresh, with a new address limit for RAM; the region list
  // has no limit.
  void lists(uint64_t ram_limit)
  {
    ram.init(ram_store, 32, "RAM", Region_list::No_limit, ram_limit);
    regions.init(reg_store, 300, "regions");
  }

  void SetUp() override { lists(0xBD000000); }

  // The array sizes must agree with the capacities passed to init() in lists().
  Region ram_store[32];
  Region reg_store[300];
};

}

TEST(BoardRevision, DescriptionLines)
{
  struct Case
  {
    uint32_t word;
    std::string lines;
  };
  // Follows the board line of a new-style word when none of its warranty, OTP and overvoltage bits
  // are set. Old-style codes print a single line.
  const std::string intact =
    "  Warranty intact, OTP reading allowed, OTP programming allowed, Overvoltage allowed\n";
  // In 0xA02082 the last digit gives Rev 1.2, 08 the model 3B, and the 2 before it the SoC. The
  // top digit A is the new-style bit plus memory code 2: 256 MB shifted left by 2 is 1024 MB.
  // Codes 6 and 7 fall back to 256 MB. 0x0200000E lacks the new-style bit and is looked up whole,
  // so it is unknown although it ends in 0E.
  const Case cases[] = {
    { 0xA02082, "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [a02082]\n" + intact },
    { 0xD03114, "  Raspberry Pi Model 4B, Rev 1.4, 8192MB, SoC BCM2711 [d03114]\n" + intact },
    { 0xC03111, "  Raspberry Pi Model 4B, Rev 1.1, 4096MB, SoC BCM2711 [c03111]\n" + intact },
    { 0xB03111, "  Raspberry Pi Model 4B, Rev 1.1, 2048MB, SoC BCM2711 [b03111]\n" + intact },
    // The emulated boards.
    { 0x920092, "  Raspberry Pi Model Zero, Rev 1.2, 512MB, SoC BCM2835 [920092]\n" + intact },
    { 0x900021, "  Raspberry Pi Model A+, Rev 1.1, 512MB, SoC BCM2835 [900021]\n" + intact },
    { 0xA21041, "  Raspberry Pi Model 2B, Rev 1.1, 1024MB, SoC BCM2836 [a21041]\n" + intact },
    // Outside the tables.
    { 0xA02070, "  Raspberry Pi Model Unknown, Rev 1.0, 1024MB, SoC BCM2837 [a02070]\n" + intact },
    { 0xA020B0, "  Raspberry Pi Model Unknown, Rev 1.0, 1024MB, SoC BCM2837 [a020b0]\n" + intact },
    { 0xA02150, "  Raspberry Pi Model Unknown, Rev 1.0, 1024MB, SoC BCM2837 [a02150]\n" + intact },
    { 0xA04082, "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC Unknown [a04082]\n" + intact },
    { 0xE02082, "  Raspberry Pi Model 3B, Rev 1.2, 256MB, SoC BCM2837 [e02082]\n" + intact },
    { 0xF02082, "  Raspberry Pi Model 3B, Rev 1.2, 256MB, SoC BCM2837 [f02082]\n" + intact },
    { 0xE2A02082, "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [e2a02082]\n"
                  "  Warranty voided, OTP reading disallowed, OTP programming disallowed,"
                  " Overvoltage disallowed\n" },
    { 0x20A02082, "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [20a02082]\n"
                  "  Warranty intact, OTP reading disallowed, OTP programming allowed,"
                  " Overvoltage allowed\n" },
    // Old-style codes.
    { 0x000E, "  Raspberry Model 1 B, Rev 2.0, 512MB\n" },
    { 0x0002, "  Raspberry Model 1 B, Rev 1.0, 256MB\n" },
    { 0x0010, "  Raspberry Model 1 B+, Rev 1.2, 512MB\n" },
    { 0x0015, "  Raspberry Model 1 A+, Rev 1.1, 256MB\n" },
    { 0x0000, "  Raspberry Model 1 N/A, Rev 0.0, 256MB\n" }, // a failed query
    { 0x0016, "  Raspberry Model 1 Unknown, Rev 0.0, 256MB\n" },
    { 0x0200000E, "  Raspberry Model 1 Unknown, Rev 0.0, 256MB\n" },
  };
  for (const Case &c : cases)
    {
      Board_revision rev(c.word);
      EXPECT_EQ(loader_output([&] { rev.print(); }), c.lines) << std::hex << "word 0x" << c.word;
    }
}

TEST_F(Rpi_memory_test, RamBanksFromTheFirmwareAnswerAndTheBoardSize)
{
  struct Case
  {
    const char *name;
    uint32_t base, size, word;
    // Addresses from here up are not entered: a bank crossing it is clipped, and one wholly above
    // is dropped.
    uint64_t ram_limit;
    Ranges banks;
  };
  const uint64_t No_limit = Region_list::No_limit;
  // The first bank is the firmware's answer: size 0x3C000000 at 0 ends at 0x3BFFFFFF. The others
  // depend on the revision word alone, so the 8 GiB board still gets them when the answer has size
  // 0. With the limit 0xBD000000 its second bank ends at 0xBCFFFFFF and the one at 4 GiB
  // disappears.
  const Case cases[] = {
    { "3B, 1 GiB", 0, 0x3C000000, 0xA02082, 0xBD000000, { { 0, 0x3BFFFFFF } } },
    { "Zero, 512 MiB", 0, 0x1C000000, 0x920092, 0xBD000000, { { 0, 0x1BFFFFFF } } },
    { "4B 8 GiB rev 4, RAM limit",
      0,
      0x3B400000,
      0xD03114,
      0xBD000000,
      { { 0, 0x3B3FFFFF }, { 0x4C000000, 0xBCFFFFFF } } },
    { "4B 8 GiB rev 4, no limit",
      0,
      0x3B400000,
      0xD03114,
      No_limit,
      { { 0, 0x3B3FFFFF }, { 0x4C000000, 0xFBFFFFFF }, { 0x100000000, 0x1FFFFFFFF } } },
    { "4B 4 GiB",
      0,
      0x3B400000,
      0xC03111,
      No_limit,
      { { 0, 0x3B3FFFFF }, { 0x40200000, 0xFBFFFFFF } } },
    { "4B 2 GiB",
      0,
      0x3B400000,
      0xB03111,
      No_limit,
      { { 0, 0x3B3FFFFF }, { 0x40200000, 0x7FFFFFFF } } },
    { "memory code 6", 0, 0x3B400000, 0xE03111, No_limit, { { 0, 0x3B3FFFFF } } },
    { "old-style rev 4 code", 0, 0x0F000000, 0x0004, No_limit, { { 0, 0x0EFFFFFF } } },
    { "bank ending at 4 GiB",
      0xF0000000,
      0x10000000,
      0xA02082,
      No_limit,
      { { 0xF0000000, 0xFFFFFFFF } } },
    // Failed or empty answers: no bank, instead of [base, base - 1] wrapping.
    { "size 0", 0, 0, 0, No_limit, {} },
    { "size 0 above 0", 0x1000, 0, 0xA02082, No_limit, {} },
    { "size 0, 8 GiB board",
      0,
      0,
      0xD03114,
      No_limit,
      { { 0x4C000000, 0xFBFFFFFF }, { 0x100000000, 0x1FFFFFFFF } } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      // Without this, banks from the previous case would remain and could collide with the new
      // ones.
      lists(c.ram_limit);
      // run_loader() lets an unexpected panic be reported with its text as a failure of this case.
      Loader_run r = run_loader([&] { rpi_add_ram_banks(c.base, c.size, Board_revision(c.word)); });
      EXPECT_FALSE(r.ended) << r.out;
      EXPECT_EQ(ranges(ram), c.banks);
      for (Region *b = ram.begin(); b < ram.end(); ++b)
        {
          EXPECT_STREQ(b->name(), ".ram");
          EXPECT_EQ(b->type(), Region::Ram);
          EXPECT_EQ(b->sub_type(), 0);
        }
    }
}

TEST_F(Rpi_memory_test, LimitedAndDroppedBanksAreReported)
{
  // SetUp() has set the limit 0xBD000000, which clips the second bank of this 8 GiB board and
  // drops the third.
  std::string out = loader_output(
    [] { rpi_add_ram_banks(0, 0x3B400000, Board_revision(0xD03114)); });
  EXPECT_THAT(out, HasSubstr("  Limiting 'RAM' region "));
  EXPECT_THAT(out, HasSubstr("  Dropping 'RAM' region "));
}

TEST_F(Rpi_memory_test, AnswerWrappingPast4GiBStops)
{
  // 0xF0000000 + 0x20000000 - 1 is 0x10FFFFFFF, which in 32 bits becomes 0x0FFFFFFF, below the
  // base. The region's own check stops it before anything is stored.
  Loader_run r = run_loader([] { rpi_add_ram_banks(0xF0000000, 0x20000000, Board_revision(0)); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, HasSubstr(": Assertion `_begin <= _end' failed.\nAssertion\n"));
  EXPECT_EQ(ram.begin(), ram.end());
}

TEST_F(Rpi_memory_test, SecondBankOverlappingTheFirstPanics)
{
  // The reported bank reaches 0x4FFFFFFF, but the second bank of this 2 GiB board begins at
  // 0x40200000.
  Loader_run r = run_loader([] { rpi_add_ram_banks(0, 0x50000000, Board_revision(0xB03111)); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, HasSubstr("region overlap"));
}

TEST_F(Rpi_memory_test, MemoryMapReservesTheSpinPageAndDescribesTheBoard)
{
  std::string out = loader_output(
    [] { rpi_enter_memory_map(0x100000, 0x3BF00000, Board_revision(0xA02082)); });
  // 0x100000 + 0x3BF00000 - 1 = 0x3BFFFFFF.
  EXPECT_EQ(ranges(ram), (Ranges{ { 0x100000, 0x3BFFFFFF } }));
  ASSERT_EQ(regions.end() - regions.begin(), 1);
  // The page at address 0 is reserved even though the reported RAM begins above it, at 0x100000.
  const Region &spin = *regions.begin();
  EXPECT_EQ(spin.begin(), 0u);
  EXPECT_EQ(spin.end(), 0xFFFu);
  EXPECT_STREQ(spin.name(), ".mpspin");
  EXPECT_EQ(spin.type(), Region::Arch);
  EXPECT_EQ(spin.sub_type(), 0);
  // An exact comparison, so entering the memory map may print nothing besides the description.
  EXPECT_EQ(out, "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [a02082]\n"
                 "  Warranty intact, OTP reading allowed, OTP programming allowed,"
                 " Overvoltage allowed\n");
}
