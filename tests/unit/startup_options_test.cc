/*
 * Checks how the startup code reads its address and preset options from the command line. Accepted
 * values are compared directly, while an address that cannot be rounded up within 32 bits must end
 * the loader, so those cases run under run_loader() and compare its last output.
 */
#include <string>

#include <gtest/gtest.h>

#include "host_runtime.h"
#include "startup.h"

TEST(ModuleTargetAddress, OptionFormsAndRounding)
{
  struct Case
  {
    const char *cmdline;
    unsigned long expected;
  };
  // Addresses are rounded up to the next 4 KiB page, and a leading 0 means octal: 020000000 is
  // 0x400000. Without the option the default comes back; an option without digits gives 0.
  const Case cases[] = {
    { "ignistart", 0x01100000 },
    { "ignistart -modaddr 0x2000001", 0x2001000 },
    { "ignistart -modaddr=0x2000001", 0x2001000 },
    { "ignistart -modaddr 0x3000000 -wait", 0x3000000 },
    { "ignistart -modaddr 020000000", 0x400000 },
    { "ignistart -modaddr xyz", 0 },
    { "ignistart x-modaddr 0x2000000", 0x01100000 },
    // The value would be read behind the text's end: treated as no digits.
    { "ignistart -modaddr", 0 },
    { "ignistart -modaddr ", 0 },
  };
  for (const Case &c : cases)
    {
      unsigned long got = 0;
      loader_output([&] { got = module_target_address(c.cmdline, 0x01100000); });
      EXPECT_EQ(got, c.expected) << c.cmdline;
    }
}

TEST(ModuleTargetAddress, ValuesThatRoundPastTheTopAreBogus)
{
  struct Case
  {
    const char *cmdline;
    const char *out;
  };
  // 0xfffff001 would round up to 0x100000000, which 32 bits cannot hold. Larger input is first cut
  // to 0xffffffff, as the message shows.
  const Case cases[] = {
    { "ignistart -modaddr 0xffffffff", "Bogus '-modaddr 0xffffffff' parameter\n\n" },
    { "ignistart -modaddr 0x100000000", "Bogus '-modaddr 0xffffffff' parameter\n\n" },
    { "ignistart -modaddr 0xfffff001", "Bogus '-modaddr 0xfffff001' parameter\n\n" },
    { "ignistart -modaddr 0xfffffffe", "Bogus '-modaddr 0xfffffffe' parameter\n\n" },
  };
  for (const Case &c : cases)
    {
      Loader_run r = run_loader([&] { module_target_address(c.cmdline, 0x01100000); });
      EXPECT_TRUE(r.ended) << c.cmdline;
      EXPECT_EQ(r.out, c.out) << c.cmdline;
    }

  // The last page start is still a target.
  unsigned long got = 0;
  loader_output([&] { got = module_target_address("ignistart -modaddr 0xfffff000", 0); });
  EXPECT_EQ(got, 0xfffff000ul);
}

TEST(PresetOption, LowByteOfTheValue)
{
  struct Case
  {
    const char *cmdline;
    bool enabled;
    unsigned value;
  };
  // Only the low eight bits count, so 0x1ff presets 0xff. An empty value still enables the preset,
  // with 0.
  const Case cases[] = {
    { "ignistart", false, 0 },
    { "ignistart -presetmem=0x1ff", true, 0xff },
    { "ignistart -presetmem=0xAA -wait", true, 0xaa },
    { "ignistart -presetmem=", true, 0 },
    { "ignistart -presetmem=7", true, 7 },
  };
  for (const Case &c : cases)
    {
      Preset p = preset_option(c.cmdline);
      EXPECT_EQ(p.enabled, c.enabled) << c.cmdline;
      EXPECT_EQ(p.value, c.value) << c.cmdline;
    }
}
