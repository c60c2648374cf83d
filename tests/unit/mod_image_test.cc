/*
 * A packed image from ARM files built in the tree, booted as far as the
 * module information by the loader's own code in simulated RAM.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "host_runtime.h"
#include "image_tool.h"
#include "internal_module.h"
#include "module_table.h"

using namespace image_tool;

// Packs fixture files with the image tool, places the result in simulated RAM and runs the
// loader's own steps over it, so that tool and loader have to agree on the format. The image goes
// to Loader_entry and its image_info into the loader's global before init_modules_infos() reads
// either. reserve() and construct_mbi() then work on the table found that way, and the finished
// block is compared entry by entry with the input files.
TEST(Packed_image, TheLoaderFindsEveryModuleIntactInTheModuleInformation)
{
  Scratch s;
  spit(s.path("m.list"), base_list(s));
  Result packed = s.run("pack " + fixture("loader.elf") + " " + s.path("m.list") + " -o "
                        + s.path("img.bin"));
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(s.run("list " + s.path("img.bin")).status, 0);
  Result verified = s.run("verify " + s.path("img.bin"));
  ASSERT_EQ(verified.status, 0) << verified.err;

  // The image where the firmware puts it; its image_info becomes the loader's.
  Module_ram mem;
  Fake_platform plat;
  Use_platform use(&plat);
  std::string img = slurp(s.path("img.bin"));
  // With Loader_entry at 0x01000000 this keeps the image below 0x01100000, the address the modules
  // are moved to.
  ASSERT_LT(img.size(), 0x100000u);
  std::memcpy(mem.sim.at(Loader_entry), img.data(), img.size());
  // The explicit length makes the search cover the whole magic; a plain C string would stop at its
  // first zero byte.
  size_t info = img.find(std::string(IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC)));
  ASSERT_NE(info, std::string::npos);
  std::memcpy(&image_info, img.data() + info, sizeof(image_info));

  Boot_modules_image_mode mods;
  Internal_module_list none;
  q7util_q7mod_info *mbi = nullptr;
  loader_output([&] {
    init_modules_infos();
    // Region ends are inclusive, so this covers 0x2000 bytes.
    regions.add(Region(Loader_entry, Loader_entry + 0x1fff, ".ignistart", Region::Boot));
    mods.reserve();
    mbi = mods.construct_mbi(0x01100000, none);
  });
  ASSERT_NE(mbi, nullptr);
  EXPECT_STREQ(mod_info_mbi_cmdline(mod_header), "ignistart -modaddr 0x01100000");
  // Indices count from 0 in table order: kernel 0, ombra0 1, roottask 2.
  EXPECT_EQ(mods.base_mod_idx(Mod_info_flag_mod_roottask), 2);

  struct Want
  {
    uint64_t role;
    std::string cmdline, bytes;
  } want[] = {
    { 1, "kernel.elf -serial", slurp(fixture("kernel.elf")) },
    { 2, "ombra0.elf", slurp(fixture("ombra0.elf")) },
    { 3, "rt one two", slurp(fixture("roottask.elf")) },
    { 0, "data.bin", std::string(5000, 'D') },
  };
  ASSERT_EQ(mbi->mods_count, 4u);
  auto *e = reinterpret_cast<q7util_q7mod_mod *>(static_cast<uintptr_t>(mbi->mods_addr));
  for (int i = 0; i < 4; ++i)
    {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(e[i].flags, want[i].role);
      EXPECT_GE(e[i].mod_start, 0x01100000u);
      // mod_end is one past the last byte, so the difference is the exact file size without page
      // rounding.
      EXPECT_EQ(e[i].mod_end - e[i].mod_start, want[i].bytes.size());
      EXPECT_STREQ(reinterpret_cast<const char *>(static_cast<uintptr_t>(e[i].cmdline)),
                   want[i].cmdline.c_str());
      EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(e[i].mod_start)),
                            want[i].bytes.data(), want[i].bytes.size()),
                0);
    }
}
