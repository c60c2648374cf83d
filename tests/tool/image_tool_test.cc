/* ignistart-image pack, list and verify, on ARM files built in the tree. */
#include <elf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_tool.h"
#include "mod_info.h"

using namespace image_tool;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

namespace {

const std::string Epoch = "SOURCE_DATE_EPOCH=1700000000";

struct Tool : testing::Test
{
  Scratch s;

  Result pack(const std::string &list, const std::string &loader = fixture("loader.elf"),
              const std::string &env = Epoch, const std::string &out = "out.bin")
  {
    spit(s.path("m.list"), list);
    return s.run("pack " + loader + " " + s.path("m.list") + " -o " + s.path(out), env);
  }

  /* Nothing but `keep` in the scratch directory: no temporary file left. */
  void expect_only(std::set<std::string> keep)
  {
    keep.insert({ "stdout", "stderr" });
    for (auto &e : std::filesystem::directory_iterator(s.dir))
      EXPECT_TRUE(keep.count(e.path().filename().string())) << e.path();
  }

  std::string packed()
  {
    Result r = pack(base_list(s));
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(s.path("out.bin"));
  }

  template <typename T>
  static T at(const std::string &img, uint64_t off)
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
  EXPECT_EQ(at<uint32_t>(img, 0x2c), end);     // image header word
  EXPECT_EQ(at<uint32_t>(img, 0x38 + 4), end); // crt_end_bin_lsb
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
  EXPECT_EQ(0x2180 + 56 + 3 * 96 + data.start + data.size,
            img.size()); // the last payload ends the image
}

TEST_F(Tool, TheImageEndsOnAWordAndUnpaddedImagesStillVerify)
{
  std::string list = base_list(s);
  spit(s.path("data.bin"), std::string(5001, 'D')); // the last payload ends off a word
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
  std::memset(&old[info_off + offsetof(Image_info, crc32)], 0, 4); // it kept no checksum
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
  static uint64_t info_off;
  info_off = img.find(std::string(IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC)));
  struct Case
  {
    const char *what;
    void (*spoil)(std::string &, uint64_t);
    const char *msg;
  } cases[] = {
    { "end_of_binary within its page",
      [](std::string &b, uint64_t) { b[info_off + offsetof(Image_info, end_of_binary)] -= 4; },
      "the loader's bytes up to end_of_binary 0x01001a10 do not match the checksum" },
    { "a loader byte", [](std::string &b, uint64_t) { b[0x100] ^= 1; },
      "the loader's bytes up to end_of_binary 0x01001a14 do not match the checksum in image_info" },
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
      // One line per fault: a stored payload's two equal digests make one mismatch.
      EXPECT_EQ(r.err.find(c.msg), r.err.rfind(c.msg)) << r.err;
      EXPECT_EQ(r.err.find("mismatch"), r.err.rfind("mismatch")) << r.err;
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

  std::filesystem::create_directory(s.path("subdir"));
  struct Case
  {
    const char *what;
    std::string list, loader, msg, env = Epoch;
  } cases[] = {
    { "directory module", "kernel " + k + "\nnone subdir\n", "",
      "m.list:2: " + s.path("subdir") + ": is a directory, not a file" },
    { "NUL in a line", "kernel " + k + std::string("\nnone data\0.bin\n", 16) + "none data.bin\n",
      "", "m.list:2: a NUL byte in the line" },
    { "no kernel", "ombra0 " + k + "\nroottask " + k + "\n", "",
      "m.list: no kernel module: the loader would stop at once (--allow-no-kernel" },
    { "program headers of 16 bytes", "kernel " + patched_elf("ph16.elf", 42, 16) + "\n", "",
      "m.list:1: " + s.path("ph16.elf") + ": bad ELF program header size 16 (at least 32)" },
    { "SOURCE_DATE_EPOCH past year 9999", "kernel " + k + "\n", "",
      "SOURCE_DATE_EPOCH: out of range: '253402300800' (0 to 253402300799)",
      "SOURCE_DATE_EPOCH=253402300800" },
    { "SOURCE_DATE_EPOCH past 64 bits", "kernel " + k + "\n", "", "SOURCE_DATE_EPOCH: out of range",
      "SOURCE_DATE_EPOCH=99999999999999999999" },
    { "SOURCE_DATE_EPOCH negative", "kernel " + k + "\n", "", "SOURCE_DATE_EPOCH: out of range",
      "SOURCE_DATE_EPOCH=-1" },
    { "missing file", "kernel " + s.path("nope.elf") + "\n", "",
      "m.list:1: cannot read " + s.path("nope.elf") },
    { "empty module", "kernel " + k + "\nnone empty.bin\n", "",
      "m.list:2: " + s.path("empty.bin") + ": empty module" },
    { "kernel not ELF", "kernel text.elf\n", "",
      "m.list:1: " + s.path("text.elf") + ": not an ELF file" },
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
    { "missing loader", "kernel " + k + "\n", s.path("none.elf"),
      "cannot read " + s.path("none.elf") },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      Result r = pack(c.list, c.loader.empty() ? fixture("loader.elf") : c.loader, c.env);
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

TEST_F(Tool, ProgramHeadersOfAnySizeTheLoaderWalksAreAccepted)
{
  std::string list = "kernel " + patched_elf("ph40.elf", 42, 40) + "\n";
  Result r = pack(list);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.run("verify " + s.path("out.bin")).status, 0);
}

TEST_F(Tool, AListWithoutAKernelPacksOnlyWhenAsked)
{
  spit(s.path("m.list"), "roottask " + fixture("roottask.elf") + "\n");
  Result r = s.run("pack --allow-no-kernel " + fixture("loader.elf") + " " + s.path("m.list")
                     + " -o " + s.path("out.bin"),
                   Epoch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.run("verify " + s.path("out.bin")).status, 0);
}

/* A copy of `elf` whose first program header of `type` names `paddr`. */
std::string with_phdr_at(const Scratch &s, const char *name, uint32_t paddr,
                         const std::string &elf = fixture("kernel.elf"), uint32_t type = PT_LOAD)
{
  std::string b = slurp(elf);
  Elf32_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof(eh));
  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      Elf32_Phdr ph;
      size_t at = eh.e_phoff + i * eh.e_phentsize;
      std::memcpy(&ph, b.data() + at, sizeof(ph));
      if (ph.p_type == type)
        {
          ph.p_paddr = paddr;
          std::memcpy(&b[at], &ph, sizeof(ph));
          break;
        }
    }
  spit(s.path(name), b);
  return s.path(name);
}

/*
 * What the loader would ignore, misread or stop at: a warning on stderr and
 * the image all the same; with --strict an error each and no image.
 */
TEST_F(Tool, PackWarnsOfOptionsAndKernelsTheLoaderCannotUse)
{
  struct Case
  {
    std::string loader, kernel, warning;
  };
  const std::string k = fixture("kernel.elf");
  const Case cases[] = {
    { "-frob", k,
      "m.list:1: unknown loader option '-frob': the loader ignores what it does not know" },
    { "-waitfor", k, "m.list:1: unknown loader option '-waitfor': the loader takes it for -wait" },
    { "verbose", k, "m.list:1: 'verbose' is not a loader option" },
    { "-serialbootX", k, "unknown loader option '-serialbootX': the loader ignores what it" },
    { "-serailboot", k,
      "m.list:1: unknown loader option '-serailboot': the loader ignores what it does not know;"
      " did you mean '-serialboot'?" },
    { "-maxmen=512", k,
      "unknown loader option '-maxmen=512': the loader ignores what it does not"
      " know; did you mean '-maxmem=512'?" },
    { "-maxmem 512", k,
      "m.list:1: '-maxmem 512': the loader reads -maxmem's value only behind '=' (-maxmem=512), so"
      " it ignores this" },
    { "-mem -wait", k, "'-mem': the loader reads -mem's value only behind '=' (-mem=SIZE@START)" },
    { "-modaddr:0x2000000", k,
      "unknown loader option '-modaddr:0x2000000': the loader takes it for -modaddr with the value"
      " '0x2000000'" },
    { "-maxmem=abc", k,
      "m.list:1: '-maxmem=abc': not a decimal number of MiB: the loader ignores it" },
    { "-maxmem=4096", k, "'-maxmem=4096' leaves the loader no RAM (it wraps to 0 MiB in 32 bits)" },
    { "-maxmem=5000", k, "'-maxmem=5000' wraps to 904 MiB in the loader's 32-bit arithmetic" },
    { "-mem=64M", k, "'-mem=64M' is not SIZE@START" },
    { "-mem=16m@0", k, "'-mem=16m@0' is not SIZE@START" },
    { "-mem=4G@0", k, "'-mem=4G@0' is not SIZE@START" },
    { "-modaddr", k, "'-modaddr' without an address: the loader packs the modules at 0" },
    { "-modaddr=0x2z", k, "'-modaddr=0x2z': not a number in C notation, so no address" },
    { "-modaddr 0xfffff001", k, "'-modaddr 0xfffff001': above the last page, the loader stops" },
    { "-presetmem=0x1ff", k,
      "'-presetmem=0x1ff': more than a byte: the loader fills free RAM with 0xff" },
    { "-presetmem=x", k,
      "'-presetmem=x': not a number in C notation: the loader fills free RAM with 0x00" },
    { "-serialboot_wait=5s", k,
      "'-serialboot_wait=5s': not a number of milliseconds in C notation: the loader waits 5 ms" },
    { "", k + " -kmemsize=abc",
      "m.list:2: kernel option '-kmemsize=abc': not a number in C notation: the loader stores 0" },
    { "", k + " -tbuf_entries 12k",
      "kernel option '-tbuf_entries 12k': not a number in C notation: the loader stores 12" },
    { "", k + " -out_buf=0x100000000",
      "kernel option '-out_buf=0x100000000': more than 32 bits: the loader stores 0xffffffff" },
    { "", k + " -out_buf",
      "kernel option '-out_buf': the loader reads no -out_buf value from it, nor from any later" },
    { "", k + " -kmemsize:2048 -kmemsize=5",
      "kernel option '-kmemsize:2048': the loader reads no -kmemsize value from it, nor from any "
      "later one" },
    { "", k + " -kmon_cmd=" + std::string(128, 'g'),
      "kernel option '-kmon_cmd': its value of 128 characters is cut to 127" },
    { "", k + " -comport 1", "kernel options -comport, -comspeed and -comirq have no effect" },
    { "", k + " -serail_esc",
      "m.list:2: kernel option '-serail_esc' is none the loader reads; did you mean "
      "'-serial_esc'?" },
    { "", k + " -kmemsiz=0x10",
      "kernel option '-kmemsiz=0x10' is none the loader reads; did you mean '-kmemsize=0x10'?" },
    { "", with_phdr_at(s, "over-loader.elf", 0x01002000),
      "over-loader.elf: kernel segment [0x01002000, 0x01003803] lies over the loader and its module"
      " table [0x01000000, 0x01002fff]: the loader stops (\"region overlap\")" },
    { "", with_phdr_at(s, "page0.elf", 0),
      "page0.elf: kernel segment [0x00000000, 0x00001803] lies over page 0, which the loader keeps"
      " reserved on every board" },
    { "", with_phdr_at(s, "empty-kip.elf", 0, IGNISTART_BUILD_DIR "/payloads/kernel.elf", 16),
      "empty-kip.elf: its program header of type 16 puts the KIP at 0x00000000, outside its loaded"
      " segments: the loader stops" },
    { "", fixture("ombra0.elf"),
      "ombra0.elf: no KIP: no program header of type 16 and no magic 0x4be63751 at a page start"
      " inside its loaded segments: the loader stops" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.warning);
      std::string list = "loader " + c.loader + "\nkernel " + c.kernel + "\n";
      Result r = pack(list);
      EXPECT_EQ(r.status, 0);
      EXPECT_THAT(r.err, StartsWith("ignistart-image: warning: " + s.path("m.list")));
      EXPECT_THAT(r.err, HasSubstr(c.warning));
      EXPECT_TRUE(std::filesystem::exists(s.path("out.bin")));
      std::filesystem::remove(s.path("out.bin"));

      spit(s.path("m.list"), list);
      Result strict = s.run("pack --strict " + fixture("loader.elf") + " " + s.path("m.list")
                            + " -o " + s.path("out.bin"));
      EXPECT_EQ(strict.status, 1);
      EXPECT_THAT(strict.err, Not(HasSubstr("warning:")));
      EXPECT_THAT(strict.err, HasSubstr(c.warning));
      EXPECT_THAT(strict.err, EndsWith("no image written\n"));
      EXPECT_FALSE(std::filesystem::exists(s.path("out.bin")));
    }
}

/* What the loader reads whole, and a kernel that can boot, pass without a word. */
TEST_F(Tool, PackIsSilentAboutWhatTheLoaderUses)
{
  std::string list =
    "loader -noserial -wait -verify -crashtest -serialboot -serialboot_wait=0x100 -dtb"
    " -maxmem=512 -mem=64M@0 -mem=0x1000000@0x8000000 -modaddr 0x2000000"
    " -modaddr=0x02000000 -presetmem=0xaa\n"
    "kernel "
    + fixture("kernel.elf")
    + " -kmemsize=0x2000 -tbuf_entries 16 -out_buf=010 -kmon_cmd=go -myown"
      " -serial -escape -utest_opts=x\n";
  spit(s.path("m.list"), list);
  Result r = s.run("pack --strict " + fixture("loader.elf") + " " + s.path("m.list") + " -o "
                   + s.path("out.bin"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // "-mem=" replaces the firmware's map: page 0 is then RAM like any other.
  spit(s.path("m.list"), "loader -mem=64M@0\nkernel " + with_phdr_at(s, "low.elf", 0) + "\n");
  r = s.run("pack --strict " + fixture("loader.elf") + " " + s.path("m.list") + " -o "
            + s.path("out.bin"));
  EXPECT_EQ(r.status, 0) << r.err;
}

/* Help anywhere on the line, on stdout with status 0; a bad line is status 2. */
TEST_F(Tool, HelpAndVersionFollowTheConventions)
{
  struct Case
  {
    const char *args;
    std::vector<const char *> texts; ///< the first starts stdout
  } cases[] = {
    { "--help",
      { "Usage: ignistart-image pack ", "\n  or:  ignistart-image plan IMAGE.bin --board NAME",
        " [--json] [--svg FILE]\n", "\n  or:  ignistart-image COMMAND --help\n",
        "\nCommands:\n" } },
    { "-h", { "Usage: " } },
    { "pack --help",
      { "Usage: ignistart-image pack LOADER.elf", "  --allow-no-kernel ", "SOURCE_DATE_EPOCH",
        "Exit status:\n  0 " } },
    { "list --help", { "Usage: ignistart-image list IMAGE.bin [--json]\n", "  --json " } },
    { "verify -h", { "Usage: ignistart-image verify IMAGE.bin [--key PUBKEY]\n", "Exit status:" } },
    { "plan x.bin --board raspi2b --help",
      { "Usage: ignistart-image plan ", "  --entry svc|hyp ", "(default: HYP",
        "  4       the loader would touch", "Boards:\n  raspi0 raspi1ap raspi2b",
        " raspicm4-4g\n" } },
    { "run --help",
      { "Usage: ignistart-image run ", "(default 1234)", "  3       the loader stopped",
        "  124     the time", "Boards:\n  raspi0 raspi1ap raspi2b raspi3ap raspi3b raspi4b\n",
        "SIGTERM" } },
    { "send --help", { "Usage: ignistart-image send ", "(default 115200)", "Exit status:" } },
    { "key --help", { "Usage: ignistart-image key new FILE\n", "mode 0600", "Exit status:" } },
    { "--version", { "ignistart-image build " } },
  };
  for (const Case &c : cases)
    {
      Result r = s.run(c.args);
      EXPECT_EQ(r.status, 0) << c.args;
      EXPECT_THAT(r.out, StartsWith(c.texts[0])) << c.args;
      for (const char *t : c.texts)
        EXPECT_THAT(r.out, HasSubstr(t)) << c.args;
      EXPECT_EQ(r.err, "") << c.args;
    }
}

/* The first word of a line's text; a bracketed group of a synopsis is one word. */
static std::string first_word(const std::string &text)
{
  if (text.empty() || text[0] != '[')
    return text.substr(0, text.find(' '));
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '[')
      ++depth;
    else if (text[i] == ']' && --depth == 0)
      return text.substr(0, i + 1);
  return text;
}

/* Every help text in lines of at most 79 columns, filled: no line of a paragraph, an item's
   text or a synopsis breaks before a word that would have fit behind it. */
TEST_F(Tool, HelpIsWrappedAtWordBoundaries)
{
  for (const char *args : { "--help", "pack --help", "list --help", "verify --help", "plan --help",
                            "run --help", "send --help", "key --help" })
    {
      Result r = s.run(args);
      std::vector<std::string> lines;
      std::istringstream in(r.out);
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      ASSERT_GT(lines.size(), 3u) << args;
      for (size_t i = 0; i < lines.size(); ++i)
        {
          const std::string &line = lines[i];
          EXPECT_LE(line.size(), 79u) << args << ": " << line;
          if (i + 1 == lines.size() || line.empty())
            continue;
          const std::string &next = lines[i + 1];
          size_t indent = next.find_first_not_of(' ');
          if (indent == std::string::npos)
            continue;
          // Continued: deep under an item's term or a synopsis, or a paragraph's next line.
          bool continued = indent >= 10 || (indent == 0 && line[0] != ' ' && line.back() != ':');
          if (continued)
            EXPECT_GT(line.size() + 1 + first_word(next.substr(indent)).size(), 79u)
              << args << ": \"" << first_word(next.substr(indent)) << "\" fits behind\n"
              << line;
        }
    }
}

/* Every misuse: why, then the command's usage (the tool's when no command is known), status 2. */
TEST_F(Tool, EveryMisuseSaysWhyBeforeTheUsage)
{
  struct Case
  {
    const char *args, *why, *usage;
  } cases[] = {
    { "", "a command is needed", "usage: ignistart-image pack " },
    { "frob", "unknown command 'frob'", "usage: ignistart-image pack " },
    { "help", "unknown command 'help'; the help is 'ignistart-image --help'", "usage: " },
    { "--bogus", "unknown option '--bogus'", "usage: " },
    { "--version now", "--version takes no arguments", "usage: " },
    { "pack a.elf b.list", "pack: -o IMAGE.bin is needed", "usage: ignistart-image pack " },
    { "pack a.elf", "pack: the module list is needed", "usage: ignistart-image pack " },
    { "pack L list", "pack: -o IMAGE.bin is needed", "usage: ignistart-image pack " },
    { "pack a.elf b.list -o c.bin --bogus", "pack: unknown option '--bogus'", "usage: " },
    { "pack a.elf b.list -o", "pack: -o needs the image's file name", "usage: " },
    { "pack a b c -o d", "pack: unexpected argument 'c'", "usage: " },
    { "list IMG extra", "list: unexpected argument 'extra'", "usage: ignistart-image list " },
    { "list --xml IMG", "list: unknown option '--xml'", "usage: ignistart-image list " },
    { "verify", "verify: an image is needed", "usage: ignistart-image verify " },
    { "plan IMG --board raspi2b --bogus", "plan: unknown option '--bogus'",
      "usage: ignistart-image plan " },
    { "plan IMG --board raspi2b --entry usr", "plan: --entry takes svc or hyp", "usage: " },
    { "plan IMG --board raspi9", "plan: unknown board 'raspi9'", "usage: " },
    { "plan IMG", "plan: --board is needed", "usage: " },
    { "plan IMG --board", "plan: --board needs a value", "usage: " },
    { "send IMG", "send: --port DEVICE is needed", "usage: ignistart-image send " },
    { "send IMG --port /dev/null --baud 7", "send: unsupported baud rate '7'", "usage: " },
    { "run IMG", "run: --board is needed", "usage: ignistart-image run " },
    { "lsit IMG", "unknown command 'lsit'; did you mean 'list'?", "usage: ignistart-image pack " },
    { "run IMG --bord raspi2b", "run: unknown option '--bord'; did you mean '--board'?",
      "usage: " },
    { "plan IMG -board raspi2b", "plan: unknown option '-board'; did you mean '--board'?",
      "usage: " },
    { "list --json=yes IMG", "list: --json takes no value", "usage: ignistart-image list " },
    { "run IMG --board=", "run: --board needs a value", "usage: " },
    { "run IMG --board pi4",
      "run: unknown board 'pi4'; did you mean 'raspi4b'? The emulated boards: raspi0 raspi1ap"
      " raspi2b raspi3ap raspi3b raspi4b\n",
      "usage: " },
    { "plan IMG --board=raspi3b+",
      "plan: unknown board 'raspi3b+'; did you mean 'raspi3b'? The boards: raspi0 raspi1ap raspi2b"
      " raspi3ap raspi3b raspi4b raspi4b-1g raspi4b-2g raspi4b-4g raspi4b-8g raspi400"
      " raspicm4-4g\n",
      "usage: " },
    { "plan IMG --board frob", "plan: unknown board 'frob'. The boards: raspi0 ", "usage: " },
    { "run IMG --board raspi2b --symbols k.elf",
      "run: --symbols FILE names the debugger's symbols: it goes with --gdb", "usage: " },
  };
  for (const Case &c : cases)
    {
      Result r = s.run(c.args);
      EXPECT_EQ(r.status, 2) << c.args;
      EXPECT_THAT(r.err, StartsWith(std::string("ignistart-image: ") + c.why)) << c.args;
      EXPECT_THAT(r.err, HasSubstr(std::string("\n") + c.usage)) << c.args;
      EXPECT_EQ(r.err.find('\n'), r.err.find("\nusage: ")) << c.args << ": one line of why";
      EXPECT_THAT(r.err, HasSubstr("--help' for more information.\n")) << c.args;
      EXPECT_EQ(r.out, "") << c.args;
    }
  // A --ram the plan helper cannot read is a misuse too.
  spit(s.path("x.bin"), std::string(8192, 'x'));
  Result r = s.run("plan " + s.path("x.bin") + " --board raspi2b --ram 12@");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, StartsWith("ignistart-image: plan: --ram 12@: expected SIZE@START"));
  EXPECT_THAT(r.err, HasSubstr("\nusage: ignistart-image plan "));
}

TEST_F(Tool, AFileEndingInsideTheDescriptionIsRefused)
{
  spit(s.path("cut.bin"), std::string(IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC)) + "\x02");
  for (const char *cmd : { "list ", "verify " })
    {
      Result r = s.run(cmd + s.path("cut.bin"));
      EXPECT_EQ(r.status, 1) << cmd;
      EXPECT_THAT(r.err, HasSubstr("the file ends inside the image description record")) << cmd;
    }
}

/* The output may not be one of the inputs, nor anything but a regular file;
   what it names is left as it was. */
TEST_F(Tool, AnOutputThatIsNoImageFileIsRefusedAndLeftAlone)
{
  std::string list = base_list(s);
  spit(s.path("loader.elf"), slurp(fixture("loader.elf")));
  spit(s.path("m.list"), list);
  std::filesystem::create_hard_link(s.path("data.bin"), s.path("data-link.bin"));
  std::filesystem::create_symlink(s.path("m.list"), s.path("list-link"));
  std::filesystem::create_directory(s.path("dir"));
  struct Case
  {
    std::string out, msg;
  } cases[] = {
    { s.path("loader.elf"), "is the loader ELF file: the image would overwrite its own input" },
    { s.path("m.list"), "is the module list" },
    { s.path("data.bin"), "is the module of " + s.path("m.list") + ":6" },
    { s.path("data-link.bin"), "is the module of " + s.path("m.list") + ":6" },
    { s.path("list-link"), "is the module list" },
    { s.path("dir"), "is a directory, not an image file" },
    { "/dev/null", "exists and is not a regular file: not replaced" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.out);
      Result r = s.run("pack " + s.path("loader.elf") + " " + s.path("m.list") + " -o " + c.out,
                       Epoch);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(c.out + ": " + c.msg));
      EXPECT_EQ(slurp(s.path("loader.elf")), slurp(fixture("loader.elf")));
      EXPECT_EQ(slurp(s.path("m.list")), list);
      EXPECT_EQ(slurp(s.path("data.bin")), std::string(5000, 'D'));
      EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    }
  expect_only({ "loader.elf", "m.list", "data.bin", "data-link.bin", "list-link", "dir" });
}

/* A link as the output: its target gets the image and keeps its mode. */
TEST_F(Tool, AnOutputLinkKeepsPointingAtTheImage)
{
  spit(s.path("real.bin"), "old");
  chmod(s.path("real.bin").c_str(), 0640);
  std::filesystem::create_symlink("real.bin", s.path("link.bin"));
  Result r = pack(base_list(s), fixture("loader.elf"), Epoch, "link.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(s.path("link.bin")));
  EXPECT_EQ(s.run("verify " + s.path("real.bin")).status, 0);
  struct stat st;
  ASSERT_EQ(stat(s.path("real.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

namespace {

/* A module of `mib` MiB that takes no room on the disk. */
void sparse_module(const Scratch &s, const char *name, unsigned mib)
{
  std::filesystem::resize_file((spit(s.path(name), "x"), s.path(name)), uint64_t{ mib } << 20);
}

}

/* Modules are streamed: a 512 MiB one packs in 256 MiB of address space. */
TEST_F(Tool, ALargeModulePacksInLittleMemory)
{
  sparse_module(s, "big.bin", 512);
  Result r = pack("kernel " + fixture("kernel.elf") + "\nnone big.bin\n", fixture("loader.elf"),
                  "ulimit -v 262144; " + Epoch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(std::filesystem::file_size(s.path("out.bin")), uint64_t{ 512 } << 20);
  std::filesystem::remove(s.path("big.bin"));
  EXPECT_EQ(s.run("list " + s.path("out.bin")).status, 0);
}

/*
 * run checks what it boots before QEMU starts: a file that is no image, an
 * image that fails verify, one the board cannot load or whose loader the
 * board's CPU cannot run, a symbols file that is not there. QEMU here is a
 * stand-in that leaves a mark: it must never have been started.
 */
TEST_F(Tool, RunRefusesWhatTheBoardCouldNotBootBeforeQemuStarts)
{
  const std::string v7 = IGNISTART_BUILD_DIR "/ignistart.elf",
                    v6 = IGNISTART_BUILD_DIR "/ignistart-armv6.elf";
  if (!std::filesystem::exists(v7) || !std::filesystem::exists(v6))
    GTEST_SKIP() << "the loaders are not built";
  ASSERT_EQ(pack(base_list(s), v7, Epoch, "v7.bin").status, 0);
  std::string bad = slurp(s.path("v7.bin"));
  bad[bad.size() - 1] ^= 1; // in the last payload
  spit(s.path("bad.bin"), bad);
  // The firmware loads the image at 16 MiB into the raspi0's 448 MiB: 440 MiB more do not fit.
  sparse_module(s, "big.bin", 440);
  Result big = pack("kernel " + fixture("kernel.elf") + "\nnone big.bin\n", v6, Epoch,
                    "big-v6.bin");
  ASSERT_EQ(big.status, 0) << big.err;
  std::filesystem::remove(s.path("big.bin"));
  spit(s.path("notes.txt"), "not an image\n");
  spit(s.path("qemu-system-arm"), "#!/bin/sh\ntouch " + s.path("qemu-started") + "\nexit 1\n");
  std::filesystem::permissions(s.path("qemu-system-arm"), std::filesystem::perms::owner_all);

  struct Case
  {
    std::string args, error;
    int status;
  };
  const Case cases[] = {
    { s.path("notes.txt") + " --board raspi2b",
      "run: " + s.path("notes.txt")
        + ": no ignistart image (pack one with \"ignistart-image pack\")",
      2 },
    { s.path("m.list") + " --board=raspi2b", "run: " + s.path("m.list") + ": no ignistart image",
      2 },
    { fixture("kernel.elf") + " --board raspi2b", "no ignistart image", 2 },
    { s.path("bad.bin") + " --board raspi2b",
      "bad.bin: module 3 'data.bin': MD5 digest mismatch: table says ", 2 },
    { s.path("bad.bin") + " --board raspi2b",
      "run: " + s.path("bad.bin") + ": the image does not pass \"verify\": run does not boot it\n",
      2 },
    { s.path("v7.bin") + " --board raspi0",
      "ignistart-image: run: the raspi0 will not start this image: its loader is built for ARMv7,"
      " which the board's ARM1176 does not run (the board stays silent); pack it with"
      " ignistart-armv6.elf (LOADER armv6 in ignistart_add_image), the loader that runs on every"
      " board\n",
      5 },
    { s.path("big-v6.bin") + " --board raspi0",
      "ignistart-image: run: the raspi0 will not start this image: its "
        + std::to_string(std::filesystem::file_size(s.path("big-v6.bin")))
        + " bytes at 0x1000000 end above the RAM, which ends at 0x1bffffff\n",
      5 },
    { s.path("v7.bin") + " --board raspi2b --gdb --symbols nosuch.elf",
      "ignistart-image: run --symbols: cannot read nosuch.elf: No such file or directory\n", 1 },
    { s.path("v7.bin") + " --board raspi2b --gdb --symbols=" + s.path("notes.txt"),
      "notes.txt: ", 1 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.args);
      Result r = s.run("run " + c.args + " </dev/null",
                       "cd " + s.dir.string() + " && PATH=" + s.dir.string() + ":$PATH");
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.error));
      EXPECT_FALSE(std::filesystem::exists(s.path("qemu-started")));
    }
}

TEST_F(Tool, AKilledPackLeavesNoFile)
{
  sparse_module(s, "big.bin", 512);
  spit(s.path("m.list"), "kernel " + fixture("kernel.elf") + "\nnone big.bin\n");
  std::string tool_path = tool(), loader = fixture("loader.elf"), list = s.path("m.list"),
              out = s.path("out.bin");
  for (int sig : { SIGTERM, SIGINT })
    {
      SCOPED_TRACE(sig);
      char *argv[] = { tool_path.data(), const_cast<char *>("pack"), loader.data(),
                       list.data(),      const_cast<char *>("-o"),   out.data(),
                       nullptr };
      pid_t pid;
      ASSERT_EQ(posix_spawn(&pid, tool_path.c_str(), nullptr, nullptr, argv, environ), 0);
      bool saw_tmp = false;
      for (int i = 0; i < 5000 && !saw_tmp; ++i)
        {
          for (auto &e : std::filesystem::directory_iterator(s.dir))
            saw_tmp |= e.path().filename().string().rfind(".out.bin.", 0) == 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      EXPECT_TRUE(saw_tmp);
      kill(pid, sig);
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      expect_only({ "m.list", "big.bin" });
    }
}

namespace {

/* A PEM public key file for the raw Ed25519 key `raw` (32 bytes): the
   SubjectPublicKeyInfo prefix and the key, in base64. */
std::string public_key_pem(const std::string &raw)
{
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + raw;
  std::string text;
  for (size_t i = 0; i < der.size(); i += 3)
    {
      uint32_t v = uint8_t(der[i]) << 16 | uint8_t(der[i + 1]) << 8 | uint8_t(der[i + 2]);
      for (int k = 18; k >= 0; k -= 6)
        text += b64[(v >> k) & 63];
    }
  return "-----BEGIN PUBLIC KEY-----\n" + text + "\n-----END PUBLIC KEY-----\n";
}

std::string raw_key(const char *hex)
{
  std::string raw;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    raw += static_cast<char>(std::stoul(std::string(hex + i, 2), nullptr, 16));
  return raw;
}

}

TEST_F(Tool, KeyNewWritesAPairOnlyItsOwnerReadsAndNeverReplacesOne)
{
  Result r = s.run("key new " + s.path("board.key"), "umask 0;");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex(".*board.key.pub: public key [0-9a-f]{64}\n"));
  struct stat st;
  ASSERT_EQ(stat(s.path("board.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(slurp(s.path("board.key")), StartsWith("-----BEGIN PRIVATE KEY-----"));
  EXPECT_THAT(slurp(s.path("board.key.pub")), StartsWith("-----BEGIN PUBLIC KEY-----"));

  std::string before = slurp(s.path("board.key"));
  Result again = s.run("key new " + s.path("board.key"));
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("File exists"));
  EXPECT_EQ(slurp(s.path("board.key")), before);

  spit(s.path("lone.key.pub"), "someone's file\n");
  Result pub_exists = s.run("key new " + s.path("lone.key"));
  EXPECT_EQ(pub_exists.status, 1);
  EXPECT_FALSE(std::filesystem::exists(s.path("lone.key")));
  EXPECT_EQ(slurp(s.path("lone.key.pub")), "someone's file\n");
  EXPECT_EQ(s.run("key old " + s.path("x")).status, 2);

  Result no_dir = s.run("key new " + s.path("keys/board.key"));
  EXPECT_EQ(no_dir.status, 1);
  EXPECT_EQ(no_dir.err, "ignistart-image: " + s.path("keys/board.key")
                          + ": cannot create the key file: the directory " + s.path("keys")
                          + " does not exist (mkdir -p " + s.path("keys") + " makes it)\n");
}

/*
 * A signed image is the unsigned image of the same inputs and one record
 * behind it; the signature covers every byte before the record, so a
 * change anywhere (the loader, image_info, a trusted key, a payload, the
 * padding at the end) or in the record is found.
 */
TEST_F(Tool, SignedImagesVerifyAndEveryChangedByteIsFound)
{
  ASSERT_EQ(s.run("key new " + s.path("a.key")).status, 0);
  ASSERT_EQ(s.run("key new " + s.path("b.key")).status, 0);
  std::string trust = " --trust " + s.path("a.key.pub") + " --trust " + s.path("b.key.pub");
  spit(s.path("m.list"), base_list(s));
  std::string pack = "pack " + fixture("loader.elf") + " " + s.path("m.list") + " -o ";
  ASSERT_EQ(s.run(pack + s.path("plain.bin") + trust, Epoch).status, 0);
  Result signed_pack = s.run(pack + s.path("signed.bin") + trust + " --sign=" + s.path("a.key"),
                             Epoch);
  ASSERT_EQ(signed_pack.status, 0) << signed_pack.err;
  std::string plain = slurp(s.path("plain.bin")), img = slurp(s.path("signed.bin"));
  ASSERT_EQ(img.size(), plain.size() + sizeof(Image_signature));
  EXPECT_EQ(img.substr(0, plain.size()), plain);
  EXPECT_EQ(img.substr(plain.size(), 16), IMAGE_SIGNATURE_MAGIC);

  Result list = s.run("list " + s.path("signed.bin"));
  EXPECT_THAT(list.out, HasSubstr(": " + std::to_string(img.size()) + " bytes ("
                                  + std::to_string(plain.size()) + " of the image, "
                                  + std::to_string(sizeof(Image_signature))
                                  + " of its signature record), loaded at "));
  EXPECT_THAT(s.run("list --json " + s.path("signed.bin")).out,
              HasSubstr("\"size\": " + std::to_string(plain.size())
                        + ",\n  \"file_size\": " + std::to_string(img.size()) + ",\n"));
  EXPECT_THAT(s.run("list " + s.path("plain.bin")).out,
              HasSubstr(": " + std::to_string(plain.size()) + " bytes, loaded at "));
  EXPECT_THAT(list.out, HasSubstr("q7i:trust-ed25519"));
  EXPECT_THAT(list.out, HasSubstr("signature record at"));
  EXPECT_EQ(s.run("verify " + s.path("plain.bin")).status, 0);
  Result ok = s.run("verify " + s.path("signed.bin") + " --key=" + s.path("a.key.pub"));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("all digests match, signed by key "));

  Result other = s.run("verify " + s.path("signed.bin") + " --key " + s.path("b.key.pub"));
  EXPECT_EQ(other.status, 1);
  EXPECT_THAT(other.err, HasSubstr(", not by the key of --key ("));
  Result unsigned_ = s.run("verify " + s.path("plain.bin") + " --key " + s.path("a.key.pub"));
  EXPECT_EQ(unsigned_.status, 1);
  EXPECT_THAT(unsigned_.err, HasSubstr("image not signed"));

  size_t info_off = img.find(std::string(IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC)));
  size_t trust_at = img.find("q7i:trust-ed25519") + 17;
  for (size_t at :
       { size_t{ 0x100 }, info_off + offsetof(Image_info, attrs), trust_at, size_t{ 0x3000 + 10 },
         plain.size() - 1, plain.size() + 16, plain.size() + 48, img.size() - 1 })
    {
      std::string bad = img;
      bad[at] ^= 0x01;
      spit(s.path("bad.bin"), bad);
      Result r = s.run("verify " + s.path("bad.bin"));
      EXPECT_EQ(r.status, 1) << "byte " << at;
      EXPECT_THAT(r.err, HasSubstr("the signature does not verify")) << "byte " << at;
    }
}

TEST_F(Tool, PackTrustsOnlyKeysFitForIt)
{
  ASSERT_EQ(s.run("key new " + s.path("a.key")).status, 0);
  spit(s.path("m.list"), base_list(s));
  struct Case
  {
    const char *what, *key;
  } unfit[] = {
    { "the neutral point", "0100000000000000000000000000000000000000000000000000000000000000" },
    { "order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" },
    { "order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05" },
    { "negative zero", "0100000000000000000000000000000000000000000000000000000000000080" },
    { "y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" },
    { "no point", "0200000000000000000000000000000000000000000000000000000000000000" },
  };
  for (const Case &c : unfit)
    {
      spit(s.path("unfit.pub"), public_key_pem(raw_key(c.key)));
      Result r = s.run("pack " + fixture("loader.elf") + " " + s.path("m.list") + " -o "
                       + s.path("out.bin") + " --trust " + s.path("unfit.pub"));
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_THAT(r.err, HasSubstr("a loader must not trust this key")) << c.what;
    }
  Result twice = s.run("pack " + fixture("loader.elf") + " " + s.path("m.list") + " -o "
                       + s.path("out.bin") + " --trust " + s.path("a.key.pub") + " --trust "
                       + s.path("a.key.pub"));
  EXPECT_EQ(twice.status, 1);
  EXPECT_THAT(twice.err, HasSubstr("this key is trusted twice"));
  Result public_as_private = s.run("pack " + fixture("loader.elf") + " " + s.path("m.list") + " -o "
                                   + s.path("out.bin") + " --sign " + s.path("a.key.pub"));
  EXPECT_EQ(public_as_private.status, 1);
  EXPECT_THAT(public_as_private.err, HasSubstr("not a PEM private key"));
}

/*
 * A signature that needs no secret: the neutral point as the key, R = the
 * neutral point, S = 0 (OpenSSL verifies it). verify refuses it as proving
 * nothing, and refuses --key for the neutral point and the other keys pack
 * refuses to trust, before it reads the image.
 */
TEST_F(Tool, VerifyRefusesKeysThatProveNothing)
{
  const char identity[] = "0100000000000000000000000000000000000000000000000000000000000000";
  spit(s.path("m.list"), base_list(s));
  ASSERT_EQ(
    s.run("pack " + fixture("loader.elf") + " " + s.path("m.list") + " -o " + s.path("plain.bin"))
      .status,
    0);
  Image_signature rec = {};
  std::memcpy(rec.magic, IMAGE_SIGNATURE_MAGIC, sizeof(rec.magic));
  std::memcpy(rec.key, raw_key(identity).data(), sizeof(rec.key));
  rec.signature[0] = 1;
  spit(s.path("forged.bin"),
       slurp(s.path("plain.bin")) + std::string(reinterpret_cast<const char *>(&rec), sizeof(rec)));

  Result plain = s.run("verify " + s.path("forged.bin"));
  EXPECT_EQ(plain.status, 1);
  EXPECT_THAT(plain.err, HasSubstr(std::string("signed by key ") + identity
                                   + ", which proves nothing: a point of small order"));
  for (const char *key :
       { identity, "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
         "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" })
    {
      spit(s.path("unfit.pub"), public_key_pem(raw_key(key)));
      Result r = s.run("verify " + s.path("forged.bin") + " --key " + s.path("unfit.pub"));
      EXPECT_EQ(r.status, 1) << key;
      EXPECT_THAT(r.err, HasSubstr("unfit.pub: no signature proves anything for this key: "))
        << key;
      EXPECT_THAT(r.out, Not(HasSubstr("OK"))) << key;
    }
}
