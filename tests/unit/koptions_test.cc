/*
 * Checks how command line options reach a kernel: kcmdline_parse edits an options record in place,
 * and find_kopts locates that record for a loaded kernel and checks its magic and version. The
 * parser tests use a record at an odd address with guard bytes around it, and compare the printed
 * text as well as the fields. The locating tests write records at fixed addresses in simulated
 * RAM, so they assert low.ok() before they touch it. Calls expected to stop the boot go through
 * run_loader, which reports the end and the output.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "boot_lists.h"
#include "host_runtime.h"
#include "kip.h"
#include "koptions.h"
#include "sim_ram.h"

using namespace Q7_kernel_options;

namespace {

/* The record at an odd address, as it may lie inside a kernel image. */
struct Unaligned_record
{
  // The array is 8-aligned, so starting at byte 3 makes the address odd for certain. The 8 extra
  // bytes leave 3 in front of the record and 5 behind it.
  alignas(8) unsigned char bytes[sizeof(Options) + 8];
  Options *rec() { return reinterpret_cast<Options *>(bytes + 3); }

  Unaligned_record()
  {
    // The fill also covers the bytes around the record, where a changed 0xa5 later shows a write
    // outside it.
    std::memset(bytes, 0xa5, sizeof(bytes));
    // Filled in as an ordinary aligned object and then copied bytewise to its odd place; members
    // not set below are zero.
    Options o{};
    o.magic = Magic;
    o.version = Version_current;
    o.flags = 0x40000000; // set by the kernel image: must stay
    o.kmemsize = 77;
    std::strcpy(o.kmon_cmd, "image");
    o.tbuf_entries = 5;
    o.out_buf = 6;
    std::memcpy(rec(), &o, sizeof(o));
  }
};

// Returns what the loader printed; the parsed options themselves end up in the record.
std::string parse(Options *o, const char *cmdline)
{
  return loader_output([&] { kcmdline_parse(cmdline, o); });
}

const char *const Moved_warning = "WARNING: Command line options -comport, -comspeed and -comirq\n"
                                  "         have been moved to ignistart and are shared between\n"
                                  "         Corvex and ignistart now. Please remove them from\n"
                                  "         your Corvex command line, they do not have an effect\n"
                                  "         there.\n";

}

TEST(KcmdlineParse, SetsFlagsAndValuesOfTheOptionsGiven)
{
  // Expected values that an option does not touch repeat what Unaligned_record put there: 77, 5, 6
  // and "image".
  struct Case
  {
    const char *cmdline;
    uint32_t flags; // added to the image's flags
    uint32_t kmemsize, tbuf_entries, out_buf;
    const char *kmon_cmd;
  };
  // The same bit the record starts with. Each case expects it besides its own flags, so the parser
  // has to add to the flags and not replace them.
  const uint32_t Image = 0x40000000;
  // The first word is skipped, so "-wait kernel" sets nothing. Plain flags match as prefixes
  // ("-escfoo" sets F_esc), while a value needs '=' or a space before it. Only the first
  // occurrence of a value option counts: "-kmemsizeX" hides the later "-kmemsize=5". Numbers take
  // C prefixes, so 010 gives 8, and text that is no number gives 0 with the flag still set.
  const Case cases[] = {
    { "kernel -nokmon -wait", F_nokmon | F_wait, 77, 5, 6, "image" },
    { "-wait kernel", 0, 77, 5, 6, "image" },
    { "kernel -escfoo", F_esc, 77, 5, 6, "image" },
    { "kernel -serial_esc", F_serial_esc, 77, 5, 6, "image" },
    { "kernel -noserial -noscreen -nohlt -apic -loadcnt -watchdog -irq0 -nosfn -kmon_never_stop",
      F_noserial | F_noscreen | F_nohlt | F_apic | F_loadcnt | F_watchdog | F_irq0 | F_nosfn
        | F_kmon_never_stop,
      77, 5, 6, "image" },
    { "kernel -kmemsize=0x2000", F_kmemsize, 8192, 5, 6, "image" },
    { "kernel -kmemsize 2048", F_kmemsize, 2048, 5, 6, "image" },
    // The top half of the 32-bit range is kept as written.
    { "kernel -kmemsize=0x80000000", F_kmemsize, 0x80000000, 5, 6, "image" },
    { "kernel -kmemsize=4294963200 -tbuf_entries=0xffffffff", F_kmemsize | F_tbuf_entries,
      0xfffff000, 0xffffffff, 6, "image" },
    { "kernel -kmemsize:2048", 0, 77, 5, 6, "image" },
    { "kernel -kmemsize=abc", F_kmemsize, 0, 5, 6, "image" },
    { "kernel -kmemsizeX -kmemsize=5", 0, 77, 5, 6, "image" },
    { "kernel -tbuf_entries=010 -out_buf=-1", F_tbuf_entries | F_out_buf, 77, 8, 0xffffffff,
      "image" },
    { "kernel -kmon_cmd=go bt", F_kmon_cmd, 77, 5, 6, "go" },
    { "kernel -kmon_cmd=", F_kmon_cmd, 77, 5, 6, "" },
    { "kernel", 0, 77, 5, 6, "image" },
    { "", 0, 77, 5, 6, "image" },
    { nullptr, 0, 77, 5, 6, "image" },
  };

  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.cmdline ? c.cmdline : "(null)");
      // A new record for each case, so no flag or value carries over to the next.
      Unaligned_record r;
      EXPECT_EQ(parse(r.rec(), c.cmdline), "");
      EXPECT_EQ(r.rec()->flags, Image | c.flags);
      EXPECT_EQ(r.rec()->kmemsize, c.kmemsize);
      EXPECT_EQ(r.rec()->tbuf_entries, c.tbuf_entries);
      EXPECT_EQ(r.rec()->out_buf, c.out_buf);
      EXPECT_STREQ(r.rec()->kmon_cmd, c.kmon_cmd);
      EXPECT_EQ(r.rec()->magic, Magic);
      // The bytes directly before and directly behind the record.
      EXPECT_EQ(r.bytes[2], 0xa5);
      EXPECT_EQ(r.bytes[3 + sizeof(Options)], 0xa5);
    }
}

// The letters mark the cut: 'y' at index 126 is the last character kept and 'z' at index 127 the
// first one dropped, so being off by one either way changes the result.
TEST(KcmdlineParse, CutsALongMonitorCommandAt127Characters)
{
  Unaligned_record r;
  std::string value(200, 'x');
  value[126] = 'y';
  value[127] = 'z';
  parse(r.rec(), ("kernel -kmon_cmd " + value).c_str());
  EXPECT_EQ(std::string(r.rec()->kmon_cmd), value.substr(0, 127));
  EXPECT_EQ(r.rec()->tbuf_entries, 5u) << "the field behind stays";
}

// Two moved options in one line still give one warning. The second line shows that the name is
// found even in the middle of a word. Neither changes the flags.
TEST(KcmdlineParse, WarnsOnceAboutMovedConsoleOptions)
{
  Unaligned_record r;
  EXPECT_EQ(parse(r.rec(), "kernel -comirq=4 -comport 1"), Moved_warning);
  EXPECT_EQ(parse(r.rec(), "kernel x-comspeed"), Moved_warning);
  EXPECT_EQ(r.rec()->flags, 0x40000000u);
}

namespace {

/* A kernel whose KIP and options record sit in simulated RAM. */
struct Kopts : Boot_lists
{
  Sim_ram low{ 0x1000, 0x400000 };

  void SetUp() override
  {
    Boot_lists::SetUp();
    // The end is inclusive: 0x1000 + 0x400000 - 1 = 0x400fff.
    bank(0x1000, 0x400fff);
  }

  // Writes just magic and version straight to the address, which must lie in the simulated RAM.
  // The defaults make a record that find_kopts accepts.
  static Options *record_at(uintptr_t addr, uint32_t magic = Magic,
                            uint32_t version = Version_current)
  {
    Options *o = reinterpret_cast<Options *>(addr);
    o->magic = magic;
    o->version = version;
    return o;
  }

  static q7_kernel_info_t *kip(uintptr_t addr)
  {
    return reinterpret_cast<q7_kernel_info_t *>(addr);
  }
};

}

// With offset 0 the page after the KIP at 0x101000 is 0x102000 as well, so there only the printed
// line shows that the ELF header was used. With 0x200000 the address differs too.
TEST_F(Kopts, FoundThroughTheElfHeaderPlusTheLoadOffset)
{
  ASSERT_TRUE(low.ok());
  auto f = elf_fixture("kernel.elf");
  Boot_modules::Module m{ f.data(), f.data() + f.size(), "kernel" };
  struct Case
  {
    unsigned long offset;
    uintptr_t at;
    const char *line;
  };
  for (const Case &c :
       { Case{ 0, 0x102000, "  found kernel options (via ELF) at 102000\n" },
         Case{ 0x200000, 0x302000, "  found kernel options (via ELF) at 302000\n" } })
    {
      Options *want = record_at(c.at);
      Options *got = nullptr;
      EXPECT_EQ(loader_output([&] { got = find_kopts(m, kip(0x101000), c.offset); }), c.line);
      EXPECT_EQ(got, want);
    }
}

TEST_F(Kopts, AnElfHeaderPointingOutsideRamStopsTheBoot)
{
  ASSERT_TRUE(low.ok());
  auto f = elf_fixture("kernel.elf");
  Boot_modules::Module m{ f.data(), f.data() + f.size(), "kernel" };
  // The record's last byte one past the end of RAM, and far above it.
  for (unsigned long offset : { 0x400fffUL - 0x102000 - 187 + 1, 0x7ff00000UL })
    {
      // The first offset puts the record at 0x400f45, and its last byte, 187 further on, at
      // 0x401000. The second puts it at 0x80002000.
      SCOPED_TRACE(offset);
      char at[16];
      snprintf(at, sizeof(at), "%lx", 0x102000 + offset);
      Loader_run r = run_loader([&] { find_kopts(m, kip(0x101000), offset); });
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.out, std::string("  found kernel options (via ELF) at ") + at
                         + "\nKernel options at " + at + " lie outside RAM\n");
    }
}

TEST_F(Kopts, AssumedOnThePageAfterTheKipWithoutAnElfHeader)
{
  ASSERT_TRUE(low.ok());
  auto f = elf_fixture("pie.elf");
  Boot_modules::Module m{ f.data(), f.data() + f.size(), "kernel" };
  const char *const Line = "  assuming kernel options directly following the KIP.\n";
  struct Case
  {
    uintptr_t kip, record;
  };
  // The record is expected at the first page boundary at or after the KIP's end, not its start:
  // from 0x2f00 just 0x100 bytes remain on the page, and the answer is 0x4000, not 0x3000. From
  // 0x3ea8 the KIP still fits in the 0x158 bytes left.
  for (const Case &c : { Case{ 0x2000, 0x3000 }, Case{ 0x2f00, 0x4000 }, Case{ 0x3ea8, 0x4000 } })
    {
      SCOPED_TRACE(c.kip);
      Options *want = record_at(c.record);
      Options *got = nullptr;
      EXPECT_EQ(loader_output([&] { got = find_kopts(m, kip(c.kip), 0); }), Line);
      EXPECT_EQ(got, want);
    }

  // A module that is not an ELF file falls back the same way.
  std::vector<char> junk(64, 0);
  // Relies on the valid record that the loop's first case left at 0x3000; without it the magic
  // check would stop this call.
  Boot_modules::Module j{ junk.data(), junk.data() + junk.size(), "junk" };
  EXPECT_EQ(loader_output([&] { find_kopts(j, kip(0x2000), 0); }), Line);
}

TEST_F(Kopts, WrongMagicOrVersionStopsTheBoot)
{
  ASSERT_TRUE(low.ok());
  std::vector<char> junk(64, 0);
  Boot_modules::Module m{ junk.data(), junk.data() + junk.size(), "junk" };
  const std::string Line = "  assuming kernel options directly following the KIP.\n";

  // The version is right here, so the magic alone stops the boot.
  record_at(0x3000, Magic + 1);
  Loader_run r = run_loader([&] { find_kopts(m, kip(0x2000), 0); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, Line
                     + "Could not find kernel options page: found magic 0x51374b44 at 3000,"
                       " expected 0x51374b43\n");

  // Restores the magic, so that the check gets as far as the version.
  record_at(0x3000, Magic, 2);
  r = run_loader([&] { find_kopts(m, kip(0x2000), 0); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, Line + "Cannot boot kernel with incompatible options version: 2, need 3\n");
}
