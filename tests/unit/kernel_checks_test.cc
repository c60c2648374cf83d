/* What the boot driver checks of the kernel before it enters it: its entry point and its KIP. */
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot_lists.h"
#include "host_runtime.h"
#include "kip.h"
#include "sim_ram.h"
#include "startup.h"

namespace {

/* kernel.elf: text 0x100000-0x1020bb (its KIP page at 0x101000), data 0x103000-0x103fff. */
struct Kernel_checks : Boot_lists
{
  std::vector<char> file = elf_fixture("kernel.elf");
  Boot_modules::Module kernel{ file.data(), file.data() + file.size(), "kernel.elf" };
};

}

TEST_F(Kernel_checks, TheEntryPointMustLieInALoadedSegment)
{
  struct Case
  {
    unsigned long offset, entry;
    bool inside;
  };
  const Case cases[] = {
    { 0, 0x100000, true },         { 0, 0x1020bb, true }, // the text's last byte
    { 0, 0x103fff, true },                                // uninitialised data is loaded too
    { 0, 0x1020bc, false },                               // the gap between the segments
    { 0, 0x104000, false },        { 0, 0xfffff, false }, { 0x200000, 0x300000, true },
    { 0x200000, 0x100000, false }, // where it was linked, not where it went
    { 0, 0x7ffff000, false },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.offset << " " << c.entry);
      Loader_run r = run_loader([&] { check_kernel_entry(kernel, c.offset, c.entry); });
      EXPECT_EQ(r.ended, !c.inside);
      char want[80];
      snprintf(want, sizeof(want), "Kernel entry point %08lx lies outside its loaded segments\n",
               c.entry);
      EXPECT_EQ(r.out, c.inside ? "" : want);
    }
}

TEST_F(Kernel_checks, AKipPageOutsideRamStopsTheBoot)
{
  const std::string Found = "  find kernel info page...\n  found kernel info page (via ELF) at ";
  struct Case
  {
    uint64_t ram_last;
    unsigned long offset;
    std::string out;
    bool ends;
  };
  const Case cases[] = {
    { 0x101fff, 0, Found + "101000\n", false },
    { 0x101ffe, 0, Found + "101000\nKernel info page at 101000 lies outside RAM\n", true },
    { 0x3fffff, 0x7ff00000, Found + "80001000\nKernel info page at 80001000 lies outside RAM\n",
      true },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.out);
      SetUp();
      bank(0x100000, c.ram_last);
      reserve(0x100000 + c.offset, 0x1020bb + c.offset, "kernel.elf", Region::Kernel);
      q7_kernel_info_t *kip = nullptr;
      Loader_run r = run_loader([&] { kip = find_kip(kernel, c.offset); });
      EXPECT_EQ(r.ended, c.ends);
      EXPECT_EQ(r.out, c.out);
      if (!c.ends)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(kip), 0x101000u);
    }
}

/*
 * A type-16 header (an empty .kip section gets one too, at 0) must name a
 * place the kernel's segments were loaded to: a region of type Kernel.
 */
TEST_F(Kernel_checks, AKipHeaderOutsideTheLoadedSegmentsStopsTheBoot)
{
  struct Case
  {
    uint32_t paddr;
    bool inside;
  };
  const Case cases[] = {
    { 0x101000, true },   { 0x103000, true }, // in the uninitialised data
    { 0, false },                             // an empty .kip section
    { 0x103f00, false },                      // the record would run past the data's end
    { 0x200000, false },                      // nothing there
    { 0x1000000, false },                     // the loader's own region
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.paddr);
      SetUp();
      bank(0x0, 0x3fffff);
      bank(0x1000000, 0x10fffff);
      reserve(0x100000, 0x1020bb, "kernel.elf", Region::Kernel);
      reserve(0x103000, 0x103fff, "kernel.elf", Region::Kernel);
      reserve(0x1000000, 0x100ffff);
      std::vector<char> f = file;
      Elf32_Ehdr eh;
      memcpy(&eh, f.data(), sizeof(eh));
      for (unsigned i = 0; i < eh.e_phnum; ++i)
        {
          Elf32_Phdr ph;
          char *at = f.data() + eh.e_phoff + i * eh.e_phentsize;
          memcpy(&ph, at, sizeof(ph));
          if (ph.p_type == 16)
            {
              ph.p_paddr = c.paddr;
              memcpy(at, &ph, sizeof(ph));
            }
        }
      Boot_modules::Module m{ f.data(), f.data() + f.size(), "kernel.elf" };
      Loader_run r = run_loader([&] { find_kip(m, 0); });
      char want[200];
      snprintf(want, sizeof(want),
               "  find kernel info page...\n  found kernel info page (via ELF) at %x\n", c.paddr);
      std::string expected = want;
      if (!c.inside)
        {
          snprintf(want, sizeof(want),
                   "Kernel info page at %x lies outside the kernel's loaded segments"
                   " (program header of type 16)\n",
                   c.paddr);
          expected += want;
        }
      EXPECT_EQ(r.ended, !c.inside);
      EXPECT_EQ(r.out, expected);
    }
}
