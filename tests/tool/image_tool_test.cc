/* ignistart-image pack, list and verify, on ARM files built in the tree. */
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_tool.h"
#include "mod_info.h"

using namespace image_tool;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

const std::string Epoch = "SOURCE_DATE_EPOCH=1700000000";

struct Tool : testing::Test
{
  Scratch s;

  Result pack(const std::string &list, const std::string &loader = fixture("loader.elf"))
  {
    spit(s.path("m.list"), list);
    return s.run("pack " + loader + " " + s.path("m.list") + " -o " + s.path("out.bin"), Epoch);
  }

  std::string packed()
  {
    Result r = pack(base_list(s));
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(s.path("out.bin"));
  }

  template <typename T> static T at(const std::string &img, uint64_t off)
  {
    T v;
    std::memcpy(&v, img.data() + off, sizeof(v));
    return v;
  }

  /* A copy of a fixture ELF file with one byte changed. */
  std::string patched_elf(const char *name, size_t off, char v)
  {
    std::string b = slurp(fixture("kernel.elf"));
    b[off] = v;
    spit(s.path(name), b);
    return s.path(name);
  }
};

}

TEST_F(Tool, PackLaysOutTheModuleAreaBehindTheLoader)
{
  std::string img = packed();
  size_t info_off = img.find(std::string(IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC)));
  ASSERT_NE(info_off, std::string::npos);
  Image_info ii = at<Image_info>(img, info_off);
  EXPECT_EQ(ii.version, 2u);
  EXPECT_EQ(ii.flags, 2u);
  EXPECT_EQ(ii.start_of_binary, 0x01000000u);
  EXPECT_EQ(ii.end_of_binary, 0x01001a14u); // the fixture's _end, uninitialised data included
  EXPECT_EQ(ii.module_data_start, 0x01002000u);
  EXPECT_EQ(ii.attrs, 0x2000u);
  EXPECT_EQ(ii.module_header, 0x2180u);
  EXPECT_EQ(ii.bin_addr_end_bin, 0x01000038u);

  uint32_t end = 0x01000000 + static_cast<uint32_t>(img.size());
  EXPECT_EQ(at<uint32_t>(img, 0x2c), end);       // image header word
  EXPECT_EQ(at<uint32_t>(img, 0x38 + 4), end);   // crt_end_bin_lsb
  EXPECT_EQ(img.substr(0x2000, 4), "ATTR");
  EXPECT_EQ(img.substr(0x2004, 9), "\x80\x06\x03q7i:PT");

  Mod_header h = at<Mod_header>(img, 0x2180);
  EXPECT_EQ(std::string(h.magic, 32), MOD_HEADER_MAGIC);
  EXPECT_EQ(h.num_mods, 4u);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_EQ(h.mods, 56u);
  EXPECT_EQ(h.mbi_cmdline, 56u + 4 * 96);
  EXPECT_STREQ(img.data() + 0x2180 + h.mbi_cmdline, "ignistart -modaddr 0x01100000");

  uint64_t rec = 0x2180 + 56;
  uint64_t want_start = 0x3000;
  for (int i = 0; i < 4; ++i, rec += 96)
    {
      Mod_info mi = at<Mod_info>(img, rec);
      EXPECT_EQ(rec + mi.start, want_start) << "module " << i;
      EXPECT_EQ(mi.size, mi.size_uncompressed);
      want_start = (rec + mi.start + mi.size + 0xfff) & ~0xfffull;
    }
  Mod_info rt = at<Mod_info>(img, 0x2180 + 56 + 2 * 96);
  EXPECT_EQ(rt.flags, 3u);
  EXPECT_STREQ(img.data() + 0x2180 + 56 + 2 * 96 + rt.name, "rt");
  EXPECT_STREQ(img.data() + 0x2180 + 56 + 2 * 96 + rt.cmdline, "rt one two");
  Mod_info data = at<Mod_info>(img, 0x2180 + 56 + 3 * 96);
  EXPECT_EQ(0x2180 + 56 + 3 * 96 + data.start + data.size, img.size()); // the last payload ends the image
}

TEST_F(Tool, TheImageEndsOnAWordAndUnpaddedImagesStillVerify)
{
  std::string list = base_list(s);
  spit(s.path("data.bin"), std::string(5001, 'D'));   // the last payload ends off a word
  ASSERT_EQ(pack(list).status, 0);
  std::string img = slurp(s.path("out.bin"));
  Mod_info data = at<Mod_info>(img, 0x2180 + 56 + 3 * 96);
  uint64_t data_end = 0x2180 + 56 + 3 * 96 + data.start + data.size;
  EXPECT_EQ(img.size(), (data_end + 3) & ~3ull);
  EXPECT_EQ(img.size() % 4, 0u);
  EXPECT_EQ(s.run("verify " + s.path("out.bin")).status, 0);

  // As the writer made them before: the image ends at the last payload's last byte.
  std::string old = img.substr(0, data_end);
  uint32_t end = 0x01000000 + static_cast<uint32_t>(old.size());
  std::memcpy(&old[0x2c], &end, 4);
  std::memcpy(&old[0x38 + 4], &end, 4);
  size_t info_off = old.find(std::string(IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC)));
  std::memset(&old[info_off + offsetof(Image_info, crc32)], 0, 4);  // it kept no checksum
  spit(s.path("old.bin"), old);
  Result r = s.run("verify " + s.path("old.bin"));
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Tool, SameInputsGiveTheSameBytes)
{
  std::string first = packed();
  std::string second = packed();
  EXPECT_EQ(first, second);
}

TEST_F(Tool, ListShowsEveryRecord)
{
  packed();
  Result r = s.run("list " + s.path("out.bin"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("q7i:creation-date       2023-11-14 22:13:20 UTC +0000\n"));
  EXPECT_THAT(r.out, HasSubstr("4 modules, relative addressing\n"
                               "  loader command line: \"ignistart -modaddr 0x01100000\"\n"));
  EXPECT_THAT(r.out, MatchesRegex("(.|\n)*  0  kernel    0x01003000  [0-9]+ +kernel.elf\n"
                                  " +\"kernel.elf -serial\"\n +[0-9a-f]{32}\n(.|\n)*"));
  EXPECT_THAT(r.out, HasSubstr("\"rt one two\""));
  EXPECT_THAT(r.out, HasSubstr("  3  none      "));
}

TEST_F(Tool, VerifyAcceptsAPackedImageAndNamesEveryFault)
{
  std::string img = packed();
  Result ok = s.run("verify " + s.path("out.bin"));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("OK, 4 modules"));

  Mod_info data = at<Mod_info>(img, 0x2180 + 56 + 3 * 96);
  uint64_t data_at = 0x2180 + 56 + 3 * 96 + data.start;
  struct Case { const char *what; void (*spoil)(std::string &, uint64_t); const char *msg; } cases[] = {
    { "payload byte", [](std::string &b, uint64_t d) { b[d + 10] ^= 1; },
      "module 3 'data.bin': MD5 digest mismatch" },
    { "truncated", [](std::string &b, uint64_t) { b.resize(b.size() - 1); },
      "module 3 'data.bin': payload lies outside the file" },
    { "end word", [](std::string &b, uint64_t) { b[0x2c] ^= 1; },
      "image header word 0x2c does not hold the image end" },
    { "record magic", [](std::string &b, uint64_t) { b[0x2180 + 56] = 'x'; },
      "module 0: wrong record magic" },
    { "no image_info", [](std::string &b, uint64_t) { b[0x40] = 'x'; },
      "no image description record" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      std::string bad = img;
      c.spoil(bad, data_at);
      spit(s.path("bad.bin"), bad);
      Result r = s.run("verify " + s.path("bad.bin"));
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("ignistart-image: " + s.path("bad.bin") + ": " + c.msg));
    }
}

TEST_F(Tool, BadInputIsOneLineOnStderrAndNoImage)
{
  std::string k = fixture("kernel.elf");
  spit(s.path("empty.bin"), "");
  spit(s.path("text.elf"), "not an ELF file at all, just text\n");
  std::string many;
  for (int i = 0; i < 129; ++i)
    many += "none " + k + "\n";

  struct Case { const char *what; std::string list, loader, msg; } cases[] = {
    { "missing file", "kernel " + s.path("nope.elf") + "\n", "",
      "m.list:1: cannot read " + s.path("nope.elf") },
    { "empty module", "kernel " + k + "\nnone empty.bin\n", "",
      "m.list:2: " + s.path("empty.bin") + ": empty module" },
    { "kernel not ELF", "kernel text.elf\n", "", "m.list:1: " + s.path("text.elf") + ": not an ELF file" },
    { "64-bit ombra0", "kernel " + k + "\nombra0 " + patched_elf("e64.elf", 4, 2) + "\n", "",
      "m.list:2: " + s.path("e64.elf") + ": not a 32-bit ELF file" },
    { "big-endian roottask", "kernel " + k + "\nroottask " + patched_elf("be.elf", 5, 2) + "\n", "",
      "m.list:2: " + s.path("be.elf") + ": not a little-endian ELF file" },
    { "x86 kernel", "kernel " + patched_elf("x86.elf", 18, 3) + "\n", "",
      "m.list:1: " + s.path("x86.elf") + ": not an ARM ELF file" },
    { "two kernels", "# base\nkernel " + k + "\n\nkernel " + k + "\n", "",
      "m.list:4: a second kernel module (the first is at " + s.path("m.list") + ":2)" },
    { "129 modules", many, "", "m.list:129: more than 128 modules" },
    { "unknown role", "kernal " + k + "\n", "", "m.list:1: unknown keyword 'kernal'" },
    { "no modules", "loader -wait\n", "", "m.list: no modules listed" },
    { "loader without image_info", "kernel " + k + "\n", k,
      k + ": no image_info symbol: not an ignistart loader" },
    { "missing loader", "kernel " + k + "\n", s.path("none.elf"), "cannot read " + s.path("none.elf") },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      Result r = c.loader.empty() ? pack(c.list) : pack(c.list, c.loader);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(c.msg));
      EXPECT_THAT(r.err, MatchesRegex("ignistart-image: [^\n]*\n"));
      EXPECT_FALSE(std::filesystem::exists(s.path("out.bin")));
      for (auto &e : std::filesystem::directory_iterator(s.dir))
        EXPECT_THAT(e.path().filename().string(), testing::Not(HasSubstr(".tmp.")));
    }
}

TEST_F(Tool, PacksTheLoaderBuiltInTheTree)
{
  std::string loader = IGNISTART_BUILD_DIR "/ignistart.elf";
  if (!std::filesystem::exists(loader))
    GTEST_SKIP() << loader << " not built";
  Result r = pack(base_list(s), loader);
  ASSERT_EQ(r.status, 0) << r.err;
  Result v = s.run("verify " + s.path("out.bin"));
  EXPECT_EQ(v.status, 0) << v.err;
}
