#include <string>

#include <gtest/gtest.h>

#include "host_runtime.h"
#include "startup.h"

TEST(ModuleTargetAddress, OptionFormsAndRounding)
{
  struct Case { const char *cmdline; unsigned long expected; };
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

TEST(ModuleTargetAddress, AllOnesIsBogus)
{
  for (const char *cmdline : { "ignistart -modaddr 0xffffffff", "ignistart -modaddr 0x100000000" })
    {
      Loader_run r = run_loader([&] { module_target_address(cmdline, 0x01100000); });
      EXPECT_TRUE(r.ended) << cmdline;
      EXPECT_EQ(r.out, "Bogus '-modaddr 0xffffffff' parameter\n\n") << cmdline;
    }
}

TEST(PresetOption, LowByteOfTheValue)
{
  struct Case { const char *cmdline; bool enabled; unsigned value; };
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
