/*
 * "ignistart-image plan" as users run it: images packed from the real loader
 * and the test payloads, planned for the boards of the table. The plan runs
 * the loader's own code (in its 32-bit model); the board bench checks its
 * lines against the emulated boards, these tests the tool's own behaviour.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_tool.h"

using namespace image_tool;
using testing::ContainsRegex;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// Drives the image tool as a child process and checks its exit status, stdout and stderr. A test
// packs an image in a scratch directory, hands its path to "plan" or "run" with board options, and
// compares the text that comes back. The exit status tells the outcomes apart: 3 for a boot that
// stops in the loader, 5 for an image the board will not start, 2 for wrong options, 1 for files,
// ports or an emulator that fail. The "run" tests share a fixture with shell scripts in QEMU's
// place, which leave their command line and pid in files for the tests to read.
std::string payload(const char *name)
{
  return std::string(IGNISTART_BUILD_DIR "/payloads/") + name;
}

/* Packs the real loader with `kernel` (none when empty), ombra0, roottask and a data module. */
std::string pack_image(const Scratch &s, const std::string &loader_options,
                       const std::string &kernel = "kernel.elf",
                       const std::string &loader = "ignistart.elf")
{
  // The file names are fixed, so a second call on the same Scratch overwrites data.bin,
  // modules.list and image.bin. A test that needs two images at once renames the first or takes a
  // second Scratch.
  spit(s.path("data.bin"), std::string(20000, 'D'));
  // The order of this list gives the modules their numbers: with a kernel it is 00, then ombra0
  // 01, roottask 02 and data.bin 03. The "-verify" test expects "Module 03" and reads the last
  // line of a listing, so data.bin has to stay last.
  std::string list = "loader " + loader_options + "\n";
  if (!kernel.empty())
    list += "kernel " + payload(kernel.c_str()) + "\n";
  list += "ombra0 " + payload("ombra0.elf") + "\nroottask " + payload("roottask.elf")
          + "\nnone data.bin\n";
  spit(s.path("modules.list"), list);
  // --allow-no-kernel goes along just for the empty kernel name, which yields the image whose plan
  // ends in "No kernel module available".
  Result r = s.run("pack " IGNISTART_BUILD_DIR "/" + loader + " " + s.path("modules.list") + " -o "
                   + s.path("image.bin") + (kernel.empty() ? " --allow-no-kernel" : ""));
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failed
  // pack the path still comes back and the caller's own checks fail as well.
  EXPECT_EQ(r.status, 0) << r.err;
  return s.path("image.bin");
}

// Counts the places where `what` starts. The search resumes one character behind the last hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
int count(const std::string &text, const std::string &what)
{
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(Plan, PrintsTheBootFromTheBannersEndToTheKernel)
{
  Scratch s;
  // The empty loader options leave the loader at its defaults. The output is checked at both ends:
  // the board's line has to be the very first and the kernel's start the last, so text added
  // before or after them fails the test.
  Result r = s.run("plan " + pack_image(s, "") + " --board raspi2b");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              StartsWith("  Raspberry Pi Model 2B, Rev 1.1, 1024MB, SoC BCM2836 [a21041]\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Build:")));
  // One line for each module of pack_image: the kernel, ombra0, roottask and data.bin.
  EXPECT_EQ(count(r.out, "  moving module "), 4);
  EXPECT_THAT(r.out, HasSubstr("    [  1000000,")); // the loader's own region
  EXPECT_THAT(r.out, EndsWith("  Starting kernel kernel.elf at 00100000\n"));
  EXPECT_EQ(r.err, "");
}

/* Each board's firmware answer and the banks its memory size implies. */
TEST(Plan, BoardsReportTheirRamMaps)
{
  struct Case
  {
    const char *board;
    // The expected ranges in the loader's own format, both ends inclusive. The raspi0's 0 to
    // 0x1bffffff is 448 MiB, the raspi3b's 0 to 0x3bffffff is 960 MiB.
    std::vector<const char *> banks;
  };
  const Case cases[] = {
    { "raspi0", { "0000000000000000 - 000000001bffffff" } },
    { "raspi3b", { "0000000000000000 - 000000003bffffff" } },
    { "raspi4b-2g",
      { "0000000000000000 - 000000003b3fffff", "0000000040200000 - 000000007fffffff" } },
    { "raspi4b-8g",
      { "0000000000000000 - 000000003b3fffff", "000000004c000000 - 00000000bcffffff" } },
  };
  Scratch s;
  std::string armv6 = pack_image(s, "", "kernel.elf", "ignistart-armv6.elf");
  // Moves the ARMv6 image out of the way, as the next pack_image writes image.bin again. Without
  // the rename both paths would name the ARMv7 image, which the raspi0 does not start.
  std::rename(armv6.c_str(), s.path("armv6.bin").c_str());
  std::string image = pack_image(s, "");
  for (const Case &c : cases)
    {
      // The raspi0 is the one board of this table that needs the ARMv6 loader; the others share
      // the second image.
      bool bcm2835 = std::string(c.board) == "raspi0";
      Result r = s.run("plan " + (bcm2835 ? s.path("armv6.bin") : image) + " --board " + c.board);
      EXPECT_EQ(r.status, 0) << c.board << ": " << r.err;
      // The number of banks is checked besides their text, since the substring checks below would
      // not notice a bank too many.
      EXPECT_EQ(count(r.out, "  RAM: "), int(c.banks.size())) << c.board << "\n" << r.out;
      for (const char *bank : c.banks)
        EXPECT_THAT(r.out, HasSubstr(std::string("  RAM: ") + bank)) << c.board;
    }
}

TEST(Plan, RamOptionsReplaceTheFirmwaresMap)
{
  Scratch s;
  // 64M@0 ends at 0x3ffffff and is 65536 kB; 0x100000 bytes from 0x8000000 end at 0x80fffff and
  // are 1024 kB, 65 MB together. The three lines are matched as one string, so a firmware bank
  // left between them, or added into the total, would break the match.
  Result r = s.run("plan " + pack_image(s, "")
                   + " --board raspi2b --ram 64M@0 --ram 0x100000@0x8000000");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  RAM: 0000000000000000 - 0000000003ffffff: 65536kB\n"
                               "  RAM: 0000000008000000 - 00000000080fffff: 1024kB\n"
                               "  Total RAM: 65MB\n"));
}

/* A boot that stops: the loader's own message, and exit status 3. */
TEST(Plan, ShowsThePanicTheBoardWouldStopWith)
{
  struct Case
  {
    // `board_args` is the board's name and whatever options follow it, pasted behind "--board ".
    const char *kernel, *board_args, *message;
  };
  // Three different stops: no kernel in the image, a HYP kernel entered in SVC mode, and too
  // little RAM. 17M@0 ends the RAM at 0x1100000, just 1 MiB past the address 0x1000000 where the
  // image is loaded.
  const Case cases[] = {
    { "", "raspi2b", "No kernel module available\n" },
    { "kernel-hyp.elf", "raspi2b --entry svc",
      "No switching functionality available on this platform." },
    { "kernel.elf", "raspi2b --ram 17M@0", "could not find free RAM region for modules" },
  };
  for (const Case &c : cases)
    {
      // A new directory for each round, because every case packs an image with another kernel.
      Scratch s;
      Result r = s.run("plan " + pack_image(s, "", c.kernel) + " --board " + c.board_args);
      // What the loader printed up to its stop is on stdout, while the tool's own remark about the
      // stop goes to stderr. That keeps the plan's text the same as the board's console.
      EXPECT_EQ(r.status, 3) << c.message << "\n" << r.out;
      EXPECT_THAT(r.out, HasSubstr(c.message));
      EXPECT_THAT(r.out, Not(HasSubstr("Starting kernel")));
      EXPECT_THAT(r.err, HasSubstr("the board would stop here"));
    }
}

/* Without --entry each board is entered as its firmware does. */
TEST(Plan, EntersEachBoardInItsFirmwaresModeUnlessToldOtherwise)
{
  struct Case
  {
    // `args` starts with a blank when it is not empty, since it is appended straight to the
    // board's name.
    const char *board, *args, *mode;
  };
  const Case cases[] = {
    { "raspi0", "", "svc" },
    { "raspi1ap", "", "svc" },
    { "raspi2b", "", "hyp" },
    { "raspi3ap", "", "hyp" },
    { "raspi3b", "", "hyp" },
    { "raspi4b", "", "hyp" },
    { "raspi400", "", "hyp" },
    { "raspi2b", " --entry svc", "svc" },
    { "raspi4b", " --entry svc", "svc" },
  };
  // Both loader variants are packed once, ahead of the loop. The first is renamed before the
  // second call writes image.bin.
  Scratch s;
  std::string armv6 = pack_image(s, "", "kernel.elf", "ignistart-armv6.elf");
  std::rename(armv6.c_str(), s.path("armv6.bin").c_str());
  std::string image = pack_image(s, "");
  // kernel.elf is not a HYP kernel, so the loader prints this line exactly when it was entered in
  // HYP mode. That makes it a witness of the entry mode that does not depend on what the tool says
  // about itself.
  const std::string Switch_back =
    "Non-HYP kernel detected but running in HYP mode, switching back.";
  for (const Case &c : cases)
    {
      SCOPED_TRACE(std::string(c.board) + c.args);
      // rfind with start position 0 can match only at the beginning, so this asks whether the name
      // starts with "raspi0". These boards and the raspi1ap get the ARMv6 image.
      bool bcm2835 = std::string(c.board).rfind("raspi0", 0) == 0
                     || std::string(c.board) == "raspi1ap";
      std::string args = (bcm2835 ? s.path("armv6.bin") : image) + " --board " + c.board + c.args;
      Result text = s.run("plan " + args);
      EXPECT_EQ(text.status, 0) << text.err;
      // The mode is checked twice: here through the loader's behaviour, with one line for hyp and
      // none for svc, and below through the field in the JSON output. The two could disagree if
      // the tool reported another mode than the one it ran the loader in.
      EXPECT_EQ(count(text.out, Switch_back), std::string(c.mode) == "hyp" ? 1 : 0);
      Result json = s.run("plan " + args + " --json");
      EXPECT_THAT(json.out, HasSubstr(std::string("\"entry_mode\": \"") + c.mode + "\""));
    }
}

TEST(Plan, EntryModeDecidesForHypKernels)
{
  Scratch s;
  // The same kernel stops the boot when it is entered with --entry svc, as the panic test shows.
  // Here HYP entry lets it through.
  std::string image = pack_image(s, "", "kernel-hyp.elf");
  Result hyp = s.run("plan " + image + " --board raspi3b --entry hyp");
  EXPECT_EQ(hyp.status, 0) << hyp.out;
  // This pack_image replaces the file that `image` names. That is fine at this point because the
  // HYP plan has already run.
  Result plain = s.run("plan " + pack_image(s, "") + " --board raspi4b-4g");
  EXPECT_EQ(plain.status, 0);
  EXPECT_THAT(plain.out,
              HasSubstr("Non-HYP kernel detected but running in HYP mode, switching back."));
}

/* "-verify": one line per module with the digest the tool wrote; a changed
   payload stops the boot naming the module; without the option, no check. */
TEST(Plan, VerifyChecksEveryPayloadBeforeAnythingMoves)
{
  Scratch s;
  std::string image = pack_image(s, "-verify");
  Result clean = s.run("plan " + image + " --board raspi2b");
  EXPECT_EQ(clean.status, 0) << clean.out;
  // All four modules have to be verified in the undamaged image, which also gives the later checks
  // a digest to compare with.
  EXPECT_EQ(count(clean.out, "  Verified module "), 4);
  Result listing = s.run("list " + image);
  // Cuts out the last line of the listing. The search starts at size - 2 to step over the closing
  // newline and finds the one before the last line: in "a\nbc\n" it starts at index 3, finds index
  // 1, and the line begins at 2. The listing has to end with a newline for this to work.
  std::string data_md5 = listing.out.substr(listing.out.rfind("\n", listing.out.size() - 2) + 1);
  // The digest is the first thing on the line after the padding; an MD5 digest is 16 bytes, hence
  // 32 hex digits.
  data_md5 = data_md5.substr(data_md5.find_first_not_of(' '), 32);
  EXPECT_THAT(clean.out, HasSubstr("  Verified module 03 data.bin: MD5 " + data_md5 + "\n"));
  // Compares the last verification with the first move. Checking had to end before any move began,
  // as a check made later could no longer keep a damaged module from being moved.
  EXPECT_LT(clean.out.rfind("  Verified module"), clean.out.find("  moving module"));

  // Changes one byte of data.bin's payload, which is 20000 times 'D', and leaves the size and the
  // stored digest alone. The loader then computes another digest than the table holds, and the
  // message has to show the table's one.
  std::string bytes = slurp(image);
  bytes[bytes.rfind('D')] = 'E';
  spit(image, bytes);
  Result bad = s.run("plan " + image + " --board raspi2b");
  EXPECT_EQ(bad.status, 3);
  EXPECT_THAT(bad.out, HasSubstr("Module 03 'data.bin' is corrupt: MD5 "));
  EXPECT_THAT(bad.out, HasSubstr(", the module table says " + data_md5 + "\n"));
  // The damage is in the last module, yet the three intact ones before it must not have moved
  // either.
  EXPECT_THAT(bad.out, Not(HasSubstr("moving module")));

  // The same damage in an image packed without "-verify". It boots, which shows that the stop
  // above came from the option and not from some other check.
  Scratch t;
  std::string unchecked = pack_image(t, "");
  std::string ubytes = slurp(unchecked);
  ubytes[ubytes.rfind('D')] = 'E';
  spit(unchecked, ubytes);
  Result off = t.run("plan " + unchecked + " --board raspi2b");
  EXPECT_EQ(off.status, 0);
  EXPECT_THAT(off.out, Not(HasSubstr("Verified")));
}

TEST(Plan, BadInputGetsAMessageAndAStatus)
{
  Scratch s;
  std::string image = pack_image(s, "");
  spit(s.path("text.bin"), "not an image at all");
  struct Case
  {
    std::string args;
    int status;
    const char *message;
  };
  // Status 2 marks a wrong command line, status 1 a file that cannot be used. 2G@0xc0000000 is
  // well formed but would end at 0x140000000, beyond the 32-bit range, and so gets its own
  // message.
  const Case cases[] = {
    { image + " --board raspi9", 2, "unknown board 'raspi9'" },
    { image, 2, "usage:" },
    { image + " --board raspi2b --ram 12@", 2, "--ram 12@: expected SIZE@START" },
    { image + " --board raspi2b --ram 2G@0xc0000000", 2, "would end above 4 GiB" },
    { image + " --board raspi2b --entry el3", 2, "usage:" },
    { s.path("missing.bin") + " --board raspi2b", 1, "cannot read the image" },
    { s.path("text.bin") + " --board raspi2b", 1, "not an ignistart image" },
  };
  for (const Case &c : cases)
    {
      Result r = s.run("plan " + c.args);
      EXPECT_EQ(r.status, c.status) << c.args;
      EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
      // An empty stdout shows that the refusal came before the loader's code printed anything.
      EXPECT_EQ(r.out, "") << c.args;
    }
}

/* A device tree of `size` bytes: its header's magic and total size, then filler. */
std::string device_tree(uint32_t size)
{
  // `size` must be at least 8, as the two header words are written into the string without a
  // check. The callers use 0x100 and 0x1234.
  std::string t(size, '\x5a');
  const uint32_t words[2] = { 0xd00dfeed, size };
  // Writes both words with the high byte first, as a device tree's header is big-endian. With w =
  // 1 and size 0x1234 the shifts 24, 16, 8 and 0 put 00 00 12 34 into bytes 4 to 7.
  for (unsigned w = 0; w < 2; ++w)
    for (unsigned b = 0; b < 4; ++b)
      t[4 * w + b] = static_cast<char>(words[w] >> (24 - 8 * b));
  return t;
}

/* The tree the firmware passes in r2 is reserved; "-dtb" lists it to the kernel. */
TEST(Plan, KeepsTheFirmwaresDeviceTree)
{
  Scratch s;
  spit(s.path("tree.dtb"), device_tree(0x1234));
  // The tree covers 0x1100000 to 0x1101233. Rounded up to the next 4 KiB page that is 0x1102000,
  // where the first module behind it goes; a module placed at 0x1100000 would overwrite the tree
  // before the kernel could read it.
  Result at_modaddr = s.run("plan " + pack_image(s, "-dtb") + " --board raspi4b --dtb "
                            + s.path("tree.dtb") + " --dtb-addr 0x01100000");
  EXPECT_EQ(at_modaddr.status, 0) << at_modaddr.err;
  EXPECT_THAT(at_modaddr.out, HasSubstr("    [  1100000,   1101233] {     1234} Arch   dtb\n"));
  EXPECT_THAT(at_modaddr.out, HasSubstr("} -> { 1102000-")); // packed behind it
  EXPECT_THAT(at_modaddr.out, Not(HasSubstr("} -> { 1100000-")));

  // At 0x100 the firmware's page 0 already holds its start.
  Result in_page0 = s.run("plan " + pack_image(s, "") + " --board raspi2b --entry hyp --dtb "
                          + s.path("tree.dtb") + " --dtb-addr 0x100");
  EXPECT_EQ(in_page0.status, 0) << in_page0.err;
  EXPECT_THAT(in_page0.out, HasSubstr("    [     1000,      1333] {      334} Arch   dtb\n"));
  EXPECT_THAT(in_page0.out, EndsWith("  Starting kernel kernel.elf at 00100000\n"));

  // Not a tree: the loader leaves it alone.
  spit(s.path("text.dtb"), std::string(0x100, 't'));
  // "-dtb" is given here too, so a missing " dtb" line comes from the contents of the file and not
  // from the option being off. The boot still ends with status 0.
  Result not_a_tree = s.run("plan " + pack_image(s, "-dtb") + " --board raspi2b --dtb "
                            + s.path("text.dtb") + " --dtb-addr 0x01100000");
  EXPECT_EQ(not_a_tree.status, 0) << not_a_tree.err;
  EXPECT_THAT(not_a_tree.out, Not(HasSubstr(" dtb\n")));
}

TEST(Plan, DeviceTreeOptionsGoTogether)
{
  Scratch s;
  std::string image = pack_image(s, "");
  spit(s.path("tree.dtb"), device_tree(0x100));
  std::string tree = " --dtb " + s.path("tree.dtb");
  struct Case
  {
    std::string args;
    int status;
    const char *message;
  };
  // 0x100000000 is the first value that no longer fits in 32 bits. 0x1000100 lies 0x100 bytes into
  // the image, which is loaded at 0x1000000. The last case has valid options and fails on the
  // file, hence status 1 instead of 2.
  const Case cases[] = {
    { tree, 2, "--dtb FILE and --dtb-addr ADDR go together" },
    { " --dtb-addr 0x100", 2, "--dtb FILE and --dtb-addr ADDR go together" },
    { tree + " --dtb-addr 0", 2, "--dtb-addr 0: expected a non-zero 32-bit address" },
    { tree + " --dtb-addr 0x100000000", 2, "expected a non-zero 32-bit address" },
    { tree + " --dtb-addr 0x1000100", 2, "the device tree would overlap the image" },
    { " --dtb " + s.path("missing.dtb") + " --dtb-addr 0x100", 1, "cannot read the device tree" },
  };
  for (const Case &c : cases)
    {
      Result r = s.run("plan " + image + " --board raspi2b" + c.args);
      EXPECT_EQ(r.status, c.status) << c.args;
      EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
      EXPECT_EQ(r.out, "") << c.args;
    }
}

/* The emulated Pi 4: its firmware's answers, entered in HYP mode. */
TEST(Plan, Raspi4bAnswersAsTheEmulatedPi4)
{
  Scratch s;
  Result r = s.run("plan " + pack_image(s, "") + " --board raspi4b");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              StartsWith("  Raspberry Pi Model 4B, Rev 1.5, 2048MB, SoC BCM2711 [b03115]\n"));
  // The first bank is 0x3c000000 bytes, 960 MiB or 983040 kB; the second is 0x3fe00000 bytes, 1022
  // MiB or 1046528 kB. The first bank ends at 0x3bffffff, higher than the 0x3b3fffff expected of
  // the raspi4b-2g, so the two boards cannot share one map.
  EXPECT_THAT(r.out, HasSubstr("  RAM: 0000000000000000 - 000000003bffffff: 983040kB\n"
                               "  RAM: 0000000040200000 - 000000007fffffff: 1046528kB\n"));
  EXPECT_THAT(r.out, HasSubstr("Non-HYP kernel detected but running in HYP mode, switching back."));
  EXPECT_THAT(r.out, EndsWith("  Starting kernel kernel.elf at 00100000\n"));
}

/* What the firmware cannot start: the board shows nothing, the plan says why. */
TEST(Plan, SaysWhenTheBoardWillNotStartTheImage)
{
  Scratch s;
  std::string armv7 = pack_image(s, "");
  std::filesystem::copy_file(armv7, s.path("huge.bin"));
  // Grows a valid image to 1 GiB, so that its size is the one reason to refuse it. The file system
  // normally stores the added zeros as a hole, which keeps this cheap.
  std::filesystem::resize_file(s.path("huge.bin"), uint64_t{ 1 } << 30);
  struct Case
  {
    std::string image;
    const char *board, *message;
  } cases[] = {
    { armv7, "raspi0",
      "the raspi0 will not start this image: its loader is built for ARMv7, "
      "which the board's ARM1176 does not run" },
    { armv7, "raspi1ap", "the raspi1ap will not start this image" },
    { s.path("huge.bin"), "raspi2b",
      "the raspi2b will not start this image: its 1073741824 bytes"
      " at 0x1000000 end above the RAM, which ends at 0x3bffffff" },
    { s.path("huge.bin"), "raspi4b-8g", "end above the RAM, which ends at 0x3b3fffff" },
  };
  // The oversized image would end at 0x41000000. For the raspi4b-8g the limit is the end of its
  // first bank, 0x3b3fffff, although the board has more RAM higher up: the image has to fit where
  // it is loaded.
  for (const Case &c : cases)
    {
      Result r = s.run("plan " + c.image + " --board " + c.board);
      // Status 5 differs from the 3 of a loader that stops: here the loader does not run at all,
      // which is also why stdout stays empty.
      EXPECT_EQ(r.status, 5) << c.board;
      EXPECT_EQ(r.out, "") << c.board;
      EXPECT_THAT(r.err, HasSubstr(c.message)) << c.board;
    }
  // The other way round is allowed: an ARMv6 loader starts on the raspi2b.
  Scratch t;
  Result armv6 = t.run("plan " + pack_image(t, "", "kernel.elf", "ignistart-armv6.elf")
                       + " --board raspi2b");
  EXPECT_EQ(armv6.status, 0) << armv6.err;
}

/* Page 0 is RAM on the boards: with "-mem=" nothing reserves it, and the
   preset fills it as any other free page. */
TEST(Plan, PageZeroIsRam)
{
  Scratch s;
  // The 128 MiB from 0 cover page 0, the kernel's address 0x100000 and the image at 0x1000000, so
  // the boot can still run to its end with all other memory preset.
  Result r = s.run("plan " + pack_image(s, "-mem=128M@0 -presetmem=0x5a") + " --board raspi2b");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, EndsWith("  Starting kernel kernel.elf at 00100000\n"));
  EXPECT_EQ(r.err, "");
}

/*
 * "run" with a stand-in for QEMU on PATH: it records its command line and
 * its pid, prints $FAKE_CONSOLE on its console (printf's escapes) and
 * $FAKE_CONSOLE2 a moment later, reads
 * one key when FAKE_KEY is set (and says which), and ends with
 * $FAKE_STATUS, or sleeps when FAKE_SLEEP is set.
 */
struct Run : testing::Test
{
  Scratch s;
  // These initializers call s.path(), so `s` has to stay declared before them.
  std::string image = s.path("v7.bin"), image6 = s.path("v6.bin");

  void SetUp() override
  {
    // pack_image writes to the same image.bin both times, so each result is moved to its own name
    // before the next step.
    std::filesystem::rename(pack_image(s, "", "kernel.elf", "ignistart-armv6.elf"), image6);
    std::filesystem::rename(pack_image(s, ""), image);
    std::filesystem::create_directories(s.path("bin"));
    // The tool picks the emulator by board, qemu-system-arm or qemu-system-aarch64, so the script
    // is installed under both names and records the one it was called by.
    for (const char *qemu : { "qemu-system-arm", "qemu-system-aarch64" })
      {
        std::string fake = s.path("bin/") + qemu;
        // The command line and the pid are written before anything else, so the file "args" exists
        // as soon as QEMU was started at all; tests of refusals rely on its absence. `exec sleep`
        // replaces the shell and keeps its pid, so the recorded pid is that of the process the
        // tool has to end.
        spit(fake, "#!/bin/sh\necho \"$(basename \"$0\") $*\" > " + s.path("args") + "\necho $$ > "
                     + s.path("qemu.pid")
                     + "\n"
                       "printf \"$FAKE_CONSOLE\"\n"
                       "[ -n \"$FAKE_CONSOLE2\" ] && sleep 0.3 && printf \"$FAKE_CONSOLE2\"\n"
                       "[ -n \"$FAKE_KEY\" ] && echo \"key: $(head -c 1 | od -An -c)\"\n"
                       "[ -n \"$FAKE_SLEEP\" ] && exec sleep \"$FAKE_SLEEP\"\n"
                       "exit ${FAKE_STATUS:-0}\n");
        // Adds the execute permission, without which the script could not be started from PATH.
        std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
      }
  }

  Result run(const std::string &args, const std::string &env = "")
  {
    // stdin is /dev/null, so the tool does not find a terminal there. The scripts' directory comes
    // first on PATH, ahead of a real QEMU. `env` follows the PATH setting, which lets a case set
    // PATH once more and override it.
    return s.run("run " + args + " </dev/null", "PATH=" + s.path("bin") + ":/usr/bin:/bin " + env);
  }
  // The command line of the latest start; the script overwrites the file each time.
  std::string args() { return slurp(s.path("args")); }
};

TEST_F(Run, EntersEachBoardAsItsFirmwareDoes)
{
  struct Case
  {
    std::string board, options;
    std::vector<std::string> expect;
  };
  // `img` and `fw` are the pieces that several expected command lines have in common. The image
  // goes in raw at 0x1000000, the address that the data words and start addresses in the cases
  // refer to.
  const std::string img = "file=" + image + ",addr=0x1000000,force-raw=on";
  const std::string fw = "-device loader,file=" IGNISTART_BUILD_DIR "/bench-fw-";
  // The multi-core boards through the firmware stand-in: every CPU in HYP, CPUs 1-3 in its
  // page-0 stub on their mailbox 3; --entry svc holds them back for good.
  const Case cases[] = {
    { "raspi2b",
      "",
      { "qemu-system-arm -M raspi2b -display none -no-reboot -monitor none -serial stdio " + fw
          + "firmware.bin,addr=0x90000,force-raw=on " + fw
          + "stub.bin,addr=0,force-raw=on -device loader," + img,
        "loader,addr=0x3fe0,data=0x1000000,data-len=4", "loader,addr=0x3fe8,data=0x1,data-len=4",
        "loader,addr=0x3fec,data=0x3f000000,data-len=4", "-device loader,addr=0x90000,cpu-num=0",
        "-device loader,addr=0x90000,cpu-num=3" } },
    { "raspi2b",
      "--entry svc",
      { "-device loader,addr=0x4000,data=0xe320f003,data-len=4"
        " -device loader,addr=0x4004,data=0xeafffffd,data-len=4",
        "-device loader,addr=0x1000000,cpu-num=0", "-device loader,addr=0x4000,cpu-num=3" } },
    { "raspi4b",
      "",
      { "qemu-system-aarch64 -M raspi4b ", "-serial null -serial stdio",
        "-kernel " IGNISTART_BUILD_DIR "/bench-shim-hyp.elf ",
        "loader,addr=0x3ff0,data=0x90004,data-len=4", "loader,addr=0x3ff8,data=0x90008,data-len=4",
        fw + "stub.bin,addr=0,force-raw=on -device loader," + img,
        "loader,addr=0x3fe8,data=0x2,data-len=4",
        "loader,addr=0x3fec,data=0xfe000000,data-len=4" } },
    { "raspi3b",
      "--entry svc",
      { "-M raspi3b ", "/bench-shim-svc.elf -device loader," + img,
        "loader,addr=0x3ff0,data=0x1000000,data-len=4" } },
    { "raspi0", "", { "qemu-system-arm -M raspi0 ", "-serial stdio -kernel " + image6 } },
  };
  // A case lists fragments instead of the full command line. Order is checked within a fragment
  // but not between them, so options may be added elsewhere without breaking the test.
  for (const Case &c : cases)
    {
      Result r = run((c.board == "raspi0" ? image6 : image) + " --board " + c.board + " "
                     + c.options);
      EXPECT_EQ(r.status, 0) << c.board << ": " << r.err;
      for (const std::string &e : c.expect)
        EXPECT_THAT(args(), HasSubstr(e)) << c.board;
      // -S makes QEMU wait for a debugger before the first instruction; without --gdb the board
      // would hang.
      EXPECT_THAT(args(), Not(HasSubstr("-S "))) << c.board;
    }
}

/* A failing QEMU is status 1 whatever its own status, so that it never reads as a board's end. */
TEST_F(Run, ReportsTheEmulatorsFailure)
{
  Result r = run(image + " --board raspi2b", "FAKE_STATUS=3");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("qemu-system-arm failed with exit status 3"));
}

/* 0 only for the kernel's reset; the loader's reboot prompt before the reset is 3. */
TEST_F(Run, TellsTheLoadersStopFromTheKernelsReset)
{
  // The doubled backslashes keep the escapes as text through C++ and the shell; the script's
  // printf turns them into the real bytes.
  const std::string prompt = "\\n\\033[1mKey press reboots...\\033[m\\r\\n";
  struct Case
  {
    std::string console;
    int status;
    bool key; ///< the tool answers with a key
  };
  const Case cases[] = {
    { "KCHK done\\r\\n", 0, false },
    { "  Starting kernel kernel.elf at 00100000\\r\\nKCHK done\\r\\n", 0, false },
    // "-wait": a key lets the loader go on.
    { "\\nQ7 Ignistarter is waiting for key input to continue...\\r\\n", 0, true },
    { "No kernel module available\\r\\n" + prompt, 3, true },
    { "region overlap\\r\\n" + prompt + "Rebooting.\\r\\n", 3, true },
  };
  for (const Case &c : cases)
    {
      // FAKE_KEY makes the script block until one byte arrives on its stdin and then report it, so
      // a tool that did not answer the prompt would leave the run hanging. The single quotes keep
      // the shell from touching the blanks and backslashes of the console text.
      Result r = run(image + " --board raspi2b",
                     std::string(c.key ? "FAKE_KEY=1 " : "") + "FAKE_CONSOLE='" + c.console + "'");
      EXPECT_EQ(r.status, c.status) << c.console << r.err;
      // With stdin not a terminal the tool answers the prompt itself.
      EXPECT_EQ(r.out.find("key: ") != std::string::npos, c.key) << c.console;
      EXPECT_EQ(r.err.find("run: the loader stopped (its reboot prompt, then the board's reset)")
                  != std::string::npos,
                c.status == 3)
        << r.err;
    }
  // The prompt in two writes is still the prompt.
  Result r = run(
    image + " --board raspi2b",
    "FAKE_KEY=1 FAKE_CONSOLE='\\n\\033[1mKey press' FAKE_CONSOLE2=' reboots...\\033[m'");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.out, ContainsRegex("key: +\r\n")); // dash's echo turns od's \\r back into a CR
}

/* Into a file (CTest's log) the console comes without escape sequences, even one cut in two. */
TEST_F(Run, TheConsoleIntoAFileHasNoEscapeSequences)
{
  // The first write ends in the middle of a sequence, behind "\033[", and the rest, "1;31m", comes
  // 0.3 s later. The filter has to remember where it was: "A", then "B", then "C" come out as
  // "ABC". Status 3 shows that the prompt is still recognised although its escapes are removed.
  Result r = run(image + " --board raspi2b",
                 "FAKE_CONSOLE='\\n\\033[1mKey press reboots...\\033[m A\\033[' "
                 "FAKE_CONSOLE2='1;31mB\\033[mC\\r\\n' FAKE_KEY=1");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.out, StartsWith("\nKey press reboots... ABC\r\n"));
  EXPECT_EQ(r.out.find('\033'), std::string::npos) << r.out;
}

TEST_F(Run, GdbListensOnTheLoopbackOnlyAndPrintsTheAttachLine)
{
  // A copy under another name, so that the path in the attach line can only come from --symbols.
  const std::string symbols = s.path("my.elf");
  std::filesystem::copy_file(IGNISTART_BUILD_DIR "/payloads/kernel.elf", symbols);
  Result r = run(image + " --board raspi2b --gdb=4321 --symbols " + symbols);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(args(), HasSubstr(" -S -gdb tcp:127.0.0.1:4321"));
  EXPECT_THAT(r.err,
              HasSubstr("\n  gdb-multiarch -ex 'target remote 127.0.0.1:4321' " + symbols + "\n"));

  // Without a port the tool takes 1234, and without --symbols it names the loader's ELF file, here
  // the ARMv6 one because of the board.
  r = run(image6 + " --board raspi0 --gdb");
  EXPECT_THAT(args(), HasSubstr(" -S -gdb tcp:127.0.0.1:1234"));
  EXPECT_THAT(r.err, HasSubstr("127.0.0.1:1234' " IGNISTART_BUILD_DIR "/ignistart-armv6.elf\n"));
}

/* A port that is taken is refused before the tool says to attach there, and QEMU never starts. */
TEST_F(Run, GdbRefusesAPortThatIsTaken)
{
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port in `addr` is still 0, so the system picks a free one, and getsockname tells which.
  // That avoids a fixed number that something else on the machine might hold.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), len), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  std::string port = std::to_string(ntohs(addr.sin_port));
  Result r = run(image + " --board raspi2b --gdb=" + port);
  // The socket stays open and listening until the tool has finished; closed earlier, the port
  // would be free again.
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("run: the debugger's port " + port + " on 127.0.0.1 is not free"));
  EXPECT_THAT(r.err, Not(HasSubstr("attach")));
  EXPECT_FALSE(std::filesystem::exists(s.path("args")));
}

TEST_F(Run, TimeoutStopsABoardThatDoesNotReset)
{
  auto begin = std::chrono::steady_clock::now();
  Result r = run(image + " --board raspi2b --timeout 1", "FAKE_SLEEP=30");
  // The script sleeps for 30 s, so ending within 10 s proves that the tool stopped it and did not
  // wait for its end.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 124);
  EXPECT_THAT(r.err, HasSubstr("the board did not reset within 1 s"));
}

TEST_F(Run, RefusesWhatCannotBoot)
{
  struct Case
  {
    std::string args, env;
    int status;
    std::string message;
  };
  // In the first case `env` sets PATH to a directory that does not exist, which hides the scripts
  // as well as a real QEMU. The others keep the fixture's PATH, so there the refusal comes from
  // the image or the options.
  const Case cases[] = {
    { image + " --board raspi2b", "PATH=" + s.path("none"), 1,
      "run: qemu-system-arm not found on PATH: the raspi2b runs on QEMU 10.0 or later" },
    { image + " --board raspi0", "", 5,
      "the raspi0 will not start this image: its loader is built for ARMv7, which the board's"
      " ARM1176 does not run" },
    { image + " --board raspi9", "", 2, "unknown board 'raspi9'" },
    { image + " --board raspi4b-4g", "", 2,
      "run: the raspi4b-4g is not emulated (QEMU models only its SoC, as the raspi4b): boot the"
      " image with --board raspi4b" },
    { image + " --board raspi400", "", 2, "the raspi400 is not emulated" },
    { image + " --board raspicm4-4g", "", 2, "with --board raspi4b" },
    { image + " --board raspi2b --bogus", "", 2, "unknown option '--bogus'" },
    { image + " --board", "", 2, "--board needs a value" },
    { image6 + " --board raspi0 --entry hyp", "", 2, "supervisor mode only" },
    { image + " --board raspi2b --gdb=0", "", 2, "--gdb=PORT takes a TCP port" },
    { image + " --board raspi3b --gdb", "", 2,
      "run: --gdb: QEMU's debugger cannot follow the raspi3b's CPUs in AArch32" },
    { image + " --board raspi4b --gdb=2000", "", 2, "debug the image on the raspi2b" },
    { image + " --board raspi2b --timeout 1s", "", 2, "--timeout takes a whole number" },
    { s.path("missing.bin") + " --board raspi2b", "", 1, "missing.bin" },
  };
  for (const Case &c : cases)
    {
      Result r = run(c.args, c.env);
      EXPECT_EQ(r.status, c.status) << c.args;
      EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
      // No case may start QEMU, so one look for the script's file after each is enough and nothing
      // has to be deleted in between.
      EXPECT_FALSE(std::filesystem::exists(s.path("args"))) << c.args << ": QEMU ran";
    }
}

}

namespace {

/* Waits up to 10 s for `done`, in steps of 20 ms. */
template <class F>
bool eventually(F done)
{
  // The sleep belongs to the loop's step, so the first check is immediate and a success returns
  // without delay. 500 steps of 20 ms make the 10 s, plus the time `done` itself takes.
  for (int i = 0; i < 500; ++i, usleep(20000))
    if (done())
      return true;
  return false;
}

}

/* SIGINT, SIGTERM and SIGHUP end a run: its QEMU ends with it, and the terminal is as before. */
TEST_F(Run, SignalsEndQemuAndRestoreTheTerminal)
{
  for (int sig : { SIGINT, SIGTERM, SIGHUP })
    {
      SCOPED_TRACE(strsignal(sig));
      // Removes the pid of the previous round. Otherwise the wait below could be satisfied by the
      // old file, and the test would look at a process that is long gone.
      std::filesystem::remove(s.path("qemu.pid"));
      int master, slave;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      termios before;
      // The settings to compare with at the end, read before the tool can touch the terminal.
      ASSERT_EQ(tcgetattr(slave, &before), 0);
      // Both strings are built before the fork, so the child only has to pass pointers on.
      std::string path = s.path("bin") + ":/usr/bin:/bin", out = s.path("out");
      pid_t run = fork();
      if (run == 0)
        {
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          // The pseudo-terminal becomes the child's stdin, which is what makes the tool switch it
          // to raw mode. Its output goes to a file that can be shown when a check fails.
          dup2(slave, 0);
          dup2(fd, 1);
          dup2(fd, 2);
          setenv("PATH", path.c_str(), 1);
          setenv("FAKE_SLEEP", "30", 1);
          execl(tool().c_str(), "ignistart-image", "run", image.c_str(), "--board", "raspi2b",
                nullptr);
          // Reached only if execl fails. _exit leaves at once, so the child does not go on with
          // the test or run the destructors of the parent's objects.
          _exit(127);
        }
      termios now;
      // Waits for both halves of a running session: QEMU has been started and the terminal has
      // left canonical mode. A signal sent before that would find nothing to clean up and the test
      // would prove nothing.
      EXPECT_TRUE(eventually([&] {
        return std::filesystem::exists(s.path("qemu.pid")) && tcgetattr(slave, &now) == 0
               && !(now.c_lflag & ICANON);
      }))
        << "the terminal never went raw";
      pid_t qemu = std::stoi(slurp(s.path("qemu.pid")));
      kill(run, sig);
      int status = 0;
      EXPECT_TRUE(eventually([&] { return waitpid(run, &status, WNOHANG) == run; }));
      // The tool has to die of the signal itself, not exit with some status, so that a shell or
      // script above it can see why it ended.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << slurp(out);
      // Signal 0 sends nothing and just asks whether the process exists; a non-zero result means
      // that it is gone.
      EXPECT_NE(kill(qemu, 0), 0) << "QEMU still runs";
      ASSERT_EQ(tcgetattr(slave, &now), 0);
      EXPECT_EQ(now.c_lflag, before.c_lflag);
      EXPECT_EQ(now.c_iflag, before.c_iflag);
      close(master);
      close(slave);
    }
}
