/* Finding the module table through image_info and making it absolute. */
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_runtime.h"
#include "module_table.h"

using testing::EndsWith;

namespace {

// Writes small module tables into simulated RAM, points the global image_info at them and checks
// what init_modules_infos() makes of them. A good table has to end up absolute: header, records
// and strings all named by address, with modinfo_max_payload_addr just past the highest string. A
// damaged one has to stop the loader with an exact message, which run_loader() captures. The
// loader keeps its state in globals, so a test that builds several tables calls
// reset_module_globals() in between.
constexpr uintptr_t Hdr = Loader_entry + 0x2180;

// The usual order in a test is two_modules(), build(), an optional change to the raw table or
// image_info, then init_modules_infos(). Such changes must come after build(), which writes the
// table and image_info anew.
struct Init : testing::Test
{
  Module_ram mem;

  // The three flags choose for the header and for each record whether its references are written
  // as addresses or still need converting. The payload starts are given as addresses in either
  // case. The first payload ends at Loader_entry + 0x4234, clear of the second at 0x5000.
  Table_desc two_modules(bool direct_header, bool direct0, bool direct1)
  {
    Table_desc t;
    t.direct_header = direct_header;
    t.mods = { { 1, Loader_entry + 0x3000, 0x1234, "kern", "kern -v", direct0 },
               { 0, Loader_entry + 0x5000, 0x10, "data", "data x y", direct1 } };
    return t;
  }

  // The header address can be overridden to place a table at an odd spot, as the alignment test
  // does with Hdr + 4.
  Table_layout build(const Table_desc &t, uintptr_t hdr = Hdr)
  {
    Table_layout l = write_table(hdr, t);
    point_image_info_at(hdr);
    return l;
  }

  // Copies the bytes from the header up to strings_end, which is exclusive, so one comparison
  // covers header, records and strings.
  std::vector<unsigned char> snapshot(const Table_layout &l)
  {
    auto *p = reinterpret_cast<unsigned char *>(l.hdr);
    return { p, p + (l.strings_end - l.hdr) };
  }
};

// Compares the loader's globals with the description the table was written from and with the
// addresses write_table() reported. A failing ASSERT leaves only this function, so a caller's loop
// still goes on to its next case.
void expect_absolute(const Table_desc &t, const Table_layout &l)
{
  ASSERT_EQ(reinterpret_cast<uintptr_t>(mod_header), l.hdr);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(module_infos), l.recs);
  // The whole word is compared: after conversion the direct-addressing bit is the only header flag
  // set.
  EXPECT_EQ(mod_header->flags, uint32_t{ Mod_header_flag_direct_addressing });
  EXPECT_EQ(mod_header->mbi_cmdline, l.loader_cmdline);
  EXPECT_EQ(mod_header->mods, l.recs);
  EXPECT_STREQ(mod_info_mbi_cmdline(mod_header), t.loader_cmdline.c_str());
  ASSERT_EQ(mod_end_iter(), module_infos + t.mods.size());

  for (size_t i = 0; i < t.mods.size(); ++i)
    {
      SCOPED_TRACE("module " + std::to_string(i));
      const Mod_info &mi = module_infos[i];
      EXPECT_EQ(mi.flags, t.mods[i].role | Mod_info_flag_direct_addressing);
      EXPECT_EQ(mi.start, t.mods[i].start);
      EXPECT_EQ(mi.size, t.mods[i].size);
      // The payloads are stored uncompressed, so both sizes are the same number.
      EXPECT_EQ(mi.size_uncompressed, t.mods[i].size);
      EXPECT_EQ(mi.name, l.strings[i].name);
      EXPECT_EQ(mi.cmdline, l.strings[i].cmdline);
      EXPECT_EQ(mi.md5sum_compr, l.strings[i].md5);
      EXPECT_EQ(mi.md5sum_uncompr, l.strings[i].md5u);
      EXPECT_EQ(mi.attrs, 0u);
    }
  // strings_end lies one past the last NUL, so the recorded maximum is an exclusive end.
  EXPECT_EQ(modinfo_max_payload_addr, l.strings_end);
}

}

TEST_F(Init, EveryAddressingMixBecomesTheSameAbsoluteTable)
{
  // Header and records carry separate addressing flags, so each must be converted by its own flag.
  // The last two cases mix them in opposite ways.
  struct Case
  {
    bool hdr, rec0, rec1;
  } cases[] = {
    { false, false, false },
    { true, true, true },
    { false, true, false },
    { true, false, true },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(testing::Message() << "header " << c.hdr << " records " << c.rec0 << c.rec1);
      // The fixture is built once per test, not once per case, so the globals of the previous
      // round have to be cleared by hand.
      reset_module_globals();
      Table_desc t = two_modules(c.hdr, c.rec0, c.rec1);
      Table_layout l = build(t);
      loader_output([] { init_modules_infos(); });
      expect_absolute(t, l);
    }
}

TEST_F(Init, ASecondConversionChangesNothing)
{
  Table_desc t = two_modules(false, false, true);
  Table_layout l = build(t);
  loader_output([] { init_modules_infos(); });
  // Taken after the first conversion. If the second run added a base again, the addresses in the
  // table or the load offset in image_info would differ from these copies.
  std::vector<unsigned char> once = snapshot(l);
  Image_info info = image_info;

  loader_output([] { init_modules_infos(); });
  EXPECT_EQ(snapshot(l), once);
  EXPECT_EQ(std::memcmp(&info, &image_info, sizeof(info)), 0);
}

TEST_F(Init, AnEmptyTableCoversTheLoaderCommandLineAlone)
{
  Table_desc t;
  Table_layout l = build(t);
  loader_output([] { init_modules_infos(); });
  EXPECT_EQ(mod_end_iter(), module_infos);
  // Without records the loader's own command line is the last string; the 1 counts its NUL.
  EXPECT_EQ(modinfo_max_payload_addr, l.loader_cmdline + t.loader_cmdline.size() + 1);
}

TEST_F(Init, TheStringEndingHighestSetsTheTableEnd)
{
  // A direct record may name strings anywhere: each kind in turn ends highest.
  constexpr uintptr_t High = Loader_entry + 0x300000;
  for (int field = 0; field < 4; ++field)
    {
      SCOPED_TRACE("field " + std::to_string(field));
      reset_module_globals();
      Table_desc t = two_modules(false, false, true);
      build(t);
      // Four bytes with the NUL, hence the expected end of High + 4.
      std::strcpy(reinterpret_cast<char *>(High), "far");
      // Record 1 is the one written with direct addressing, so the address stored below is taken
      // as it stands. It is changed before the conversion runs, because that is when the maximum
      // is worked out.
      Mod_info &mi = reinterpret_cast<Mod_info *>(Hdr + sizeof(Mod_header))[1];
      uint64_t *fields[] = { &mi.name, &mi.cmdline, &mi.md5sum_compr, &mi.md5sum_uncompr };
      *fields[field] = High;
      loader_output([] { init_modules_infos(); });
      EXPECT_EQ(modinfo_max_payload_addr, High + 4);
    }
}

TEST_F(Init, LoadOffsetCorrectsImageInfo)
{
  // The offset is the real load address minus the assumed one. For 0x8000 it is 0x01000000 -
  // 0x8000 = 0xff8000, which turns 0x8038 into 0x01000038. For an image loaded lower than assumed
  // it is negative. An end slot of 0 means there is none and must stay 0 instead of being shifted.
  struct Case
  {
    uint64_t assumed, end_slot, want_slot;
  } cases[] = {
    { Loader_entry, Loader_entry + 0x38, Loader_entry + 0x38 },                // no offset
    { 0x8000, 0x8038, Loader_entry + 0x38 },                                   // loaded higher
    { Loader_entry + 0x100000, Loader_entry + 0x100038, Loader_entry + 0x38 }, // loaded lower
    { 0x8000, 0, 0 },                                                          // no end slot
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << "assumed 0x" << c.assumed);
      reset_module_globals();
      Table_desc t = two_modules(false, false, false);
      build(t);
      image_info.start_of_binary = c.assumed;
      image_info.end_of_binary = c.assumed + 0x1a74;
      image_info.module_data_start = c.assumed + 0x2000;
      image_info.bin_addr_end_bin = c.end_slot;

      loader_output([] { init_modules_infos(); });
      EXPECT_EQ(image_info.start_of_binary, Loader_entry);
      EXPECT_EQ(image_info.end_of_binary, Loader_entry + 0x1a74);
      EXPECT_EQ(image_info.module_data_start, Loader_entry + 0x2000);
      EXPECT_EQ(image_info.bin_addr_end_bin, c.want_slot);
      // module_header is an offset from the start of the image, 0x2180 here, so it must not be
      // shifted along with the addresses.
      EXPECT_EQ(image_info.module_header, Hdr - Loader_entry);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(mod_header), Hdr);
    }
}

TEST_F(Init, AnImageTheToolDidNotCompleteStopsBeforeTheTableIsTouched)
{
  struct Case
  {
    const char *what;
    // A plain function pointer takes only lambdas without captures, so each one works on globals
    // and constants alone.
    void (*spoil)();
  } cases[] = {
    { "version", [] { image_info.version = 0; } },
    { "end_of_binary", [] { image_info.end_of_binary = 0; } },
    { "module_data_start", [] { image_info.module_data_start = 0; } },
    { "module_header", [] { image_info.module_header = 0; } },
    // Adjusted by the load offset to 0.
    { "end_of_binary after offset",
      [] {
        // The offset becomes -0x1000, which turns an end_of_binary of 0x1000 into 0. The value
        // looks filled in until it is adjusted, so the test for 0 has to see the adjusted one.
        image_info.start_of_binary = Loader_entry + 0x1000;
        image_info.end_of_binary = 0x1000;
      } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      reset_module_globals();
      Table_layout l = build(two_modules(false, false, false));
      std::vector<unsigned char> before = snapshot(l);
      c.spoil();
      Loader_run r = run_loader([] { init_modules_infos(); });
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "ignistart ELF file post-processing did not run\n");
      // Both checks show how early the stop comes: the header pointer is not yet set and no byte
      // of the table has been converted.
      EXPECT_EQ(mod_header, nullptr);
      EXPECT_EQ(snapshot(l), before);
    }
}

TEST_F(Init, MisalignedHeaderOrRecordsFailTheirAssertions)
{
  {
    // Hdr is a multiple of 8, so Hdr + 4 leaves a remainder of 4 and trips the first assertion.
    build(two_modules(false, false, false), Hdr + 4);
    Loader_run r = run_loader([] { init_modules_infos(); });
    EXPECT_TRUE(r.ended);
    // The expected text holds the function's signature and the asserted expression, so changing
    // either in the loader changes this string too. EndsWith leaves the file and line in front
    // open.
    EXPECT_THAT(r.out, EndsWith(": void init_modules_infos(): Assertion "
                                "`((unsigned long)mod_header & 7ul) == 0' failed.\nAssertion\n"));
  }
  {
    reset_module_globals();
    build(two_modules(false, false, false));
    // Only the records are shifted by 4. The header stays aligned and passes its own assertion, so
    // the second one is reached.
    reinterpret_cast<Mod_header *>(Hdr)->mods += 4;
    Loader_run r = run_loader([] { init_modules_infos(); });
    EXPECT_TRUE(r.ended);
    EXPECT_THAT(r.out, EndsWith(": void init_modules_infos(): Assertion "
                                "`((unsigned long)module_infos & 7ul) == 0' failed.\nAssertion\n"));
  }
}

TEST_F(Init, TablePartsOutsideTheImageStopBeforeTheyAreUsed)
{
  // The image ends at Image_end; a string, the records and the header must
  // lie below it, and a string must end (its NUL) below it too.
  struct Case
  {
    const char *what;
    void (*spoil)();
    const char *out;
  };
  const Case cases[] = {
    { "a module count larger than the table",
      [] { reinterpret_cast<Mod_header *>(Hdr)->num_mods = 0x10000; },
      "Module table: records at 10021b8 outside the image 1000000-13fffff\n" },
    { "a count whose records wrap past 4 GiB",
      [] { reinterpret_cast<Mod_header *>(Hdr)->num_mods = 0xffffffff; },
      "Module table: records at 10021b8 outside the image 1000000-13fffff\n" },
    { "a name far above the image",
      [] { reinterpret_cast<Mod_info *>(Hdr + sizeof(Mod_header))[1].name = 0x7ff00000; },
      "Module table: string at 7ff00000 outside the image 1000000-13fffff\n" },
    { "a name below the image",
      [] { reinterpret_cast<Mod_info *>(Hdr + sizeof(Mod_header))[0].cmdline = 0x8000; },
      "Module table: string at 8000 outside the image 1000000-13fffff\n" },
    { "a digest without its NUL in the image",
      [] {
        auto &mi = reinterpret_cast<Mod_info *>(Hdr + sizeof(Mod_header))[1];
        std::memset(reinterpret_cast<char *>(Image_end - 3), 'x', 3);
        mi.md5sum_uncompr = Image_end - 3;
      },
      "Module table: string at 13ffffd outside the image 1000000-13fffff\n" },
    { "the loader's command line behind the image",
      [] { reinterpret_cast<Mod_header *>(Hdr)->mbi_cmdline = Image_end; },
      "Module table: command line at 1400000 outside the image 1000000-13fffff\n" },
    { "a header past the image's end",
      [] { image_info.module_header = Image_end - 0x30 - Loader_entry; },
      "Module table: header at 13fffd0 outside the image 1000000-13fffff\n" },
    { "records laid over the header", [] { reinterpret_cast<Mod_header *>(Hdr)->mods = Hdr + 8; },
      "Module table: records at 1002188 overlap its header at 1002180\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      reset_module_globals();
      // With direct addressing throughout, the values the cases store are used as addresses
      // without a base being added, so they appear unchanged in the messages.
      Table_desc t = two_modules(true, true, true);
      build(t);
      c.spoil();
      Loader_run r = run_loader([] { init_modules_infos(); });
      EXPECT_TRUE(r.ended);
      // The output is compared whole, so nothing else may be printed before the stop.
      EXPECT_EQ(r.out, c.out);
    }

  // A string whose NUL is the image's last byte is inside.
  reset_module_globals();
  build(two_modules(true, true, true));
  // Three bytes with the NUL, which lands on 0x13fffff.
  std::memcpy(reinterpret_cast<char *>(Image_end - 3), "xy", 3);
  reinterpret_cast<Mod_info *>(Hdr + sizeof(Mod_header))[1].name = Image_end - 3;
  Loader_run fits = run_loader([] { init_modules_infos(); });
  EXPECT_FALSE(fits.ended) << fits.out;
}

TEST_F(Init, WithoutAnImageHeaderOnlyTheAddressSpaceBoundsTheImage)
{
  // An image that did not come from the tool may lack the header.
  set_image_end(0x01234000);
  EXPECT_EQ(mod_image_end(), 0x01234000u);
  // Clearing the magic word makes the end just stored count for nothing. The limit is then 4 GiB,
  // which needs 64 bits to be represented.
  std::memset(reinterpret_cast<void *>(Loader_entry + Image_header_magic_word), 0, 4);
  EXPECT_EQ(mod_image_end(), uint64_t{ 1 } << 32);
}
