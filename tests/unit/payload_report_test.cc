// The checking kernel's report, run on the host in the board's data model:
// the kernel's own sources, fed a KIP, an MBI and modules in a host buffer
// that the KIP's descriptors describe as RAM.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../payloads/kernel/check.cc"
#include "../../payloads/kernel/crc32.cc"
#include "../../payloads/kernel/out.cc"
#include "../../payloads/kernel/records.h"

namespace {

using Kchk::Kip_page;
using Q7::Kip::Mem_desc;

// Global because capture() is a plain function without a context argument; Board::run() clears it,
// so it holds the output of the latest run only.
std::string captured;
void capture(char c)
{
  captured += c;
}

// Bit-by-bit CRC-32 (the zlib one), independent of the kernel's table.
uint32_t reference_crc(std::string const &bytes)
{
  // The register starts as all ones and is inverted at the end. -(c & 1) is all ones when the low
  // bit is set and 0 otherwise, so the polynomial is mixed in just for set bits.
  uint32_t c = ~0u;
  for (unsigned char b : bytes)
    {
      c ^= b;
      for (int k = 0; k < 8; ++k)
        c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
    }
  return ~c;
}

std::string hex(uint32_t v)
{
  // No leading zeros and no prefix, as in the report; eight digits and the terminator fit easily.
  char buf[16];
  snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// Keeps the low 32 bits, the width of the KIP and MBI address fields. The result names the same
// byte only while host pointers fit in 32 bits.
uint32_t addr(void const *p)
{
  return uint32_t(reinterpret_cast<uintptr_t>(p));
}

// 64 KiB of "RAM": page 0 the KIP, then the MBI, modules and task segments.
struct Board
{
  static constexpr uint32_t Size = 0x10000;
  // Aligned to its own size, so the low 16 bits of the base are zero and base | 0x4000 equals base
  // + 0x4000. It must stay declared before kp, whose initializer reads it.
  uint8_t *ram = static_cast<uint8_t *>(std::aligned_alloc(Size, Size));
  Kip_page *kp = reinterpret_cast<Kip_page *>(ram);
  Q7_kernel_options::Options ko = {};
  // The low five bits of the first value are 0x13, which the report prints as mode=13.
  Kchk::Entry_state st = { 0x600001d3, 0x1007f00, 0x1001234, 0x100000, 1, 1 };
  Kchk::Cpu_ids live = {};

  Board()
  {
    // Bytes that no test writes read as 0xEE, which makes untouched RAM recognizable in the
    // samples; only the KIP page is then zeroed.
    std::memset(ram, 0xEE, Size);
    std::memset(kp, 0, sizeof(*kp));
    kp->kip.magic = Q7_kip_magic;
    // The offset counts units of 16 bytes, hence the division.
    kp->kip.offset_version_strings = Kchk::Strings_offset / 16;
    kp->kip.mem_info = (Kchk::Desc_offset << 16) | Kchk::Desc_slots;
    // Version "v1", then one feature "f"; the zeroed page behind them supplies the empty string
    // that ends the list.
    std::memcpy(kp->strings, "v1\0f\0", 5);
    // The type sits in the low bits of the start address, which the alignment leaves free; the end
    // is the last byte, not one past it.
    desc(0, addr(ram) | Mem_desc::Conventional, addr(ram) + Size - 1);
  }
  ~Board() { std::free(ram); }

  void desc(unsigned i, uint32_t l, uint32_t h) { kp->desc[i] = { l, h }; }
  uint8_t *at(uint32_t ofs) { return ram + ofs; }

  // MBI at 0x1000, entries behind it, strings at 0x1800.
  void mbi(std::initializer_list<q7util_q7mod_mod> mods)
  {
    // The entries follow the zeroed header directly. The header is 48 bytes, so they begin at
    // 0x1030 and mods_addr is the MBI address + 48.
    auto *info = reinterpret_cast<q7util_q7mod_info *>(at(0x1000));
    *info = {};
    info->mods_addr = addr(info + 1);
    info->mods_count = uint32_t(mods.size());
    // An empty list may have a null begin(), which memcpy must not be given even for zero bytes.
    if (mods.size())
      std::memcpy(info + 1, mods.begin(), mods.size() * sizeof(q7util_q7mod_mod));
    kp->kip.user_ptr = addr(info);
  }
  // Copies the bytes to RAM offset ofs and returns the entry for them, with the end one past the
  // last byte. The caller keeps modules apart; without a command line the address is 0.
  q7util_q7mod_mod module(uint32_t role, uint32_t ofs, std::string const &bytes,
                          char const *cmdline = nullptr)
  {
    std::memcpy(at(ofs), bytes.data(), bytes.size());
    uint64_t cmd = 0;
    if (cmdline)
      {
        // Shared by every Board and never reset: each string takes the next 0x40 bytes, so it must
        // fit in 64 with its terminator, and 32 strings fit before offset 0x2000.
        static uint32_t next = 0x1800;
        std::strcpy(reinterpret_cast<char *>(at(next)), cmdline);
        cmd = addr(at(next));
        next += 0x40;
      }
    return { role, addr(at(ofs)), addr(at(ofs)) + bytes.size(), cmd };
  }

  std::string run()
  {
    captured.clear();
    Kchk::Out out(capture);
    Kchk::report(out, st, &kp->kip, &ko, live);
    return captured;
  }
};

// An ELF file with one PT_LOAD per (file offset, paddr, filesz, memsz).
struct Seg
{
  uint32_t paddr, filesz, memsz;
};
// Builds headers only: 52 bytes plus 32 for each segment. The segment contents are not in the
// file; a test puts them into RAM where the loaded task would be.
std::string elf(uint32_t entry, std::initializer_list<Seg> segs)
{
  Elf32_Ehdr eh = {};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_machine = EM_ARM;
  eh.e_entry = entry;
  eh.e_phoff = sizeof(eh);
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = uint16_t(segs.size());
  std::string f(reinterpret_cast<char *>(&eh), sizeof(eh));
  for (Seg const &s : segs)
    {
      Elf32_Phdr ph = { PT_LOAD, 0, s.paddr, s.paddr, s.filesz, s.memsz, PF_R, 4 };
      f.append(reinterpret_cast<char *>(&ph), sizeof(ph));
    }
  return f;
}

// Anchored at the line end only, so callers pass text that starts with "KCHK" to pin the whole
// line.
bool has_line(std::string const &out, std::string const &line)
{
  return out.find(line + "\r\n") != std::string::npos;
}

TEST(PayloadReport, ModulesAndSegmentsCarryChecksumsOfTheirBytes)
{
  Board b;
  b.st.sp_ok = 0;
  // ombra0 linked at 0x9000 but loaded 0x1000 higher: the KIP's entry says so.
  uint32_t const link = addr(b.at(0x9000));
  // The first segment has 9 file bytes and 0x20 bytes of zero fill, 0x29 in memory; the second has
  // no memory and must give no line.
  std::string const task = elf(link + 4, { { link, 9, 9 + 0x20 }, { link + 0x100, 0, 0 } });
  std::string const seg = "123456789";
  std::memcpy(b.at(0xA000), seg.data(), seg.size());
  // The fill pattern has to be cleared here, because the checksum is taken over all 0x29 bytes.
  std::memset(b.at(0xA000 + 9), 0, 0x20);
  // The entry is link + 4 in the file and link + 0x1004 in the KIP. The difference, 0x1000, moves
  // the first segment from 0x9000 to 0xA000, where the bytes were put.
  b.kp->kip.ombra0_eip = link + 0x1000 + 4;
  b.mbi({ b.module(1, 0x2000, "kernel bytes", "rom/kernel -wait"),
          b.module(2, 0x3000, task, "rom/ombra0"), b.module(5, 0x4000, "123456789") });

  std::string const out = b.run();
  uint32_t const mbi = addr(b.at(0x1000));
  EXPECT_TRUE(has_line(out, "KCHK mode=13 cpsr=600001d3 sp_ok=0 sp=1007f00 lr=1001234"
                            " entry=100000 bss_ok=1"))
    << out;
  EXPECT_TRUE(has_line(out, "KCHK mbi addr=" + hex(mbi)
                              + " flags=0 cmd=0 mods_addr=" + hex(mbi + 48) + " count=3"))
    << out;
  EXPECT_TRUE(has_line(out, "KCHK mod i=2 flags=5 start=" + hex(addr(b.at(0x4000)))
                              + " end=" + hex(addr(b.at(0x4009))) + " crc=cbf43926 cmdaddr=0"))
    << out;
  EXPECT_NE(out.find(" crc=" + hex(reference_crc("kernel bytes")) + " cmdaddr="),
            std::string::npos);
  EXPECT_NE(out.find(" cmdline=rom/kernel -wait\r\n"), std::string::npos);
  EXPECT_TRUE(has_line(out, "KCHK elf task=ombra0 mod=1 entry=" + hex(link + 4)
                              + " eip=" + hex(link + 0x1004) + " offset=1000"))
    << out;
  // Only loadable segments with memory; the checksum covers the zero fill.
  EXPECT_TRUE(
    has_line(out, "KCHK seg task=ombra0 i=0 paddr=" + hex(link + 0x1000)
                    + " memsz=29 crc=" + hex(reference_crc(seg + std::string(0x20, '\0')))))
    << out;
  EXPECT_EQ(out.find("KCHK seg task=ombra0 i=1"), std::string::npos);
  EXPECT_TRUE(has_line(out, "KCHK elf task=roottask error=absent")) << out;
  // "KCHK done" and the line end are 11 characters, so nothing may follow them.
  EXPECT_EQ(out.substr(out.size() - 11), "KCHK done\r\n");
}

// Whatever the loader hands over, the kernel reads only RAM the KIP
// describes and names what is wrong instead of faulting.
TEST(PayloadReport, BadHandoverBecomesErrorLines)
{
  struct Case
  {
    char const *what;
    std::string task;
    char const *expected;
  };
  Elf32_Ehdr not_arm = {};
  std::memcpy(not_arm.e_ident, ELFMAG, SELFMAG);
  not_arm.e_machine = EM_386;
  // One program header needs 52 + 32 = 84 bytes, but the file is cut to 60, so the header is whole
  // and the table is not.
  std::string phdrs_outside = elf(0, { { 0, 0, 4 } });
  phdrs_outside.resize(sizeof(Elf32_Ehdr) + 8);
  // The 64 'x' are longer than an ELF header, so the magic is what fails. "\x7f" stands apart from
  // "ELF" because the escape would otherwise take the E as a hex digit.
  Case const cases[] = {
    { "not an ELF file", std::string(64, 'x'), "error=not-elf" },
    { "another machine", std::string(reinterpret_cast<char *>(&not_arm), sizeof(not_arm)),
      "error=not-arm32" },
    { "program headers cut off", phdrs_outside, "error=phdrs-outside-file" },
    { "shorter than a header",
      "\x7f"
      "ELF",
      "error=module-range" },
    { "segment outside RAM", elf(0, { { 0x10, 4, 4 } }), "memsz=4 error=range" },
  };
  for (Case const &c : cases)
    {
      Board b;
      b.mbi({ b.module(3, 0x3000, c.task) });
      EXPECT_NE(b.run().find(c.expected), std::string::npos) << c.what;
    }

  Board b;
  auto outside = b.module(4, 0x3000, "x");
  // One byte past the end of RAM is enough for a range error. Address 8 lies in no descriptor, so
  // the command line gets an error of its own on the same line.
  outside.mod_end = addr(b.ram) + Board::Size + 1;
  outside.cmdline = 8;
  b.mbi({ outside });
  std::string out = b.run();
  EXPECT_NE(out.find("KCHK mod i=0 flags=4 start="), std::string::npos);
  EXPECT_NE(out.find(" error=range cmdaddr=8 error=cmdline\r\n"), std::string::npos) << out;

  // Only 8 of the MBI's 48 bytes would lie in RAM.
  b.kp->kip.user_ptr = addr(b.ram) + Board::Size - 8;
  EXPECT_TRUE(
    has_line(b.run(), "KCHK mbi addr=" + hex(addr(b.ram) + Board::Size - 8) + " error=unreadable"));
}

TEST(PayloadReport, PlaceholdersAndTextsAreReportedVerbatim)
{
  Board b;
  // The version string is never a feature, even when it looks like one.
  std::memcpy(b.kp->strings, "utest_opts=v\0arm:hyp\0utest_opts=abc.....\0utest_opts=\0", 53);
  // The backslash is escaped as well as the control byte, so an escape in the report cannot be
  // confused with text that looks like one.
  std::strcpy(b.ko.kmon_cmd, "a\\b\x01");
  std::strcpy(b.kp->kip.platform_info.name, "rpi");
  std::string const out = b.run();
  EXPECT_NE(out.find("KCHK utest=abc.....\r\nKCHK utest=\r\nKCHK cpu "), std::string::npos) << out;
  EXPECT_EQ(out.find("utest=v"), std::string::npos);
  EXPECT_NE(out.find(" kmon_cmd=a\\x5cb\\x01\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" name=rpi\r\n"), std::string::npos);
}

TEST(PayloadReport, FreeRamIsSampledAroundReservedDescriptors)
{
  Board b;
  uint32_t const base = addr(b.ram);
  // Reserved [0x4000, 0x7fff] inside the bank; the KIP page itself is
  // reserved too, so the first free stretch starts at 0x1000.
  b.desc(1, base | Mem_desc::Reserved, base | 0x3ff);
  // The low ten bits of an end address do not count as an exact end, so each is written with 0x3ff
  // set. Descriptors 1 and 3 together cover the KIP page and are given out of order.
  b.desc(2, (base | 0x4000) | Mem_desc::Dedicated, (base + 0x7c00) | 0x3ff);
  b.desc(3, (base + 0x400) | Mem_desc::Reserved, (base + 0xc00) | 0x3ff);
  // Each free stretch is sampled at its first, middle and last byte: 0x1000 + 0x2fff / 2 = 0x27ff,
  // and 0x8000 + 0x7fff / 2 = 0xbfff. "KCHK kopts" right behind shows that no further sample
  // follows.
  std::string expected;
  for (uint32_t ofs : { 0x1000u, 0x27ffu, 0x3fffu, 0x8000u, 0xbfffu, 0xffffu })
    expected += "KCHK sample addr=" + hex(base + ofs) + " val=ee\r\n";
  std::string const out = b.run();
  EXPECT_NE(out.find(expected + "KCHK kopts "), std::string::npos) << out;
}

TEST(PayloadReport, Crc32IsTheZipChecksum)
{
  Kchk::Crc32 const crc;
  auto const *p = reinterpret_cast<uint8_t const *>("123456789");
  EXPECT_EQ(crc.update(0, p, 9), 0xCBF43926u);
  // The result for the first four bytes is the start value for the other five, so a checksum can
  // be taken in pieces.
  EXPECT_EQ(crc.update(crc.update(0, p, 4), p + 4, 5), 0xCBF43926u);
  EXPECT_EQ(crc.update(0, p, 0), 0u);
}

}
