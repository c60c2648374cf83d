/* The image's module table seen through the module source interface. */
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "host_runtime.h"
#include "module_table.h"

using testing::EndsWith;

namespace {

// Looks at a converted module table through Boot_modules_image_mode: finding modules by role,
// describing a payload, and reserving memory for table and payloads. load() writes the table and
// runs init_modules_infos() but leaves reserve() to the tests, since reserve() is what many of
// them examine. It adds regions to the global list, changes module starts to physical addresses
// and stops the loader on a payload that is empty or out of bounds.
constexpr uintptr_t Hdr = Loader_entry + 0x2180;

// The using-declaration makes the role check callable from the tests, which otherwise go through
// the public interface.
struct Image_modules : Boot_modules_image_mode
{
  using Boot_modules::is_base_module;
};

/* A platform whose physical addresses differ from the loader's view. */
struct Offset_platform : Fake_platform
{
  unsigned long long to_phys(unsigned long addr) override { return addr + 0x1000; }
};

struct Table : testing::Test
{
  Module_ram mem;
  Fake_platform plat;
  Use_platform use{ &plat };
  Image_modules mods;

  // The returned layout gives the addresses the strings were written to, which tests compare with
  // the pointers the loader hands out.
  Table_layout load(const std::vector<Mod_entry> &entries)
  {
    Table_desc t;
    t.mods = entries;
    Table_layout l = write_table(Hdr, t);
    point_image_info_at(Hdr);
    loader_output([] { init_modules_infos(); });
    return l;
  }

  // The command line gets an extra " --opt", so a test can tell whether it was given the name or
  // the command line.
  static Mod_entry mod(uint64_t role, uintptr_t at, uint32_t size, const char *name)
  {
    return { role, at, size, name, std::string(name) + " --opt", false };
  }
};

}

TEST_F(Table, BaseModuleIndexTakesTheFirstOfARoleOnly)
{
  load({ mod(3, Loader_entry + 0x3000, 0x10, "rt0"), mod(5, Loader_entry + 0x4000, 0x10, "odd"),
         mod(1, Loader_entry + 0x5000, 0x10, "kern"), mod(3, Loader_entry + 0x6000, 0x10, "rt1"),
         mod(7, Loader_entry + 0x7000, 0x10, "seven") });
  struct Case
  {
    long long role;
    int idx;
  } cases[] = {
    { Mod_info_flag_mod_kernel, 2 },
    { Mod_info_flag_mod_ombra0, -1 },
    { Mod_info_flag_mod_roottask, 0 },
    { 5, 1 },
    { 7, 4 },
    { -1, -1 }, // all ones: its low bits are 7, but a negative role matches nothing
  };
  for (const Case &c : cases)
    EXPECT_EQ(mods.base_mod_idx(static_cast<Mod_info_flags>(c.role)), c.idx) << "role " << c.role;
  EXPECT_EQ(mods.num_modules(), 5u);
}

TEST_F(Table, BaseModulesAreRolesOneToThree)
{
  for (uint64_t role = 0; role < 8; ++role)
    {
      Mod_info mi{};
      // The addressing bit shares the flags word with the role. Setting it here shows that the
      // role is masked out before it is compared.
      mi.flags = role | Mod_info_flag_direct_addressing;
      EXPECT_EQ(Image_modules::is_base_module(&mi), role >= 1 && role <= 3) << "role " << role;
    }
}

TEST_F(Table, ModuleDescribesThePayloadByItsName)
{
  Table_layout l = load({ mod(1, Loader_entry + 0x3000, 0x1234, "kern") });
  // The payload is stored uncompressed, so asking for decompression must give the same
  // description.
  for (bool uncompress : { false, true })
    {
      Boot_modules::Module m = mods.module(0, uncompress);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(m.start), Loader_entry + 0x3000);
      EXPECT_EQ(m.size(), 0x1234u);
      // The cmdline field of this description points at the module's name; the full command line
      // with " --opt" is not what is returned here.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(m.cmdline), l.strings[0].name);
      EXPECT_STREQ(m.cmdline, "kern");
    }
}

TEST_F(Table, ReserveRecordsTheTableAndEveryModuleAtItsPhysicalAddress)
{
  Offset_platform phys;
  // Installed after the fixture's own platform and before reserve(), so the 0x1000 shift applies
  // when the modules are recorded.
  Use_platform use_phys(&phys);
  Table_layout l = load(
    { mod(1, Loader_entry + 0x3000, 0x1234, "kern"), mod(0, Loader_entry + 0x5000, 0x10, "data") });
  loader_output([&] { mods.reserve(); });

  ASSERT_EQ(regions.end() - regions.begin(), 3);
  const Region &table = regions.begin()[0];
  // The table region starts at the header's own address; the 0x1000 shift shows up in the module
  // regions alone.
  EXPECT_EQ(table.begin(), Hdr);
  EXPECT_EQ(table.end(), l.strings_end - 1); // the last string's NUL included
  EXPECT_STREQ(table.name(), ".modinfo");
  EXPECT_EQ(table.type(), Region::Boot);

  // Payload 0 moves from offset 0x3000 to 0x4000 and, with 0x1234 bytes, ends inclusively 0x1233
  // further on.
  struct Want
  {
    uint64_t begin, end;
    short sub;
  } want[] = {
    { Loader_entry + 0x4000, Loader_entry + 0x4000 + 0x1233, 0 },
    { Loader_entry + 0x6000, Loader_entry + 0x600f, 1 },
  };
  for (int i = 0; i < 2; ++i)
    {
      const Region &r = regions.begin()[1 + i];
      EXPECT_EQ(r.begin(), want[i].begin);
      EXPECT_EQ(r.end(), want[i].end);
      EXPECT_EQ(r.name(), Boot_modules::Mod_reg);
      EXPECT_EQ(r.type(), Region::Boot);
      EXPECT_EQ(r.sub_type(), want[i].sub);
      // The record itself now holds the physical start, so later steps that read the table work
      // with that address.
      EXPECT_EQ(module_infos[i].start, want[i].begin);
    }
}

TEST_F(Table, ReserveOnAnEmptyTableAddsOnlyTheTable)
{
  load({});
  loader_output([&] { mods.reserve(); });
  // Even without modules there is a header and the loader's command line to protect, hence one
  // region.
  ASSERT_EQ(regions.end() - regions.begin(), 1);
  EXPECT_STREQ(regions.begin()->name(), ".modinfo");
}

TEST_F(Table, ReserveStopsOnAnEmptyModule)
{
  load({ mod(1, Loader_entry + 0x3000, 0x10, "kern"), mod(0, Loader_entry + 0x4000, 0, "void") });
  Loader_run r = run_loader([&] { mods.reserve(); });
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.out, EndsWith("Assertion `size > 0' failed.\nAssertion\n"));
}

TEST_F(Table, ReserveStopsOnAPayloadOutsideTheModuleAreaOrRam)
{
  // The module area runs from Loader_entry + 0x2000 to the image's end; RAM
  // is the simulated 4 MiB, which the image fills up to its end.
  const uintptr_t Area = Loader_entry + 0x2000;
  struct Case
  {
    const char *what;
    uintptr_t at;
    uint32_t size;
    uintptr_t end;
    std::string out;
  };
  // The first payload begins below the module area. The second ends at 0x13ffff0 + 0x11 =
  // 0x1400001, one byte too far. Rounding 0xfffff001 up to a page gives 0x100000000, which is 0 in
  // 32 bits, so the bounds must be tested on the size as stored. For the last case the image's end
  // is raised by a page, so that the payload passes the image check and fails the one for RAM.
  const Case cases[] = {
    { "inside the loader", Loader_entry + 0x1000, 0x10, Image_end,
      "Module 01 'data' lies outside the image: 1001000, size 10\n" },
    { "one byte past the image's end", Image_end - 0x10, 0x11, Image_end,
      "Module 01 'data' lies outside the image: 13ffff0, size 11\n" },
    { "a size that page-rounds to 0", Area + 0x3000, 0xfffff001, Image_end,
      "Module 01 'data' lies outside the image: 1005000, size fffff001\n" },
    { "a size of all ones", Area + 0x3000, 0xffffffff, Image_end,
      "Module 01 'data' lies outside the image: 1005000, size ffffffff\n" },
    { "in the image, beyond RAM", Image_end - 0x10, 0x11, Image_end + 0x1000,
      "Module 01 'data' lies outside RAM: 13ffff0, size 11\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      mem.reset();
      // The first module is valid, so the message must name index 01 and not merely the first
      // entry.
      load({ mod(1, Area + 0x1000, 0x10, "kern"), mod(0, c.at, c.size, "data") });
      // Set after load(), so the table is converted under the normal limit and only reserve()
      // meets the changed one.
      set_image_end(c.end);
      Loader_run r = run_loader([&] { mods.reserve(); });
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.out, c.out);
    }

  // The last byte of the image and the first of the area are the module's own.
  mem.reset();
  // The second payload ends at exactly Image_end, which is allowed because that end is exclusive.
  load({ mod(1, Area, 0x10, "kern"), mod(0, Image_end - 0x10, 0x10, "data") });
  Loader_run fits = run_loader([&] { mods.reserve(); });
  EXPECT_FALSE(fits.ended) << fits.out;
}

TEST_F(Table, TheTableRegionLeavesOutWhatLiesInTheLoader)
{
  // A direct-mode record whose strings the loader's own data holds, below
  // the header: the loader's region covers them, the table's starts at the
  // loader's end and does not overlap it.
  static const char Name[] = "in-loader";
  const uintptr_t In_loader = Loader_entry + 0x100;
  std::memcpy(reinterpret_cast<char *>(In_loader), Name, sizeof(Name));
  Table_desc t;
  t.mods = { { 1, Loader_entry + 0x3000, 0x10, "kern", "kern", true } };
  Table_layout l = write_table(Hdr, t);
  // Changed before the conversion. The record uses direct addressing, so the address is kept, and
  // it now points below the table's own header.
  reinterpret_cast<Mod_info *>(l.recs)->name = In_loader;
  point_image_info_at(Hdr);
  loader_output([] { init_modules_infos(); });

  std::string out = loader_output([&] {
    // The loader's region has to be in the list before reserve() adds the table's. Its inclusive
    // end is the byte before end_of_binary.
    regions.add(Region(Loader_entry, image_info.end_of_binary - 1, ".ignistart", Region::Boot));
    mods.reserve();
  });
  // Empty output means that no overlap between the regions was reported.
  EXPECT_EQ(out, "");
  ASSERT_EQ(regions.end() - regions.begin(), 3);
  EXPECT_STREQ(regions.begin()[1].name(), ".modinfo");
  // Starting the region at the lowest string would give Loader_entry + 0x100, inside the loader's
  // region; it starts at the header instead.
  EXPECT_EQ(regions.begin()[1].begin(), Hdr);
  EXPECT_STREQ(mods.module(0).cmdline, Name);
}
