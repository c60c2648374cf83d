/*
 * Tests how the loader fills a kernel's information page before the start: memory descriptors from
 * the RAM and region lists, task entry points, the module info pointer and the platform name, and
 * the value written into feature strings. The first fixture fills the page with 0xa5, so a slot or
 * field the loader leaves alone can be recognised. A test changes the lists or the page first and
 * then calls run, which captures the output and any fatal stop. The second fixture needs no lists,
 * just strings behind the page's header.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot_lists.h"
#include "host_runtime.h"
#include "init_kip.h"

using Q7::Kip::Mem_desc;
using testing::EndsWith;
using testing::StartsWith;

namespace Q7::Kip {

// Both operators live in the namespace of Mem_desc because the test framework finds them there by
// argument-dependent lookup when it compares and prints descriptors.
bool operator==(const Mem_desc &a, const Mem_desc &b)
{
  return a._l == b._l && a._h == b._h;
}
std::ostream &operator<<(std::ostream &o, const Mem_desc &d)
{
  return o << std::hex << "{" << d._l << ", " << d._h << "}";
}

}

namespace {

/* A kernel's KIP page: 64 descriptor slots at 0x210, every slot 0xa5-filled. */
struct Kip_page : Boot_lists
{
  static constexpr uint32_t Desc_offset = 0x210;

  alignas(4096) unsigned char page[4096];
  // The second and third values are the entry points that must turn up as ombra0_eip and root_eip.
  boot_info_t bi{ 0x100000, 0x200040, 0x240080, 0, 0 };
  q7util_q7mod_info mbi{};

  q7_kernel_info_t *kip() { return reinterpret_cast<q7_kernel_info_t *>(page); }
  Mem_desc slot(unsigned i)
  {
    Mem_desc d;
    std::memcpy(&d, page + Desc_offset + i * sizeof(d), sizeof(d));
    return d;
  }

  void SetUp() override
  {
    Boot_lists::SetUp();
    std::memset(page, 0xa5, sizeof(page));
    kip()->magic = Q7_kip_magic;
    kip()->version = 0x87004444;
    // The upper 16 bits hold the byte offset of the slots, the lower 16 their number. 64 slots of
    // 8 bytes run from 0x210 to 0x40f, well inside the page.
    kip()->mem_info = (Desc_offset << 16) | 64;
    kip()->ombra0_esp = 0;
    kip()->root_esp = 0x1234;
  }

  Loader_run run()
  {
    return run_loader([&] { init_kip(kip(), &bi, &mbi, &ram, &regions); });
  }
};

const Mem_desc Untouched{ 0xa5a5a5a5, 0xa5a5a5a5 };

const char *const Task_lines = "  Ombra0 config    ip:00200040 sp:00000000\n"
                               "  Roottask config  ip:00240080 sp:00001234\n";

}

TEST_F(Kip_page, DescriptorForEachBankAndReservedRange)
{
  struct Case
  {
    const char *what;
    bool is_ram;
    uint64_t first, last;
    Region::Type type;
    short sub;
    // The low word holds the start with the type in bits 0-3 and the sub-type in bits 4-7. Root
    // with sub-type 7 gives 0x7e, and Info with 0x13 keeps only the 3 and gives 0x3d. The high
    // word is the inclusive last address.
    Mem_desc want;
  };
  // RAM is rounded inwards to 1 KiB and reserved ranges outwards, so no partly usable block is
  // offered as free. A bank from 0x100 starts at 0x400, and one ending at 0x80afe ends at 0x807ff.
  // A kernel range 0x3ff to 0x400 grows to 0x0 to 0x7ff.
  const Case cases[] = {
    { "whole bank", true, 0x0, 0x3bffffff, Region::Ram, 0, { 0x00000001, 0x3bffffff } },
    { "bank rounded inwards", true, 0x100, 0x7ffff, Region::Ram, 0, { 0x00000401, 0x0007ffff } },
    { "bank with a ragged end", true, 0x400, 0x80afe, Region::Ram, 0, { 0x00000401, 0x000807ff } },
    { "kernel segment", false, 0x1000, 0x1c5f, Region::Kernel, 0, { 0x00001002, 0x00001fff } },
    { "ombra0 segment", false, 0x200000, 0x205873, Region::Ombra0, 0, { 0x00200003, 0x00205bff } },
    { "last byte kept", false, 0x3000, 0x3400, Region::Kernel, 0, { 0x00003002, 0x000037ff } },
    { "first byte kept", false, 0x3ff, 0x400, Region::Kernel, 0, { 0x00000002, 0x000007ff } },
    { "roottask, rights", false, 0x240000, 0x240fff, Region::Root, 7, { 0x0024007e, 0x00240fff } },
    { "arch, sub-type kept", false, 0x8000, 0x8fff, Region::Arch, 3, { 0x0000803f, 0x00008fff } },
    { "info, low 4 bits only",
      false,
      0x9000,
      0x9fff,
      Region::Info,
      0x13,
      { 0x0000903d, 0x00009fff } },
    { "kernel drops its sub-type",
      false,
      0xa000,
      0xafff,
      Region::Kernel,
      5,
      { 0x0000a002, 0x0000afff } },
    { "unknown type is reserved",
      false,
      0xb000,
      0xbfff,
      Region::Type(9),
      5,
      { 0x0000b002, 0x0000bfff } },
    { "boot region", false, 0xc000, 0xcfff, Region::Boot, 0, Untouched },
    { "ram in the reserved list", false, 0xc000, 0xcfff, Region::Ram, 0, Untouched },
    { "no memory", false, 0xc000, 0xcfff, Region::No_mem, 0, Untouched },
  };

  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      if (c.is_ram)
        bank(c.first, c.last);
      else
        reserve(c.first, c.last, ".r", c.type, c.sub);
      Loader_run r = run();
      EXPECT_FALSE(r.ended) << r.out;
      EXPECT_EQ(slot(0), c.want);
      // At most one descriptor is written and no end marker follows it; for skipped types slot 0
      // is untouched as well.
      EXPECT_EQ(slot(1), Untouched);
    }
}

TEST_F(Kip_page, BanksFirstThenRangesWithoutGaps)
{
  bank(0x0, 0xfffffff);
  bank(0x20000000, 0x2fffffff);
  reserve(0x1000, 0x1fff, ".ignistart", Region::Boot);
  reserve(0x100000, 0x1020bb, "kernel", Region::Kernel);
  reserve(0x200000, 0x200fff, "ombra0", Region::Ombra0);

  Loader_run r = run();
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, Task_lines);
  // The Boot region takes no slot, so the kernel range follows the second bank directly. Its end
  // 0x1020bb is rounded up to 0x1023ff.
  std::vector<Mem_desc> got = { slot(0), slot(1), slot(2), slot(3), slot(4) };
  std::vector<Mem_desc> want = { { 0x1, 0xfffffff },
                                 { 0x20000001, 0x2fffffff },
                                 { 0x100002, 0x1023ff },
                                 { 0x200003, 0x200fff },
                                 Untouched };
  EXPECT_EQ(got, want);
  EXPECT_EQ(kip()->mem_info, (Desc_offset << 16) | 64) << "mem_info is not changed";
}

TEST_F(Kip_page, FillsTaskEntriesModuleInfoAndPlatformName)
{
  Loader_run r = run();
  EXPECT_EQ(r.out, Task_lines);
  EXPECT_EQ(kip()->ombra0_eip, 0x200040u);
  EXPECT_EQ(kip()->root_eip, 0x240080u);
  EXPECT_EQ(kip()->user_ptr, reinterpret_cast<uintptr_t>(&mbi));
  // The rest of the array is zero, so the comparison also requires the page's 0xa5 bytes behind
  // the name to be cleared.
  const char name[16] = "rpi";
  EXPECT_EQ(std::memcmp(kip()->platform_info.name, name, 16), 0);
  EXPECT_EQ(kip()->platform_info.is_mp, 0xa5a5a5a5u) << "not the loader's";

  set_kip_platform_name(kip(), "a-twenty-char-name!!");
  // A long name is cut to 15 characters, and the sixteenth byte stays a terminator.
  EXPECT_EQ(std::string(kip()->platform_info.name, 16), std::string("a-twenty-char-n\0", 16));
}

TEST_F(Kip_page, KipVersionIsCheckedWithoutItsMiddleByte)
{
  // Differs from the expected version only in bits 16-23, which are masked out.
  kip()->version = 0x87034444;
  EXPECT_FALSE(run().ended);

  kip()->version = 0x87004445;
  Loader_run r = run();
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, "cannot load kernels other than Corvex: KIP version 87004445, need 87004444"
                   " (bits 16-23 free)\n");
}

TEST_F(Kip_page, DescriptorsMayNotStartInsideTheKipRecord)
{
  struct Case
  {
    uint32_t mem_info;
    const char *out;
  };
  const Case cases[] = {
    { 0x00000000, "KIP memory descriptors: mem_info 00000000 puts the slots at offset 0x0, inside"
                  " the 344-byte KIP; bits 16-31 must give an offset of at least 0x158\n" },
    { 0x01000040, "KIP memory descriptors: mem_info 01000040 puts the slots at offset 0x100, inside"
                  " the 344-byte KIP; bits 16-31 must give an offset of at least 0x158\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.mem_info);
      SetUp();
      bank(0x0, 0xfffffff);
      kip()->mem_info = c.mem_info;
      // Taken after mem_info is set, so the comparison below proves that the stop comes before any
      // write to the page.
      std::vector<unsigned char> before(page, page + sizeof(page));
      Loader_run r = run();
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(std::vector<unsigned char>(page, page + sizeof(page)), before);
    }

  // Right behind the record is fine.
  SetUp();
  bank(0x0, 0xfffffff);
  // The record's size, 344 or 0x158, is the lowest offset accepted.
  kip()->mem_info = (sizeof(q7_kernel_info_t) << 16) | 64;
  EXPECT_FALSE(run().ended);
}

TEST_F(Kip_page, MoreDescriptorsThanSlotsStopBeforeWriting)
{
  kip()->mem_info = (Desc_offset << 16) | 2;
  bank(0x0, 0xfffffff);
  reserve(0x100000, 0x100fff, "kernel", Region::Kernel);
  reserve(0x200000, 0x200fff, "ombra0", Region::Ombra0);
  Loader_run r = run();
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, "KIP memory descriptors: 3 needed, only 2 slots (mem_info bits 0-15)\n");
  EXPECT_EQ(slot(0), Untouched);

  // Exactly as many as there are slots is fine.
  SetUp();
  // Has to follow SetUp, which puts the count back to 64. The bank and the kernel range fill both
  // slots, and the Boot region is not counted.
  kip()->mem_info = (Desc_offset << 16) | 2;
  bank(0x0, 0xfffffff);
  reserve(0x100000, 0x100fff, "kernel", Region::Kernel);
  reserve(0x200000, 0x200fff, ".ignistart", Region::Boot);
  EXPECT_FALSE(run().ended);
  EXPECT_EQ(slot(1), (Mem_desc{ 0x100002, 0x100fff }));
  EXPECT_EQ(slot(2), Untouched);
}

TEST_F(Kip_page, BankWithoutAWholeBlockIsSkippedWithAWarning)
{
  // Rounding inwards moves the start up to 0x1400 and the end down to the same address, so nothing
  // is left. The next bank takes slot 0 and no gap remains.
  bank(0x1100, 0x14ff);
  bank(0x10000, 0x1ffff);
  Loader_run r = run();
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out,
            std::string("  WARNING: RAM bank 1100 - 14ff holds no whole 1 KiB block, ignored.\n")
              + Task_lines);
  EXPECT_EQ(slot(0), (Mem_desc{ 0x10001, 0x1ffff }));
  EXPECT_EQ(slot(1), Untouched);
}

namespace {

/* Feature strings behind the KIP: version, placeholders and other features. */
struct Utest : testing::Test
{
  alignas(4096) char page[4096] = {};
  static constexpr unsigned Strings = 0x200;

  q7_kernel_info_t *kip() { return reinterpret_cast<q7_kernel_info_t *>(page); }

  void SetUp() override
  {
    // The offset is stored in units of 16 bytes, so 0x200 becomes 0x20.
    kip()->offset_version_strings = Strings / 16;
    // The explicit last zero and the literal's own terminator form an empty string, which ends the
    // list. sizeof copies both.
    static const char list[] = "utest_opts=version\0utest_opts=12345678\0feature\0utest_opts=xy\0";
    std::memcpy(page + Strings, list, sizeof(list));
  }

  // Skips i strings with their terminators; index 4 is the empty string at the end of the list.
  std::string feature(unsigned i)
  {
    const char *s = page + Strings;
    while (i--)
      s += std::strlen(s) + 1;
    return s;
  }
};

}

TEST_F(Utest, ValueIsWrittenIntoEveryPlaceholder)
{
  const std::string Too_long =
    "Warning: -utest_opts= argument too long for feature placeholder. Truncated to fit.\n";
  struct Case
  {
    const char *cmdline;
    const char *first, *second;
    std::string out;
  };
  // The value overwrites the start of a placeholder and the remaining characters stay: abc over
  // 12345678 gives abc45678. Only two fit over xy, so that one is cut with a warning, and ten
  // characters warn once for each placeholder. A space or tab ends the value, an empty one changes
  // nothing, and the option must begin a word.
  const Case cases[] = {
    { "kernel -utest_opts=abc", "utest_opts=abc45678", "utest_opts=ab", Too_long },
    { "kernel -utest_opts=a", "utest_opts=a2345678", "utest_opts=ay", "" },
    { "kernel -utest_opts=ab -wait", "utest_opts=ab345678", "utest_opts=ab", "" },
    { "kernel -utest_opts=ab\tx", "utest_opts=ab345678", "utest_opts=ab", "" },
    { "kernel -utest_opts=abcdefghij", "utest_opts=abcdefgh", "utest_opts=ab",
      Too_long + Too_long },
    { "kernel -utest_opts=", "utest_opts=12345678", "utest_opts=xy", "" },
    { "kernel x-utest_opts=abc", "utest_opts=12345678", "utest_opts=xy", "" },
    { "kernel", "utest_opts=12345678", "utest_opts=xy", "" },
    { nullptr, "utest_opts=12345678", "utest_opts=xy", "" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.cmdline ? c.cmdline : "(null)");
      // Restores the placeholders that the previous case overwrote.
      SetUp();
      EXPECT_EQ(loader_output([&] { search_and_setup_utest_feature(kip(), c.cmdline); }), c.out);
      EXPECT_EQ(feature(0), "utest_opts=version") << "the version text is no placeholder";
      EXPECT_EQ(feature(1), c.first);
      EXPECT_EQ(feature(2), "feature");
      EXPECT_EQ(feature(3), c.second);
      EXPECT_EQ(feature(4), "");
    }
}
