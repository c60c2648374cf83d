/*
 * Tests the path of an ELF file through the loader: walking its program headers, finding special
 * segments, reserving regions, then copying and zero-filling the segments in simulated RAM. The
 * walker tests use small hand-made files and a recording handler; the loading tests share a
 * fixture with one RAM bank and the region lists. On that state add_elf_regions has to run before
 * load_elf_module, which looks up the reserved regions and takes the offset chosen by the first
 * step. Fatal stops are caught by run_loader and checked by their output.
 */
#include <elf.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot_lists.h"
#include "exec.h"
#include "fake_platform.h"
#include "host_runtime.h"
#include "memcpy_aligned.h"
#include "sim_ram.h"
#include "support.h"

using testing::HasSubstr;

namespace {

/* A hand-made ELF file: header, program headers at 52, then payload bytes. */
std::vector<char> make_elf(const std::vector<Elf32_Phdr> &phdrs, size_t size = 0x400)
{
  // The size is not checked against the headers copied in below: 52 bytes plus 32 for each program
  // header must fit, so the default 0x400 bytes hold at most 30 of them.
  std::vector<char> f(size);
  // The pattern repeats only after 256 bytes, so a copy taken from a slightly wrong file offset
  // does not compare equal.
  for (size_t i = 0; i < size; ++i)
    f[i] = static_cast<char>(i * 7 + 3);

  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_ARM;
  eh.e_entry = 0x100040;
  eh.e_phoff = sizeof(eh);
  eh.e_ehsize = sizeof(eh);
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = phdrs.size();
  std::memcpy(f.data(), &eh, sizeof(eh));
  std::memcpy(f.data() + sizeof(eh), phdrs.data(), phdrs.size() * sizeof(Elf32_Phdr));
  return f;
}

// Virtual and physical address are the same here; a test that needs them to differ has to write
// out the Elf32_Phdr itself.
Elf32_Phdr load(uint32_t ofs, uint32_t paddr, uint32_t filesz, uint32_t memsz,
                uint32_t flags = PF_R | PF_X, uint32_t align = 4)
{
  return { PT_LOAD, ofs, paddr, paddr, filesz, memsz, flags, align };
}

// The reference points into the vector's buffer, so it must not be kept across a resize.
Elf32_Ehdr &ehdr(std::vector<char> &f)
{
  return *reinterpret_cast<Elf32_Ehdr *>(f.data());
}
// Assumes the table right behind the ELF header, where make_elf puts it, and does not follow
// e_phoff. The index is not checked.
Elf32_Phdr &phdr(std::vector<char> &f, unsigned i)
{
  return reinterpret_cast<Elf32_Phdr *>(f.data() + sizeof(Elf32_Ehdr))[i];
}

// The module only borrows the bytes, with end one past the last. The vector must outlive it and
// must not be resized afterwards.
Boot_modules::Module module_of(const std::vector<char> &f, const char *name = "test")
{
  return { f.data(), f.data() + f.size(), name };
}

/* A handler that records every call. */
struct Call
{
  // Same order as the handler's arguments: paddr comes before vaddr, the reverse of Elf32_Phdr.
  uint32_t ofs, filesz, paddr, vaddr, memsz, align;
  exec_sectype_t type;
  bool operator==(const Call &) const = default;
};

// Deriving from Elf_handle lets the walker carry the call list to the handler through its plain
// handle pointer.
struct Recorder : Elf_handle
{
  explicit Recorder(const Boot_modules::Module &m) : Elf_handle{ m } {}
  std::vector<Call> calls;
};

// The cast is valid only when the walk was started with a Recorder. Returning 0 lets the walk go
// on to the next header.
int record(Elf_handle *h, uint32_t ofs, uint32_t filesz, uint32_t paddr, uint32_t vaddr,
           uint32_t memsz, uint32_t align, exec_sectype_t type)
{
  static_cast<Recorder *>(h)->calls.push_back({ ofs, filesz, paddr, vaddr, memsz, align, type });
  return 0;
}

std::string vprinted(const Region &r)
{
  return loader_output([&] { r.vprint(); });
}

}

TEST(ExecWalker, PassesEveryHeaderButNullWithItsSectionType)
{
  // The header of type 16 has different addresses, so swapped paddr and vaddr would show. The note
  // has 0x10 bytes in the file but none in memory and is still passed on.
  std::vector<Elf32_Phdr> ph = {
    { PT_NULL, 0, 0, 0, 0, 0, 0, 0 },
    load(0x100, 0x100000, 0x80, 0x100, PF_R | PF_W | PF_X, 0x1000),
    { PT_DYNAMIC, 0x180, 0x100080, 0x100080, 0x10, 0x10, PF_R | PF_W, 4 },
    { 16, 0x200, /* vaddr */ 0x201000, /* paddr */ 0x101000, 0x40, 0x40, PF_R, 1 },
    { 17, 0x240, 0x102000, 0x102000, 0xbc, 0xbc, 0, 1 },
    { PT_NOTE, 0x300, 0, 0, 0x10, 0, PF_X, 4 },
  };
  auto f = make_elf(ph);
  Recorder r(module_of(f));
  // Starts as a non-empty text, so the check below proves that a successful walk sets the message
  // to an empty string.
  const char *msg = "unset";
  unsigned long entry = 0;

  EXPECT_EQ(exec_load_elf(record, &r, &msg, &entry), 0);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(entry, 0x100040u);
  // In the last column the low bits are read 1, write 2 and execute 4, unlike ELF's own flags,
  // where execute is 1 and read is 4. A loadable segment adds 0x300, and types 2, 16 and 17 add
  // 0x10000, 0x100000 and 0x110000. The note adds nothing, which leaves 0x4.
  std::vector<Call> expected = {
    { 0x100, 0x80, 0x100000, 0x100000, 0x100, 0x1000, 0x307 },
    { 0x180, 0x10, 0x100080, 0x100080, 0x10, 4, 0x10003 },
    { 0x200, 0x40, 0x101000, 0x201000, 0x40, 1, 0x100001 },
    { 0x240, 0xbc, 0x102000, 0x102000, 0xbc, 1, 0x110000 },
    { 0x300, 0x10, 0, 0, 0, 4, 0x4 },
  };
  EXPECT_EQ(r.calls, expected);
}

TEST(ExecWalker, RejectsMalformedFilesBeforeAnyHandlerCall)
{
  struct Case
  {
    const char *what;
    std::function<void(std::vector<char> &)> spoil;
    const char *msg;
  };
  // The file has 0x400 bytes and two headers of 32 bytes. A table at 0x3f0 would end at 0x430, and
  // one at 0xffffffe0 wraps round to end at 0x20. Segment 1 starts at 0x100, so a file size of
  // 0x301 ends one byte too far, at 0x401.
  const Case cases[] = {
    { "bad magic", [](auto &f) { f[0] = 0x7e; }, "no ELF executable" },
    { "shorter than the magic", [](auto &f) { f.resize(3); }, "no ELF executable" },
    { "cut inside the header", [](auto &f) { f.resize(40); }, "ELF header outside file" },
    { "64-bit class", [](auto &f) { f[EI_CLASS] = ELFCLASS64; }, "wrong ELF architecture" },
    { "big-endian", [](auto &f) { f[EI_DATA] = ELFDATA2MSB; }, "wrong ELF architecture" },
    { "not ARM", [](auto &f) { ehdr(f).e_machine = EM_386; }, "wrong ELF architecture" },
    { "header table behind the file", [](auto &f) { ehdr(f).e_phoff = 0x3f0; },
      "ELF program header outside file" },
    { "header table offset wraps", [](auto &f) { ehdr(f).e_phoff = 0xffffffe0; },
      "ELF program header outside file" },
    { "too many headers", [](auto &f) { ehdr(f).e_phnum = 0xffff; },
      "ELF program header outside file" },
    { "header entries too small", [](auto &f) { ehdr(f).e_phentsize = 16; },
      "ELF program header too small" },
    { "segment starts behind the file", [](auto &f) { phdr(f, 1).p_offset = 0x401; },
      "ELF segment outside file" },
    { "segment ends behind the file", [](auto &f) { phdr(f, 1).p_filesz = 0x301; },
      "ELF segment outside file" },
    { "segment range wraps in the file",
      [](auto &f) {
        // In 32 bits 0xffffff00 + 0x200 gives 0x100, which looks like an end inside the file. The
        // memory size is raised as well, so that the file size does not exceed it.
        phdr(f, 1).p_offset = 0xffffff00;
        phdr(f, 1).p_filesz = 0x200;
        phdr(f, 1).p_memsz = 0x200;
      },
      "ELF segment outside file" },
    { "more in the file than in memory", [](auto &f) { phdr(f, 1).p_memsz = 0x7f; },
      "ELF segment larger in file than in memory" },
    { "segment wraps past 4 GiB",
      [](auto &f) {
        // 0xfffff000 + 0x1001 ends one byte past 4 GiB.
        phdr(f, 1).p_paddr = 0xfffff000;
        phdr(f, 1).p_memsz = 0x1001;
      },
      "ELF segment wraps past 4 GiB" },
  };

  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      // The first segment is sound and damage to a segment goes into the second. The empty call
      // list below therefore shows that the whole table is checked before the handler sees any
      // header.
      auto f = make_elf({ load(0x80, 0x100000, 0x20, 0x20), load(0x100, 0x200000, 0x80, 0x100) });
      c.spoil(f);
      // The module is taken after the damage, because some cases shorten the file and its end
      // pointer has to follow.
      Recorder r(module_of(f));
      const char *msg = nullptr;
      // An arbitrary value that must survive: a refused file leaves the entry untouched.
      unsigned long entry = 0x55;
      EXPECT_EQ(exec_load_elf(record, &r, &msg, &entry), -1);
      EXPECT_STREQ(msg, c.msg);
      EXPECT_EQ(entry, 0x55u);
      EXPECT_TRUE(r.calls.empty());
    }
}

TEST(ExecWalker, SegmentsWithoutMemoryAreNotChecked)
{
  // Nothing of an empty segment is ever read, so its file range may be anything.
  auto f = make_elf({ load(0x80, 0x100000, 0x20, 0x20), load(0xfffffff0, 0xffffff00, 0x1000, 0) });
  // The second segment's file range wraps and its file size exceeds its memory size of 0, yet both
  // headers reach the handler. A null entry pointer is accepted too.
  Recorder r(module_of(f));
  const char *msg;
  EXPECT_EQ(exec_load_elf(record, &r, &msg, nullptr), 0);
  EXPECT_EQ(r.calls.size(), 2u);
}

TEST(ExecFindHdr, FindsKipAndOptionsHeaders)
{
  struct Case
  {
    const char *file;
    unsigned kind;
    // 1 means the header was found and is handed through by exec_load_elf; it is no error, so the
    // message stays empty. 0 means the walk finished without a match, and start and size are 0.
    int result;
    uint32_t start, size;
  };
  const Case cases[] = {
    { "kernel.elf", Exec_sec_kip, 1, 0x101000, 0x100 },
    { "kernel.elf", Exec_sec_koptions, 1, 0x102000, 0xbc },
    { "pie.elf", Exec_sec_kip, 0, 0, 0 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(std::string(c.file) + " kind " + std::to_string(c.kind));
      auto f = elf_fixture(c.file);
      Hdr_info hi(module_of(f), c.kind);
      const char *msg;
      EXPECT_EQ(exec_load_elf(q7_exec_find_hdr, &hi, &msg, nullptr), c.result);
      EXPECT_STREQ(msg, "");
      EXPECT_EQ(hi.start, c.start);
      EXPECT_EQ(hi.size, c.size);
    }
}

TEST(MemcpyAligned, CopiesExactlySizeBytes)
{
  // The sizes sit on and next to multiples of 8 and 64, plus none at all and 4109, which is 4096 +
  // 13. Each must stay below 4200, because the byte behind the copy is read as a guard.
  for (size_t size : { 0u, 1u, 7u, 8u, 9u, 63u, 64u, 65u, 128u, 200u, 4109u })
    {
      SCOPED_TRACE(size);
      alignas(8) static unsigned char src[4200], dst[4200];
      for (size_t i = 0; i < sizeof(src); ++i)
        src[i] = static_cast<unsigned char>(i * 13 + 1);
      // The buffers are static and keep the previous size's bytes, so the guard value has to be
      // restored for each size.
      std::memset(dst, 0xee, sizeof(dst));
      memcpy_aligned(dst, src, size);
      EXPECT_EQ(std::memcmp(dst, src, size), 0);
      EXPECT_EQ(dst[size], 0xee);
    }
}

TEST_F(Boot_lists, RegionOverlapIgnoresPackedModulesAndTemporaryBootRegions)
{
  reserve(0x10000, 0x1ffff, Boot_modules::Mod_reg);
  reserve(0x20000, 0x2ffff, ".tmp", Region::Boot, Region::Boot_temporary);
  reserve(0x30000, 0x3ffff, ".ignistart");
  reserve(0x40000, 0x4ffff, ".arch", Region::Arch, Region::Boot_temporary);

  EXPECT_EQ(find_region_overlap(Region(0x10000, 0x2ffff)), nullptr);
  // Region ends are inclusive. This range shares just the byte 0x30000 with .ignistart, and its
  // first byte lies in the temporary region, which does not count.
  EXPECT_EQ(find_region_overlap(Region(0x2ffff, 0x30000)), &regions.begin()[2]);
  // The temporary sub-type exempts a region only together with type Boot, so the Arch region with
  // the same sub-type still overlaps.
  EXPECT_EQ(find_region_overlap(Region(0x4ffff, 0x50000)), &regions.begin()[3]);
  EXPECT_EQ(find_region_overlap(Region(0x50000, 0x60000)), nullptr);
}

namespace {

/*
 * A board with RAM [0x100000, 0x1ffffff]; modules are packed from 0x1100000
 * and reserved there as module regions, as the module source leaves them.
 */
struct Elf_load : Boot_lists
{
  static constexpr uintptr_t Ram_base = 0x100000, Ram_size = 0x1f00000;
  static constexpr uintptr_t Mod_addr = 0x1100000;

  Sim_ram mem{ Ram_base, Ram_size };
  Fake_platform plat;
  // Declared after plat, so it is destroyed first and never refers to a platform that is already
  // gone.
  Use_platform use{ &plat };

  // Some tests call this again to start over with fresh lists and memory, so everything a case
  // depends on has to be set here. The 0xee fill makes missing zeroing and writes behind a segment
  // visible.
  void SetUp() override
  {
    Boot_lists::SetUp();
    ASSERT_TRUE(mem.ok());
    bank(Ram_base, Ram_base + Ram_size - 1);
    mem.fill(Ram_base, 0x800000, 0xee);
  }

  // The bytes are copied into simulated RAM and the returned module points there, so a temporary
  // vector may be passed. The region is rounded up to whole 4 KiB pages: 0x400 bytes reserve
  // 0x1100000 to 0x1100fff. The address is fixed, so a second call overwrites the first file.
  Boot_modules::Module pack(const std::vector<char> &f, const char *name)
  {
    std::memcpy(mem.at(Mod_addr), f.data(), f.size());
    reserve(Mod_addr, ((Mod_addr + f.size() + 0xfff) & ~0xfffu) - 1, Boot_modules::Mod_reg);
    return { mem.at<const char>(Mod_addr), mem.at<const char>(Mod_addr + f.size()), name };
  }

  static unsigned long reserve_segments(const Boot_modules::Module &m, Region::Type t,
                                        unsigned long min_align, std::string *out = nullptr)
  {
    // The odd start value shows that add_elf_regions writes the offset even when the file stays in
    // place and the result is 0.
    unsigned long offset = 0x5555;
    std::string o = loader_output([&] { add_elf_regions(m, t, &offset, min_align); });
    if (out)
      *out = o;
    return offset;
  }

  // Reads the numeric address directly, which relies on the simulated RAM being mapped at the
  // board's own addresses.
  static bool all_bytes(uintptr_t addr, size_t len, unsigned char v)
  {
    for (size_t i = 0; i < len; ++i)
      if (reinterpret_cast<unsigned char *>(addr)[i] != v)
        return false;
    return true;
  }
};

}

TEST_F(Elf_load, KernelSegmentsAreCopiedAndZeroFilledAtTheirAddresses)
{
  auto f = elf_fixture("kernel.elf");
  auto m = pack(f, "rom/kernel");

  std::string scan;
  EXPECT_EQ(reserve_segments(m, Region::Kernel, 0x200000, &scan), 0u);
  EXPECT_EQ(scan, "  Scanning rom/kernel\n");
  Region *text = regions.find(Region(uint64_t{ 0x100000 }));
  ASSERT_NE(text, nullptr);
  // 0x100000 plus 0x20bc bytes, less one because the end is inclusive.
  EXPECT_EQ(text->end(), 0x1020bbu);
  EXPECT_EQ(text->type(), Region::Kernel);
  EXPECT_EQ(text->sub_type(), 0);

  unsigned long entry = 0;
  EXPECT_EQ(loader_output([&] { entry = load_elf_module(m, "[KERNEL]", 0); }),
            "  Loading rom/kernel\n");
  EXPECT_EQ(entry, 0x100000u);

  // Text, KIP and options pages as in the file; data: 0x100 bytes copied, 0xf00 zeroed.
  EXPECT_EQ(std::memcmp(mem.at(0x100000), f.data() + 0x1000, 0x20bc), 0);
  EXPECT_EQ(std::memcmp(mem.at(0x103000), f.data() + 0x4000, 0x100), 0);
  EXPECT_TRUE(all_bytes(0x103100, 0xf00, 0));
  // Zeroing stops at the segment's end: 0x103000 + 0x1000 is the first byte that keeps the fill.
  EXPECT_TRUE(all_bytes(0x104000, 0x10, 0xee));

  // The packed file is released; the segments' regions carry the module's name.
  EXPECT_EQ(regions.find(Region(uint64_t{ Mod_addr })), nullptr);
  EXPECT_STREQ(regions.find(Region(uint64_t{ 0x103800 }))->name(), "rom/kernel");
  // The platform is called once for each segment, in file order, with the size in the file and the
  // size in memory kept apart.
  ASSERT_EQ(plat.hooks.size(), 2u);
  EXPECT_EQ(plat.hooks[0].addr, 0x100000u);
  EXPECT_EQ(plat.hooks[1].addr, 0x103000u);
  EXPECT_EQ(plat.hooks[1].file_size, 0x100u);
  EXPECT_EQ(plat.hooks[1].mem_size, 0x1000u);
  EXPECT_EQ(plat.hooks[1].name, "rom/kernel");
}

TEST_F(Elf_load, AlignedAndUnalignedSegmentsGiveTheSameBytes)
{
  // 0x1100080 -> 0x200000 goes through the 64-bit copy, 0x1100061 -> 0x210003 not.
  auto f = make_elf({ load(0x80, 0x200000, 0x1f3, 0x200), load(0x61, 0x210003, 0x135, 0x180) });
  // Without a module name the progress line falls back to the label given to load_elf_module, and
  // the region is named .[Unknown].
  auto m = pack(f, nullptr);
  EXPECT_EQ(reserve_segments(m, Region::Ombra0, 0), 0u);
  EXPECT_EQ(loader_output([&] { load_elf_module(m, "[OMBRA0]", 0); }), "  Loading [OMBRA0]\n");

  EXPECT_EQ(std::memcmp(mem.at(0x200000), f.data() + 0x80, 0x1f3), 0);
  EXPECT_TRUE(all_bytes(0x2001f3, 0xd, 0));
  EXPECT_EQ(std::memcmp(mem.at(0x210003), f.data() + 0x61, 0x135), 0);
  EXPECT_TRUE(all_bytes(0x210003 + 0x135, 0x4b, 0));
  EXPECT_STREQ(regions.find(Region(uint64_t{ 0x200000 }))->name(), ".[Unknown]");
}

TEST_F(Elf_load, RoottaskSegmentsCarryTheRightsSubType)
{
  auto f = make_elf({ load(0x80, 0x240000, 0x10, 0x10) });
  reserve_segments(pack(f, "roottask"), Region::Root, 0);
  Region *r = regions.find(Region(uint64_t{ 0x240000 }));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type(), Region::Root);
  // The header asks only for read and execute, so the 7 does not come from the segment's flags.
  EXPECT_EQ(r->sub_type(), 7);
}

TEST_F(Elf_load, PositionIndependentFileMovesWhenItsAddressesAreTaken)
{
  struct Case
  {
    const char *what;
    // With 2 MiB the file lands on 0x200000, the first such multiple in RAM, or on 0x600000 when
    // memory is taken up to 0x4fffff. With 0 the file's own 64 KiB counts, which allows 0x100000
    // and 0x500000.
    unsigned long min_align;
    uint64_t taken_first, taken_last;
    // Moves downwards are stored modulo 2^32: 0xffe00000 stands for -0x200000.
    uint32_t offset;
    const char *suffix;
  };
  // pie.elf spans [0x400000, 0x41104b] with 64 KiB alignment.
  const Case cases[] = {
    { "kernel, moved down", 0x200000, 0x400000, 0x4fffff, 0xffe00000, " (offset -0x200000)" },
    { "kernel, moved up", 0x200000, 0x100000, 0x4fffff, 0x00200000, " (offset +0x200000)" },
    { "task, moved down", 0, 0x400000, 0x4fffff, 0xffd00000, " (offset -0x300000)" },
    { "task, moved up", 0, 0x100000, 0x4fffff, 0x00100000, " (offset +0x100000)" },
  };
  auto f = elf_fixture("pie.elf");
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      // The framework runs SetUp once for the whole test, so each case calls it again to drop the
      // previous case's regions.
      SetUp();
      reserve(c.taken_first, c.taken_last);
      auto m = pack(f, "pie");

      unsigned long offset = reserve_segments(m, Region::Ombra0, c.min_align);
      EXPECT_EQ(offset, c.offset);
      unsigned long entry = 0;
      EXPECT_EQ(loader_output([&] { entry = load_elf_module(m, "[OMBRA0]", offset); }),
                std::string("  Loading pie") + c.suffix + "\n");
      // The 32-bit sum wraps on purpose: 0x400000 + 0xffe00000 is 0x200000.
      uint32_t at = 0x400000 + c.offset;
      EXPECT_EQ(entry, at);
      EXPECT_EQ(std::memcmp(mem.at(at), f.data() + 0x10000, 0x2bc), 0);
      // The zeroed part ends at offset 0x1104c, one past the file's last address 0x41104b before
      // the move.
      EXPECT_TRUE(all_bytes(at + 0x10000 + 0x14c, 0xf00, 0));
      Region *r = regions.find(Region(uint64_t{ at }));
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->type(), Region::Ombra0);
    }
}

TEST_F(Elf_load, FixedFileOverATakenRangeStopsWithRegionOverlap)
{
  reserve(0x100000, 0x100fff, ".ignistart");
  auto m = pack(elf_fixture("kernel.elf"), "kernel");
  unsigned long offset;
  Loader_run r = run_loader([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); });

  Region wanted(0x100000, 0x1020bb, "kernel", Region::Kernel);
  // The variable parts come from the loader's own printing, called after the stop, so they show
  // the list as the failed reservation left it.
  std::string expected = "  Scanning kernel\n  New region for list kernel:\t" + vprinted(wanted)
                         + "  overlaps with:         \t" + vprinted(regions.begin()[0])
                         + loader_output([] { regions.dump(); }) + "region overlap\n";
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, expected);
}

TEST_F(Elf_load, SegmentsOverPackedModulesAreAccepted)
{
  reserve(0x100000, 0x101fff, Boot_modules::Mod_reg);
  reserve(0x103000, 0x103fff, ".tmp", Region::Boot, Region::Boot_temporary);
  auto m = pack(elf_fixture("kernel.elf"), "kernel");
  EXPECT_EQ(reserve_segments(m, Region::Kernel, 0x200000), 0u);
  // The text's last byte lies behind the module region, which ends at 0x101fff, so only the new
  // kernel region can contain it.
  Region *r = regions.find(Region(uint64_t{ 0x1020bb }));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type(), Region::Kernel);
}

TEST_F(Elf_load, SegmentAcrossTwoRamBanksIsOutsideMemory)
{
  // Replaces the single bank from SetUp. The two new banks touch at 0x101000 but stay separate
  // entries, and the text segment runs across that border. Reserving it still works; only loading
  // checks the banks.
  ram.init(ram_store, 32, "RAM", Region_list::No_limit, 0xBD000000);
  bank(0x100000, 0x100fff);
  bank(0x101000, 0x1ffffff);
  auto m = pack(elf_fixture("kernel.elf"), "kernel");
  reserve_segments(m, Region::Kernel, 0x200000);

  Loader_run r = run_loader([&] { load_elf_module(m, "[KERNEL]", 0); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, "  Loading kernel\n"
                   "To be loaded binary region is out of memory region.\n"
                   " Binary region: 100000 - 1020bc\n"
                   "  RAM: 0000000000100000 - 0000000000100fff: 4kB\n"
                   "  RAM: 0000000000101000 - 0000000001ffffff: 31740kB\n"
                   "Binary outside memory\n");
}

TEST_F(Elf_load, MissingRegionsAtLoadTimeAreFatal)
{
  // Only the packed file is reserved, since add_elf_regions is left out, so the lookup of the
  // first segment at 0x100000 fails.
  auto m = pack(elf_fixture("kernel.elf"), "kernel");
  std::string list = loader_output([] { regions.dump(); });
  Loader_run r = run_loader([&] { load_elf_module(m, "[KERNEL]", 0); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, "  Loading kernel\ncould not find 100000\n" + list
                     + "Oops: region for module not found\n\n");

  // Segments reserved, but the packed file is not in the list.
  SetUp();
  reserve_segments(m, Region::Kernel, 0x200000);
  list = loader_output([] { regions.dump(); });
  r = run_loader([&] { load_elf_module(m, "[KERNEL]", 0); });
  EXPECT_TRUE(r.ended);
  // The release asks for the file's exact last byte, not for the page-rounded end that pack
  // reserves.
  uint64_t mod_end = reinterpret_cast<uintptr_t>(m.end) - 1;
  EXPECT_EQ(r.out, "  Loading kernel\n" + vprinted(Region(uint64_t{ Mod_addr }, mod_end)) + list
                     + "could not free region for load ELF module\n");
}

TEST_F(Elf_load, MalformedFileEndsInTheWalkersReason)
{
  // 0x80 + 0x400 ends at 0x480, behind the 0x400 bytes of the file. Scanning such a file stops the
  // loader, while loading it only prints the reason and returns entry 0.
  auto f = make_elf({ load(0x80, 0x200000, 0x400, 0x400) });
  auto m = pack(f, "bad");
  unsigned long offset;
  Loader_run r = run_loader([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out,
            "  Scanning bad\n\nCould not gather load section infos (ELF segment outside file)\n");

  unsigned long entry = 1;
  EXPECT_EQ(loader_output([&] { entry = load_elf_module(m, "[KERNEL]", 0); }),
            "  Loading bad\n  => can't load module (ELF segment outside file)\n");
  EXPECT_EQ(entry, 0u);
  EXPECT_NE(regions.find(Region(uint64_t{ Mod_addr })), nullptr) << "nothing is released";
}

TEST_F(Elf_load, NoFreeBlockForARelocatedFile)
{
  ram.init(ram_store, 32, "RAM", Region_list::No_limit, 0xBD000000);
  // Above the reserved part 0x410000 to 0x43ffff stays free. That is room enough for the file, but
  // it holds no 2 MiB boundary, so no place fits.
  bank(0x100000, 0x43ffff);
  reserve(0x100000, 0x40ffff);
  auto m = pack(elf_fixture("pie.elf"), "pie");
  unsigned long offset;
  Loader_run r = run_loader([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, "  Scanning pie\nNot enough free memory to load binary\n");
}
