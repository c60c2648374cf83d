/*
 * Loads 32-bit little-endian ARM ELF files that lie in memory as byte arrays. One walker checks a
 * file and passes its program headers to a callback; each callback keeps its state in a record
 * derived from Elf_handle, and a non-zero result ends the walk. Reserving comes before loading:
 * add_elf_regions gathers extent and alignment in a first walk, picks a load offset and enters the
 * shifted segments into `regions` in a second. load_elf_module must then get that same offset,
 * since it looks up the reservations while copying, and it gives the packed file's memory back
 * last.
 */
#include <elf.h>
#include <stdio.h>
#include <string.h>

#include <ignistart/kernel_options.h>
#include <ignistart/kip.h>

#include "exec.h"
#include "addr.h"
#include "bulk.h"
#include "memcpy_aligned.h"
#include "memory.h"
#include "panic.h"
#include "platform.h"
#include "support.h"

namespace {

/* Program header kinds of our kernels: where the KIP and the options lie. */
enum : Elf32_Word
{
  Pt_q7_kip = IGNISTART_PT_KIP,
  Pt_q7_koptions = IGNISTART_PT_KOPTIONS
};

const char *const Unknown_name = ".[Unknown]";

const char *region_name(const Boot_modules::Module &m)
{
  return m.cmdline ? m.cmdline : Unknown_name;
}

/*
 * The file is a byte array inside the image: headers are copied out, so
 * neither their alignment nor the host's matters.
 */
class Elf_file
{
public:
  explicit Elf_file(const Boot_modules::Module &m) : _m(m) {}

  /// The reason the file cannot be walked, or null.
  const char *check()
  {
    // The size test comes first so that memcmp cannot read past a file shorter than the magic.
    if (size() < SELFMAG || memcmp(_m.start, ELFMAG, SELFMAG) != 0)
      return "no ELF executable";
    if (size() < sizeof(Elf32_Ehdr))
      return "ELF header outside file";
    memcpy(&_eh, _m.start, sizeof(_eh));
    if (_eh.e_ident[EI_CLASS] != ELFCLASS32 || _eh.e_ident[EI_DATA] != ELFDATA2LSB
        || _eh.e_machine != EM_ARM)
      return "wrong ELF architecture";
    // Larger entries are fine, as phdr() steps by e_phentsize; smaller ones would let its copy run
    // past the table.
    if (_eh.e_phnum && _eh.e_phentsize < sizeof(Elf32_Phdr))
      return "ELF program header too small";
    // Both factors are 16 bits wide and would multiply as int, which 0xffff * 0xffff overflows.
    if (!inside_file(_eh.e_phoff, uint64_t{ _eh.e_phnum } * _eh.e_phentsize))
      return "ELF program header outside file";
    for (unsigned i = 0; i < _eh.e_phnum; ++i)
      if (const char *err = check_segment(phdr(i)))
        return err;
    return nullptr;
  }

  const Elf32_Ehdr &ehdr() const { return _eh; }

  // Valid only after check() returned null, which fills _eh and bounds the table, and for i <
  // e_phnum.
  Elf32_Phdr phdr(unsigned i) const
  {
    Elf32_Phdr ph;
    memcpy(&ph, _m.start + _eh.e_phoff + i * _eh.e_phentsize, sizeof(ph));
    return ph;
  }

private:
  uint64_t size() const { return _m.end - _m.start; }

  bool inside_file(uint64_t ofs, uint64_t len) const
  {
    // Subtracting avoids a wrapping ofs + len, and the first test keeps the difference from going
    // below zero. With size 100, ofs 90 and len 20, 20 <= 10 fails.
    return ofs <= size() && len <= size() - ofs;
  }

  /* Only loadable segments are read and written; an empty one is ignored. */
  const char *check_segment(const Elf32_Phdr &ph) const
  {
    // Other header kinds pass unchecked, so a handler must not use their file offset or size to
    // read the file.
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
      return nullptr;
    if (!inside_file(ph.p_offset, ph.p_filesz))
      return "ELF segment outside file";
    // The copy writes p_filesz bytes, but only p_memsz bytes are reserved.
    if (ph.p_filesz > ph.p_memsz)
      return "ELF segment larger in file than in memory";
    // Tests the last byte, in 64 bits: 0xfffff000 with size 0x1000 ends at 0xffffffff and passes,
    // size 0x1001 does not.
    if (ph.p_paddr + uint64_t{ ph.p_memsz } - 1 > 0xffffffff)
      return "ELF segment wraps past 4 GiB";
    return nullptr;
  }

  // Only a reference, so the module must outlive this object.
  const Boot_modules::Module &_m;
  Elf32_Ehdr _eh;
};

// Joins the rights with the header kind: a readable, executable PT_LOAD gives 0x1 | 0x4 | 0x300 =
// 0x305. An unlisted kind keeps the rights alone and so fails every load test.
exec_sectype_t section_type(const Elf32_Phdr &ph)
{
  exec_sectype_t t = 0;
  if (ph.p_flags & PF_R)
    t |= Exec_sec_readable;
  if (ph.p_flags & PF_W)
    t |= Exec_sec_writable;
  if (ph.p_flags & PF_X)
    t |= Exec_sec_executable;

  switch (ph.p_type)
    {
    case PT_LOAD: return t | Exec_sec_loadable;
    case PT_DYNAMIC: return t | Exec_sec_dynamic;
    case Pt_q7_kip: return t | Exec_sec_kip;
    case Pt_q7_koptions: return t | Exec_sec_koptions;
    default: return t;
    }
}

bool is_load(uint32_t mem_size, exec_sectype_t section_type)
{
  return mem_size && (section_type & Exec_sec_load);
}

/// Index of the highest set bit: the alignment exponent of a block search.
unsigned align_order(uint32_t align)
{
  // `align` must not be zero, for which __builtin_clz is undefined; Section_info starts at 1 and
  // only grows. 0x200000 has 10 leading zeros and gives 21.
  return 31 - __builtin_clz(align);
}

}

int exec_load_elf(exec_handler_func_t *handler, Elf_handle *handle, const char **error_msg,
                  unsigned long *entry)
{
  Elf_file f(handle->mod);
  if (const char *err = f.check())
    {
      *error_msg = err;
      return -1;
    }

  // The entry is the file's own address; the caller adds the load offset.
  if (entry)
    *entry = f.ehdr().e_entry;

  *error_msg = "";
  for (unsigned i = 0; i < f.ehdr().e_phnum; ++i)
    {
      Elf32_Phdr ph = f.phdr(i);
      if (ph.p_type == PT_NULL)
        continue;
      if (int r = handler(handle, ph.p_offset, ph.p_filesz, ph.p_paddr, ph.p_vaddr, ph.p_memsz,
                          ph.p_align, section_type(ph)))
        return r;
    }
  return 0;
}

Region *find_region_overlap(const Region &n)
{
  for (Region *r = regions.begin(); r < regions.end(); ++r)
    {
      if (!r->overlaps(n))
        continue;
      // Packed modules are moved out of the way before the segments are copied.
      if (r->name() == Boot_modules::Mod_reg)
        continue;
      if (r->type() == Region::Boot && r->sub_type() == Region::Boot_temporary)
        continue;
      return r;
    }
  return nullptr;
}

// Widens the record to the lowest start, highest inclusive end and largest alignment seen so far.
int q7_exec_gather_info(Elf_handle *handle, uint32_t, uint32_t, uint32_t mem_addr, uint32_t,
                        uint32_t mem_size, uint32_t align, exec_sectype_t section_type)
{
  Section_info *si = static_cast<Section_info *>(handle);
  if (mem_size == 0)
    return 0;
  // Must precede the load test, which a PT_DYNAMIC header does not pass.
  if ((section_type & Exec_sec_kind_mask) == Exec_sec_dynamic)
    si->has_dynamic = true;
  if (!(section_type & Exec_sec_load))
    return 0;

  uint32_t last = mem_addr + mem_size - 1;
  if (mem_addr < si->start)
    si->start = mem_addr;
  if (last > si->end)
    si->end = last;
  if (align > si->align)
    si->align = align;

  // One segment outside RAM or on a taken range marks the whole file, because all segments move by
  // one common offset.
  Region probe(mem_addr, last);
  if (!ram.contains(probe) || find_region_overlap(probe))
    si->needs_relocation = true;
  return 0;
}

int q7_exec_add_region(Elf_handle *handle, uint32_t, uint32_t, uint32_t mem_addr, uint32_t,
                       uint32_t mem_size, uint32_t, exec_sectype_t section_type)
{
  if (!is_load(mem_size, section_type))
    return 0;

  Elf_info *ei = static_cast<Elf_info *>(handle);
  // The sum wraps at 32 bits, which is how an offset moves a file down: 0x40001000 + 0xd0000000
  // gives 0x10001000.
  Region n = Region::start_size(uint32_t(mem_addr + ei->offset), mem_size, region_name(ei->mod),
                                ei->type, ei->type == Region::Root ? Region::Rights_rwx : 0);
  // Headed by the segment's name, not the list's.
  if (Region *r = find_region_overlap(n))
    regions.overlap_panic(n, *r, n.name());
  regions.add(n, true);
  return 0;
}

int q7_exec_read_exec(Elf_handle *handle, uint32_t file_ofs, uint32_t file_size, uint32_t mem_addr,
                      uint32_t, uint32_t mem_size, uint32_t, exec_sectype_t section_type)
{
  if (!is_load(mem_size, section_type))
    return 0;

  Load_info *li = static_cast<Load_info *>(handle);
  // Wraps like the sum in q7_exec_add_region, so both arrive at the same address.
  unsigned long dst = mem_addr + li->offset;
  if (!ram.contains(Region(dst, dst + uint64_t{ mem_size } - 1)))
    {
      puts("To be loaded binary region is out of memory region.");
      printf(" Binary region: %lx - %lx\n", dst, dst + mem_size);
      dump_ram_map(false);
      panic("Binary outside memory");
    }

  void *d = reinterpret_cast<void *>(dst);
  const char *src = li->mod.start + file_ofs;
  // The OR has its low three bits clear only when both addresses are 8-byte aligned: 0x8000 |
  // 0x1004 leaves 4 and takes plain memcpy.
  if (((dst | addr(src)) & 7) == 0)
    memcpy_aligned(d, src, file_size);
  else
    memcpy(d, src, file_size);
  // Memory beyond the file's bytes must read as zero: file size 0x300 and memory size 0x500 clear
  // 0x200 bytes from dst + 0x300.
  if (mem_size > file_size)
    fill_bytes(static_cast<char *>(d) + file_size, 0, mem_size - file_size);

  // Finds the reservation made by q7_exec_add_region; a different offset in the two steps can end
  // in the panic below.
  Region *r = regions.find(Region(static_cast<uint64_t>(dst)));
  if (!r)
    {
      printf("could not find %lx\n", dst);
      regions.dump();
      panic("Oops: region for module not found\n");
    }
  const char *name = region_name(li->mod);
  r->name(name);
  Platform_base::platform->module_load_hook(dst, file_size, mem_size, name);
  return 0;
}

// Returning 1 stops at the first match, so exec_load_elf yields 1 for found, 0 for absent and -1
// for a bad file. The stored address has no load offset added.
int q7_exec_find_hdr(Elf_handle *handle, uint32_t, uint32_t, uint32_t mem_addr, uint32_t,
                     uint32_t mem_size, uint32_t, exec_sectype_t section_type)
{
  Hdr_info *hi = static_cast<Hdr_info *>(handle);
  if (static_cast<unsigned>(section_type & Exec_sec_kind_mask) != hi->hdr_type)
    return 0;
  hi->start = mem_addr;
  hi->size = mem_size;
  return 1;
}

int q7_exec_holds_addr(Elf_handle *handle, uint32_t, uint32_t, uint32_t mem_addr, uint32_t,
                       uint32_t mem_size, uint32_t, exec_sectype_t section_type)
{
  Addr_probe *p = static_cast<Addr_probe *>(handle);
  // One unsigned comparison covers both bounds. For a segment at 0x1000 of size 0x200, 0x11ff
  // gives 0x1ff and matches, while 0xfff wraps to 0xffffffff and does not.
  return is_load(mem_size, section_type) && p->addr - (mem_addr + p->offset) < mem_size;
}

namespace {

/// The load offset that moves the file's segments [si.start, si.end] to free RAM.
uint32_t relocation_offset(Section_info &si, unsigned long min_align)
{
  if (si.align < min_align)
    si.align = 0x200000;
  // Rounding the start down to the alignment asked of the new block keeps each segment's position
  // within an aligned unit: 0x40123000 becomes 0x40000000 for 0x200000.
  si.start -= si.start % si.align;
  uint32_t size = si.end + 1 - si.start;

  // A span of the full 4 GiB wraps to size 0 and skips the search. Address 0 means failure in
  // either case.
  unsigned long addr = size ? mem_manager->find_free_ram(size, 0, 0xffffffff, align_order(si.align))
                            : 0;
  if (!addr)
    panic("Not enough free memory to load binary");
  // May wrap on purpose: 0x10000000 - 0x40000000 is 0xd0000000, a move down.
  return addr - si.start;
}

}

void add_elf_regions(const Boot_modules::Module &m, Region::Type type, unsigned long *offset,
                     unsigned long min_align)
{
  printf("  Scanning %s\n", m.cmdline);

  const char *msg;
  Section_info si(m);
  if (exec_load_elf(q7_exec_gather_info, &si, &msg, nullptr))
    panic("\nCould not gather load section infos (%s)", msg);

  uint32_t load_offset = 0;
  // A file without PT_DYNAMIC keeps its addresses even on a conflict; an overlap then panics in
  // the second walk, a place outside RAM while copying.
  if (si.needs_relocation && si.has_dynamic && si.start < si.end)
    load_offset = relocation_offset(si, min_align);
  *offset = load_offset;

  Elf_info ei(m, type, load_offset);
  if (exec_load_elf(q7_exec_add_region, &ei, &msg, nullptr))
    panic("\n\nThis is an invalid binary, fix it (%s).", msg);
}

namespace {

void print_offset(uint32_t offset)
{
  if (!offset)
    return;
  // Offsets wrap, so a set top bit is shown as a move down: 0xd0000000 prints as -0x30000000.
  bool down = offset & 0x80000000;
  printf(" (offset %c0x%lx)", down ? '-' : '+',
         static_cast<unsigned long>(down ? 0 - offset : offset));
}

/* Give the memory of the packed file back, page-rounded where possible. */
void release_module(const Boot_modules::Module &mod)
{
  uint64_t begin = addr(mod.start);
  uint64_t end = addr(mod.end);
  // Region ends are inclusive. Rounding up also frees the tail of the last page; where that range
  // cannot be removed, the exact one is tried before giving up.
  if (regions.sub(Region(begin, page_round_up(end) - 1)))
    return;
  Region exact(begin, end - 1);
  if (regions.sub(exact))
    return;
  exact.vprint();
  regions.dump();
  panic("could not free region for load ELF module");
}

}

unsigned long load_elf_module(const Boot_modules::Module &mod, const char *n, unsigned long offset)
{
  printf("  Loading ");
  print_module_name(mod.cmdline, n);
  print_offset(offset);
  putchar('\n');

  const char *msg;
  unsigned long entry = 0;
  Load_info li(mod, offset);
  if (exec_load_elf(q7_exec_read_exec, &li, &msg, &entry))
    {
      printf("  => can't load module (%s)\n", msg);
      return 0;
    }
  // Only after the walk, which reads headers and segment bytes from this memory. A failed load
  // returns earlier and keeps the file reserved.
  release_module(mod);
  return entry + offset;
}
