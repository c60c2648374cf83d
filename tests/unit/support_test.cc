/*
 * Checks the loader's helpers for option lookup, size parsing, number and name printing, and the
 * memory map and RAM preset built on them. The plain helpers are driven by tables of input and
 * expected result. The map and preset tests work on the global region lists, which their fixtures
 * set up again for each test, and compare the captured log as well as the resulting regions or RAM
 * bytes.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot_lists.h"
#include "fake_platform.h"
#include "host_runtime.h"
#include "sim_ram.h"
#include "support.h"

using testing::EndsWith;

TEST(CheckArg, MatchesOnlyAtTheStartOfAWord)
{
  struct Case
  {
    const char *cmdline, *arg;
    int at;
  };
  // Only the start of the word is checked, so "-waitX" counts as a hit. A hit inside a word is
  // passed over and the search goes on, which is how the second "-wait" at 9 is found.
  const Case cases[] = {
    { "-wait", "-wait", 0 },
    { "ignistart -waitX", "-wait", 10 },
    { "ignistart x-wait", "-wait", -1 },
    { "foo-wait -wait", "-wait", 9 },
    { "a\t-wait", "-wait", 2 },
    { "a\n-wait", "-wait", 2 },
    { "a\r\v\f-wait", "-wait", 4 },
    { "-wai", "-wait", -1 },
    { "", "-wait", -1 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.cmdline);
      const char *got = check_arg_str(c.cmdline, c.arg);
      EXPECT_EQ(got ? got - c.cmdline : -1, c.at);
      EXPECT_EQ(check_arg(c.cmdline, c.arg), got);
    }
  EXPECT_EQ(check_arg(nullptr, "-wait"), nullptr);
}

TEST(ParseMemvalue, NumbersWithSizeSuffixes)
{
  struct Case
  {
    const char *s;
    int ret;
    unsigned long val;
    int used;
  };
  // The result is 1 when the value is 0xffffffff, whether given so or cut down to it. Text without
  // digits still returns 0, so a caller can tell it only by the end pointer, which has not moved.
  const Case cases[] = {
    { "64M@0", 0, 0x4000000, 3 },
    { "0x1000000@0x8000000", 0, 0x1000000, 9 },
    { "16k@", 0, 0x4000, 3 },
    { "16K", 0, 0x4000, 3 },
    { "1G", 0, 0x40000000, 2 },
    { "4G@0", 0, 0, 2 },   // wraps in 32 bits
    { "16m@0", 0, 16, 2 }, // lower-case m and g are no suffixes
    { "16g", 0, 16, 2 },
    { "010", 0, 8, 3 },
    { "  12@", 0, 12, 4 },
    { "abc", 0, 0, 0 },
    { "0xfffffffe", 0, 0xfffffffe, 10 },
    { "0xffffffff", 1, 0xffffffff, 10 },
    { "99999999999", 1, 0xffffffff, 11 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.s);
      // Preset to a value no row expects, so that a result of 0 proves the function stored it.
      unsigned long val = 1;
      char *ep = nullptr;
      EXPECT_EQ(parse_memvalue(c.s, &val, &ep), c.ret);
      EXPECT_EQ(val, c.val);
      EXPECT_EQ(ep - c.s, c.used);
    }
}

TEST(MemoryMaxSize, MaxmemInMegabytesWrapsIn32Bits)
{
  EXPECT_EQ(get_memory_max_size("ignistart -maxmem=512"), 0x20000000u);
  // 4096 MiB is 2^32 bytes and wraps to 0; 4097 MiB leaves just the 1 MiB above that.
  EXPECT_EQ(get_memory_max_size("ignistart -maxmem=4096"), 0u);
  EXPECT_EQ(get_memory_max_size("ignistart -maxmem=4097 -wait"), 0x100000u);
  EXPECT_EQ(get_memory_max_size("ignistart x-maxmem=512"), Region_list::No_limit);
  EXPECT_EQ(get_memory_max_size(nullptr), Region_list::No_limit);
}

/* A value that is not a number would drop every RAM bank: no limit, and the log says why. */
TEST(MemoryMaxSize, AValueThatIsNoNumberIsReportedAndGivesNoLimit)
{
  struct Case
  {
    const char *cmdline, *word;
  };
  // The warning quotes the value up to the next blank. Size suffixes are refused here, unlike in
  // "-mem=".
  const Case cases[] = {
    { "ignistart -maxmem=abc", "abc" },
    { "ignistart -maxmem= -wait", "" },
    { "ignistart -maxmem=512M -wait", "512M" },
    { "ignistart -maxmem=-1", "-1" },
    { "ignistart -maxmem=", "" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.cmdline);
      uint64_t limit = 0;
      EXPECT_EQ(loader_output([&] { limit = get_memory_max_size(c.cmdline); }),
                std::string("  WARNING: ignoring '-maxmem=") + c.word
                  + "': not a decimal number of MiB\n");
      EXPECT_EQ(limit, Region_list::No_limit);
    }
  // A tab ends the number as a space does, so nothing is reported.
  EXPECT_EQ(loader_output([] { get_memory_max_size("ignistart -maxmem=64\t-wait"); }), "");
}

TEST(PrintModuleName, LastCharactersOfTheFirstWord)
{
  const std::string path = "rom/a/very/long/path/that/goes/on/and/on/until/it/ends/in/kernel";
  // Kept in a named string because the table stores a pointer into it.
  const std::string with_options = path + " -opt";
  struct Case
  {
    const char *name;
    std::string out;
  };
  // At most 56 characters are printed, taken from the end of the first word: the 64-character path
  // loses its first eight. The substitute text is for a null name only; a leading space gives an
  // empty word.
  const Case cases[] = {
    { nullptr, "[KERNEL]" },        { "rom/kernel -opt", "rom/kernel" },
    { "rom/kernel", "rom/kernel" }, { with_options.c_str(), path.substr(path.size() - 56) },
    { " leading space", "" },
  };
  for (const Case &c : cases)
    EXPECT_EQ(loader_output([&] { print_module_name(c.name, "[KERNEL]"); }), c.out);
}

TEST(Hex64, AllSixtyFourBitsPaddedToAtMostSixteenDigits)
{
  struct Case
  {
    uint64_t v;
    unsigned digits;
    const char *text;
  };
  // The digit count is a minimum, so larger values are never cut short. It is held between 1 and
  // 16.
  const Case cases[] = {
    { 0, 1, "0" },
    { 0, 0, "0" },
    { 0xabc, 1, "abc" },
    { 0xabc, 6, "000abc" },
    { 0x123456789ULL, 1, "123456789" }, // beyond the low 32 bits
    { 0x100000000ULL, 16, "0000000100000000" },
    { ~0ULL, 1, "ffffffffffffffff" },
    { 1, 40, "0000000000000001" }, // no wider than the text holds
  };
  for (const Case &c : cases)
    EXPECT_STREQ(hex64(c.v, c.digits).text, c.text)
      << std::hex << c.v << " " << std::dec << c.digits;
}

namespace {

struct Memory_map : Boot_lists
{
  // Has to be declared before the member below, which takes its address when the fixture is built.
  Fake_platform plat;
  Use_platform use{ &plat };

  bool platform_asked() const
  {
    return std::find(plat.calls.begin(), plat.calls.end(), "setup_memory_map") != plat.calls.end();
  }
};

}

// One valid "-mem=" is enough to keep the platform from being asked. The two banks add up to 65536
// + 16384 kB, which is 80 MB.
TEST_F(Memory_map, MemOptionsReplaceThePlatformsMap)
{
  std::string out = loader_output(
    [] { setup_memory_map("ignistart -mem=64M@0 -mem=0x1000000@0x8000000"); });
  EXPECT_EQ(out, "  RAM: 0000000000000000 - 0000000003ffffff: 65536kB\n"
                 "  RAM: 0000000008000000 - 0000000008ffffff: 16384kB\n"
                 "  Total RAM: 80MB\n");
  EXPECT_FALSE(platform_asked());
  ASSERT_EQ(ram.end() - ram.begin(), 2);
  EXPECT_STREQ(ram.begin()[0].name(), ".ram");
  EXPECT_EQ(ram.begin()[0].type(), Region::Ram);
}

TEST_F(Memory_map, BanksEndingAbove4GiBPrintWhole)
{
  // The bank ends at 0x13fffffff, beyond 32 bits. The limit of 3024 MB is 0xbd000000, so 3024 -
  // 2048 = 976 MB remain.
  std::string out = loader_output([] { setup_memory_map("ignistart -mem=3G@0x80000000"); });
  EXPECT_EQ(out, "  Limiting 'RAM' region   [ 80000000, 13fffffff] { c0000000} to"
                 "   [ 80000000,  bcffffff] { 3d000000} due to 3024 MB address limit\n"
                 "  RAM: 0000000080000000 - 00000000bcffffff: 999424kB\n"
                 "  Total RAM: 976MB\n");

  // A bank that a list without an address limit keeps above 4 GiB.
  ram.init(ram_store, 32, "RAM");
  EXPECT_EQ(loader_output([] {
              ram.add(Region(0x100000000, 0x1ffffffff, ".ram", Region::Ram));
              dump_ram_map(false);
            }),
            "  RAM: 0000000100000000 - 00000001ffffffff: 4194304kB\n");
}

TEST_F(Memory_map, UnusableMemOptionsAreSkippedSilently)
{
  struct Case
  {
    const char *cmdline;
    uint64_t first, last;
  };
  // A last address of 0 marks options that yield no bank, after which the platform is asked.
  // Missing "@", a size that wraps to 0, the unknown suffix "m" and an offset at the 32-bit limit
  // all fall under this; the last row shows that a bad option does not stop the next one.
  const Case cases[] = {
    { "ignistart -mem=64M", 0, 0 },
    { "ignistart -mem=0@0", 0, 0 },
    { "ignistart -mem=4G@0", 0, 0 },
    { "ignistart -mem=16m@0x100000", 0, 0 },
    { "ignistart -mem=16M@0xffffffff", 0, 0 },
    { "ignistart foo-mem=16M@0", 0, 0 },
    { "", 0, 0 },
    { nullptr, 0, 0 },
    { "ignistart -mem=16k@0x100000", 0x100000, 0x103fff },
    { "ignistart -mem=64M -mem=1M@0x200000", 0x200000, 0x2fffff },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.cmdline ? c.cmdline : "(null)");
      // Empties the lists again, since all rows share one fixture and each expects at most one
      // bank.
      SetUp();
      plat.calls.clear();
      loader_output([&] { setup_memory_map(c.cmdline); });
      bool parsed = c.last != 0;
      EXPECT_EQ(platform_asked(), !parsed);
      ASSERT_EQ(ram.end() - ram.begin(), parsed ? 1 : 0);
      if (parsed)
        {
          EXPECT_EQ(ram.begin()->begin(), c.first);
          EXPECT_EQ(ram.begin()->end(), c.last);
        }
    }
}

namespace {

/* RAM [0x100000, 0x4fffff] of the board, every byte 0x55 to begin with. */
struct Preset : Boot_lists
{
  Sim_ram mem{ 0x100000, 0x400000 };
  // mem_end outlives the test, so its value is taken before a test can change it and put back in
  // TearDown().
  uint64_t saved_end = mem_end;

  void SetUp() override
  {
    Boot_lists::SetUp();
    ASSERT_TRUE(mem.ok());
    mem.fill(0x100000, 0x400000, 0x55);
  }
  void TearDown() override { mem_end = saved_end; }

  // Both bounds are included, and the addresses are read directly, so the range must lie inside
  // mem.
  static bool all(uintptr_t first, uintptr_t last, unsigned char v)
  {
    for (uintptr_t a = first; a <= last; ++a)
      if (*reinterpret_cast<unsigned char *>(a) != v)
        return false;
    return true;
  }
};

}

TEST_F(Preset, FillsFreeRamAroundTheReservedRanges)
{
  // The bank stops 1 MiB short of the simulated RAM, so a fill running past its end would be seen.
  // The kernel's end at 0x211a73 shows that filling resumes at the very next byte, without
  // rounding to a page.
  bank(0x100000, 0x3fffff);
  reserve(0x1000, 0x1fff);
  reserve(0x100000, 0x100fff);
  reserve(0x200000, 0x211a73, "kernel", Region::Kernel);

  EXPECT_EQ(loader_output([] { fill_mem(0xaa); }),
            "Presetting memory           101000 -           1fffff to '0xaa'\n"
            "Presetting memory           211a74 -           3fffff to '0xaa'\n");
  EXPECT_TRUE(all(0x100000, 0x100fff, 0x55));
  EXPECT_TRUE(all(0x101000, 0x1fffff, 0xaa));
  EXPECT_TRUE(all(0x200000, 0x211a73, 0x55));
  EXPECT_TRUE(all(0x211a74, 0x3fffff, 0xaa));
  EXPECT_TRUE(all(0x400000, 0x4fffff, 0x55));
}

TEST_F(Preset, StopsAtMemEndAndAtARangeReachingBeyondTheBank)
{
  // Cuts the first bank short and lies below the second, which must then be left out entirely.
  mem_end = 0x37ffff;
  bank(0x100000, 0x3fffff);
  bank(0x400000, 0x4fffff);
  EXPECT_EQ(loader_output([] { fill_mem(0x01); }),
            "Presetting memory           100000 -           37ffff to '0x1'\n");
  EXPECT_TRUE(all(0x37fff0, 0x37ffff, 0x01));
  EXPECT_TRUE(all(0x380000, 0x4fffff, 0x55));

  // A reserved range up to the top of the address space leaves nothing behind it.
  SetUp();
  mem_end = saved_end;
  bank(0x100000, 0x3fffff);
  // One past this end wraps to 0, so a fill that simply continued behind the range would start
  // again from the bottom.
  reserve(0x300000, ~0ULL);
  EXPECT_EQ(loader_output([] { fill_mem(0xff); }),
            "Presetting memory           100000 -           2fffff to '0xff'\n");
  EXPECT_TRUE(all(0x300000, 0x3fffff, 0x55));
}

TEST_F(Preset, NeverWritesARegionAdmittedOverAnother)
{
  // The parking code sits inside the loader's image and before it in the
  // list, as the ARM layer adds it.
  bank(0x100000, 0x3fffff);
  reserve(0x200000, 0x20ffff);
  reserve(0x200150, 0x2001a7, ".cpu_boot", Region::Root);
  reserve(0x300000, 0x300fff);
  // The test depends on this order. Resuming right behind the first entry, at 0x2001a8, would
  // still be inside the loader's image; the fill must not go on before 0x210000.
  ASSERT_EQ(regions.begin()->name(), std::string(".cpu_boot"));

  EXPECT_EQ(loader_output([] { fill_mem(0xaa); }),
            "Presetting memory           100000 -           1fffff to '0xaa'\n"
            "Presetting memory           210000 -           2fffff to '0xaa'\n"
            "Presetting memory           301000 -           3fffff to '0xaa'\n");
  EXPECT_TRUE(all(0x200000, 0x20ffff, 0x55));
  EXPECT_TRUE(all(0x300000, 0x300fff, 0x55));
}

TEST(VerboseMemset, InvertedRangeFailsItsAssertion)
{
  // The failed assertion ends the loader, so the call needs run_loader(). Only the end of the
  // output is compared, which leaves out the source position printed ahead of it.
  Loader_run r = run_loader([] { verbose_memset(0x2000, 0x1fff, 0); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, EndsWith(": void verbose_memset(long unsigned int, long unsigned int, "
                              "q7_uint8_t): Assertion `begin <= end' failed.\nAssertion\n"));
}
