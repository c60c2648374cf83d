/*
 * Turns the state at entry and the loader's records into report lines, written by report() through
 * one helper per topic. Kip_view finds the descriptors and strings inside the KIP page; from those
 * descriptors report_mbi() builds a Ram_map, which the module and segment helpers ask before they
 * read through an address taken from a module entry. Records are copied to locals with copy_in()
 * first, as they may be unaligned. Early exits close their line too, so the report goes on after a
 * bad record.
 */
#include "check.h"

#include <elf.h>
#include <stddef.h>

#include "crc32.h"
#include "mbi.h"

namespace Kchk {

namespace {

using Q7::Kip::Mem_desc;

enum : uint32_t
{
  Kip_page_size = 0x1000,
  Max_descriptors = Kip_page_size / sizeof(Mem_desc),
  Max_modules = 256,
  Max_cmdline = 256,
  // The role sits in the low three bits of a module's flags: 0x13 & 7 = 3, the roottask.
  Role_mask = 7,
  Role_ombra0 = 2,
  Role_roottask = 3,
};

const volatile uint8_t *phys(uint32_t addr)
{
  return reinterpret_cast<const volatile uint8_t *>(static_cast<uintptr_t>(addr));
}

char const *phys_text(uint32_t addr)
{
  return reinterpret_cast<char const *>(static_cast<uintptr_t>(addr));
}

/* Byte-wise copy out of memory that may be unaligned (packed modules). */
void copy_in(void *dst, uint32_t src, size_t n)
{
  uint8_t *d = static_cast<uint8_t *>(dst);
  // The volatile source keeps these as single-byte loads; merged into word loads they could fault
  // on an unaligned address.
  for (size_t i = 0; i < n; ++i)
    d[i] = phys(src)[i];
}

/* The RAM the loader described in the KIP: only this is ever read. */
class Ram_map
{
public:
  Ram_map(Mem_desc const *desc, unsigned slots) : _desc(desc), _slots(slots) {}

  bool readable(uint32_t addr, uint64_t size) const
  {
    // Computed in 64 bits: 0xFFFFFFF0 with size 0x20 gives 0x10000000F instead of wrapping to 0xF.
    // A size of zero is tested as one byte. The range must fit a single descriptor, so one that
    // spans two adjacent descriptors is refused.
    uint64_t last = uint64_t(addr) + (size ? size - 1 : 0);
    for (unsigned i = 0; i < _slots; ++i)
      if (_desc[i].type() == Mem_desc::Conventional && _desc[i].start() <= addr
          && last <= _desc[i].end())
        return true;
    return false;
  }

  /* A NUL-terminated text of at most max bytes lies wholly in RAM. */
  bool readable_text(uint32_t addr, unsigned max) const
  {
    for (unsigned i = 0; i < max; ++i)
      {
        // Tested before each read, so a text whose NUL is the last byte of RAM still passes.
        if (!readable(addr + i, 1))
          return false;
        if (phys(addr)[i] == 0)
          return true;
      }
    // A text without a NUL in max bytes passes too: Out::text() gets the same limit and stops
    // there.
    return true;
  }

private:
  Mem_desc const *_desc;
  unsigned _slots;
};

struct Kip_view
{
  q7_kernel_info_t const *kip;

  uint32_t addr() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kip)); }
  Mem_desc const *descriptors() const
  {
    // The upper half of mem_info is the byte offset from the KIP, the lower half the slot count:
    // 0x04000040 means 64 slots at 0x400.
    return reinterpret_cast<Mem_desc const *>(reinterpret_cast<char const *>(kip)
                                              + (kip->mem_info >> 16));
  }
  /* Slots that lie inside the KIP's page. */
  unsigned slots() const
  {
    uint32_t ofs = kip->mem_info >> 16;
    // Must come before the subtraction below, which would wrap for an offset behind the page and
    // yield a huge room.
    if (ofs >= Kip_page_size)
      return 0;
    uint32_t n = kip->mem_info & 0xffff;
    uint32_t room = (Kip_page_size - ofs) / sizeof(Mem_desc);
    return n < room ? n : room;
  }
  char const *strings() const
  {
    // The offset counts units of 16 bytes: 0x16 leads to 0x160.
    return reinterpret_cast<char const *>(kip) + 16u * kip->offset_version_strings;
  }
  char const *strings_end() const { return reinterpret_cast<char const *>(kip) + Kip_page_size; }
};

void report_mode(Out &out, Entry_state const &st)
{
  // The low five bits of the CPSR are the processor mode: 0x600001d3 prints as mode=13,
  // supervisor.
  out.line("mode", st.cpsr & 0x1f)
    .kv("cpsr", st.cpsr)
    .kv("sp_ok", st.sp_ok)
    .kv("sp", st.sp)
    .kv("lr", st.lr)
    .kv("entry", st.entry)
    .kv("bss_ok", st.bss_ok)
    .end();
}

void report_kip(Out &out, Kip_view const &k)
{
  q7_kernel_info_t const *kip = k.kip;
  out.line("kip")
    .kv("addr", k.addr())
    .kv("magic", kip->magic)
    .kv("version", kip->version)
    .kv("ombra0_esp", kip->ombra0_esp)
    .kv("ombra0_eip", kip->ombra0_eip)
    .kv("root_esp", kip->root_esp)
    .kv("root_eip", kip->root_eip)
    .kv("user_ptr", kip->user_ptr)
    .kv("mem_info", kip->mem_info)
    .text("name", kip->platform_info.name, sizeof(kip->platform_info.name))
    .end();
}

bool starts_with(char const *s, char const *end, char const *prefix)
{
  for (; *prefix; ++s, ++prefix)
    if (s >= end || *s != *prefix)
      return false;
  return true;
}

/* Every feature string that is a test-options placeholder, in order. */
void report_utest(Out &out, Kip_view const &k)
{
  char const *end = k.strings_end();
  char const *s = k.strings();
  bool first = true; // the kernel's version text
  // An empty string ends the list, except in first place, where an empty version text must not
  // hide the features behind it.
  while (s < end && (first || *s))
    {
      unsigned len = 0;
      while (s + len < end && s[len])
        ++len;
      // sizeof counts the prefix's NUL, hence the - 1: the prefix has 11 characters, so a string
      // of 27 prints its last 16.
      if (!first && starts_with(s, end, Utest_prefix))
        out.line("utest=")
          .raw(s + sizeof(Utest_prefix) - 1, len - (sizeof(Utest_prefix) - 1))
          .end();
      first = false;
      // Steps over the NUL; if the page ended without one, s lands behind end and the loop stops.
      s += len + 1;
    }
}

void report_cpu(Out &out, char const *item, uint32_t const (&w)[Cpu_ids::Count])
{
  static_assert(sizeof(q7_kip_platform_info_arch::cpuinfo) == sizeof(w));
  // One text, not a table of pointers: the position-independent kernel
  // must not carry absolute addresses in its data.
  char const *key = "midr\0ctr\0tcmtr\0tlbtr\0mpidr\0revidr\0pfr0\0pfr1\0dfr0\0afr0\0"
                    "mmfr0\0mmfr1\0mmfr2\0mmfr3\0isar0\0isar1\0isar2\0isar3\0isar4\0isar5";
  out.line(item);
  for (unsigned i = 0; i < Cpu_ids::Count; ++i)
    {
      out.kv(key, w[i]);
      // Moves key past the NUL to the next name. The names must stay as many as Count and in the
      // order of w, since nothing else ties a name to its value.
      while (*key++)
        ;
    }
  out.end();
}

void report_descriptors(Out &out, Kip_view const &k)
{
  Mem_desc const *d = k.descriptors();
  // Empty slots print nothing, yet i stays the slot's index in the KIP.
  for (unsigned i = 0; i < k.slots(); ++i)
    if (d[i]._l || d[i]._h)
      out.line("desc").kv("i", i).kv("l", d[i]._l).kv("h", d[i]._h).end();
}

/* The first reserved descriptor (any type but Conventional) that overlaps
   [from, to], by lowest start; null when none does. */
Mem_desc const *first_reserved(Kip_view const &k, uint64_t from, uint64_t to)
{
  Mem_desc const *d = k.descriptors(), *best = nullptr;
  for (unsigned i = 0; i < k.slots(); ++i)
    {
      if (!(d[i]._l || d[i]._h) || d[i].type() == Mem_desc::Conventional)
        continue;
      // Both ends are inclusive, so one shared byte is an overlap. The result may start before
      // from.
      if (d[i].end() < from || d[i].start() > to)
        continue;
      if (!best || d[i].start() < best->start())
        best = &d[i];
    }
  return best;
}

void report_sample(Out &out, uint32_t addr)
{
  out.line("sample").kv("addr", addr).kv("val", *phys(addr)).end();
}

/* The first, the middle and the last byte of every stretch of RAM that no
   reserved descriptor covers: after a memory preset they hold the fill
   value (unless the loader's own image lies there). */
void report_free_samples(Out &out, Kip_view const &k)
{
  Mem_desc const *d = k.descriptors();
  for (unsigned i = 0; i < k.slots(); ++i)
    {
      if (d[i].type() != Mem_desc::Conventional || !(d[i]._l || d[i]._h))
        continue;
      uint64_t cur = d[i].start(), end = d[i].end();
      // With RAM 0 to 0xFFFF and 0x4000 to 0x7FFF reserved, the first round samples 0, 0x1FFF and
      // 0x3FFF, and the second 0x8000, 0xBFFF and 0xFFFF.
      while (cur <= end)
        {
          Mem_desc const *r = first_reserved(k, cur, end);
          uint64_t gap_end = r && r->start() > cur ? r->start() - 1 : end;
          if (!r || r->start() > cur)
            {
              report_sample(out, uint32_t(cur));
              report_sample(out, uint32_t(cur + (gap_end - cur) / 2));
              report_sample(out, uint32_t(gap_end));
            }
          if (!r)
            break;
          // Each round moves cur forward, as r ends at or behind it. In 64 bits an end of
          // 0xFFFFFFFF gives 0x100000000 and stops the loop, where 32 bits would restart at 0.
          cur = uint64_t(r->end()) + 1;
        }
    }
}

uint32_t crc_of(Crc32 const &crc, uint32_t addr, uint32_t size)
{
  // Checks no range itself: callers ask Ram_map first. A size of zero gives 0.
  return crc.update(0, phys(addr), size);
}

void report_modules(Out &out, Ram_map const &ram, Crc32 const &crc, q7util_q7mod_info const &mbi,
                    unsigned count)
{
  for (unsigned i = 0; i < count; ++i)
    {
      q7util_q7mod_mod m;
      copy_in(&m, uint32_t(mbi.mods_addr) + i * sizeof(m), sizeof(m));
      uint32_t start = uint32_t(m.mod_start), end = uint32_t(m.mod_end);
      out.line("mod").kv("i", i).kv("flags", uint32_t(m.flags)).kv("start", start).kv("end", end);
      // Only the low halves are used as addresses; the OR shows whether any of the four fields had
      // upper bits set.
      uint32_t high = uint32_t((m.flags | m.mod_start | m.mod_end | m.cmdline) >> 32);
      if (high)
        out.kv("high", high);
      // mod_end is exclusive. The order test comes first because end - start would wrap for a
      // reversed pair.
      if (end < start || !ram.readable(start, end - start))
        out.text("error", "range", 8);
      else
        out.kv("crc", crc_of(crc, start, end - start));
      uint32_t cmd = uint32_t(m.cmdline);
      out.kv("cmdaddr", cmd);
      if (cmd && ram.readable_text(cmd, Max_cmdline))
        out.text("cmdline", phys_text(cmd), Max_cmdline);
      else if (cmd)
        out.text("error", "cmdline", 8);
      out.end();
    }
}

struct Task
{
  char const *name;
  uint32_t role;
  uint32_t eip; ///< the entry address the loader put in the KIP
};

/* The first module entry with the task's role, or -1. */
int find_role(q7util_q7mod_info const &mbi, unsigned count, uint32_t role)
{
  for (unsigned i = 0; i < count; ++i)
    {
      q7util_q7mod_mod m;
      copy_in(&m, uint32_t(mbi.mods_addr) + i * sizeof(m), sizeof(m));
      if ((m.flags & Role_mask) == role)
        return int(i);
    }
  return -1;
}

char const *check_elf_header(Elf32_Ehdr const &eh, uint32_t size)
{
  if (eh.e_ident[EI_MAG0] != ELFMAG0 || eh.e_ident[EI_MAG1] != ELFMAG1
      || eh.e_ident[EI_MAG2] != ELFMAG2 || eh.e_ident[EI_MAG3] != ELFMAG3)
    return "not-elf";
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB
      || eh.e_machine != EM_ARM)
    return "not-arm32";
  // Larger entries are fine, since the walk steps by e_phentsize; smaller ones would make the copy
  // of a whole Elf32_Phdr run past its entry.
  if (eh.e_phentsize < sizeof(Elf32_Phdr))
    return "phentsize";
  // Summed in 64 bits so that a huge e_phoff cannot wrap: offset 52 with 3 entries of 32 bytes
  // needs a file of at least 148 bytes.
  if (uint64_t(eh.e_phoff) + uint64_t(eh.e_phnum) * eh.e_phentsize > size)
    return "phdrs-outside-file";
  return nullptr;
}

/* One line per loadable segment: its destination is the linked physical
   address moved by the task's load offset (the KIP's entry address minus
   the file's entry point). */
void report_segments(Out &out, Ram_map const &ram, Crc32 const &crc, Task const &task,
                     q7util_q7mod_info const &mbi, unsigned count)
{
  int idx = find_role(mbi, count, task.role);
  out.line("elf").text("task", task.name, 16);
  if (idx < 0)
    {
      out.text("error", "absent", 8).end();
      return;
    }
  q7util_q7mod_mod m;
  copy_in(&m, uint32_t(mbi.mods_addr) + idx * sizeof(m), sizeof(m));
  uint32_t start = uint32_t(m.mod_start);
  // May wrap for a reversed pair; the test below rejects that before size is used.
  uint32_t size = uint32_t(m.mod_end) - start;
  out.kv("mod", idx);
  Elf32_Ehdr eh;
  if (uint32_t(m.mod_end) < start || size < sizeof(eh) || !ram.readable(start, size))
    {
      out.text("error", "module-range", 16).end();
      return;
    }
  copy_in(&eh, start, sizeof(eh));
  if (char const *err = check_elf_header(eh, size))
    {
      out.text("error", err, 24).end();
      return;
    }
  // Arithmetic modulo 2^32 also covers a move downwards: entry 0x8000 and eip 0x2000 give
  // 0xFFFFA000, which takes a segment linked at 0x9000 to 0x3000.
  uint32_t offset = task.eip - eh.e_entry;
  out.kv("entry", eh.e_entry).kv("eip", task.eip).kv("offset", offset).end();

  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      Elf32_Phdr ph;
      copy_in(&ph, start + eh.e_phoff + i * eh.e_phentsize, sizeof(ph));
      if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
        continue;
      uint32_t dst = ph.p_paddr + offset;
      out.line("seg")
        .text("task", task.name, 16)
        .kv("i", i)
        .kv("paddr", dst)
        .kv("memsz", ph.p_memsz);
      // The sum covers p_memsz bytes at the destination, not p_filesz bytes of the file, so the
      // tail behind the file's data counts too.
      if (!ram.readable(dst, ph.p_memsz))
        out.text("error", "range", 8);
      else
        out.kv("crc", crc_of(crc, dst, ph.p_memsz));
      out.end();
    }
}

void report_mbi(Out &out, Kip_view const &k, Crc32 const &crc)
{
  Ram_map ram(k.descriptors(), k.slots());
  uint32_t addr = k.kip->user_ptr;
  out.line("mbi").kv("addr", addr);
  q7util_q7mod_info mbi;
  if (!ram.readable(addr, sizeof(mbi)))
    {
      out.text("error", "unreadable", 16).end();
      return;
    }
  copy_in(&mbi, addr, sizeof(mbi));
  unsigned count = mbi.mods_count;
  uint32_t high = uint32_t((mbi.flags | mbi.cmdline | mbi.mods_addr) >> 32);
  out.kv("flags", uint32_t(mbi.flags))
    .kv("cmd", uint32_t(mbi.cmdline))
    .kv("mods_addr", uint32_t(mbi.mods_addr))
    .kv("count", count);
  if (high)
    out.kv("high", high);
  // The count is limited first, which keeps the product small. report_modules() and
  // report_segments() rely on this test and read the entries without another.
  if (count > Max_modules
      || !ram.readable(uint32_t(mbi.mods_addr), count * sizeof(q7util_q7mod_mod)))
    {
      out.text("error", "entries", 8).end();
      return;
    }
  out.end();
  report_modules(out, ram, crc, mbi, count);
  report_segments(out, ram, crc, Task{ "ombra0", Role_ombra0, k.kip->ombra0_eip }, mbi, count);
  report_segments(out, ram, crc, Task{ "roottask", Role_roottask, k.kip->root_eip }, mbi, count);
}

void report_kopts(Out &out, Q7_kernel_options::Options const *ko)
{
  Q7_kernel_options::Uart const &u = ko->uart;
  // kv() prints 32 bits, so 64-bit values go out as two halves: 0xC0DE5B1D00000001 becomes
  // core_spin=1 and core_spin_hi=c0de5b1d.
  uint64_t base = u.base_address, spin = ko->core_spin_addr;
  out.line("kopts")
    .kv("addr", uint32_t(reinterpret_cast<uintptr_t>(ko)))
    .kv("magic", ko->magic)
    .kv("version", ko->version)
    .kv("flags", ko->flags)
    .kv("kmemsize", ko->kmemsize)
    .kv("tbuf", ko->tbuf_entries)
    .kv("outbuf", ko->out_buf)
    .kv("core_spin", uint32_t(spin))
    .kv("core_spin_hi", uint32_t(spin >> 32))
    .kv("uart_variant", u.variant)
    .kv("uart_base", uint32_t(base))
    .kv("uart_base_hi", uint32_t(base >> 32))
    .kv("uart_baud", u.baud)
    .kv("uart_irq", u.irqno)
    .kv("uart_shift", u.reg_shift)
    .kv("uart_type", u.access_type)
    .kv("uart_base_baud", u.base_baud)
    .text("kmon_cmd", ko->kmon_cmd, sizeof(ko->kmon_cmd))
    .end();
}

}

void report(Out &out, Entry_state const &st, q7_kernel_info_t const *kip,
            Q7_kernel_options::Options const *ko, Cpu_ids const &live)
{
  Kip_view const k{ kip };
  // Static, so the 1 KiB table is built once and stays off the stack.
  static Crc32 const crc;
  report_mode(out, st);
  report_kip(out, k);
  report_utest(out, k);
  uint32_t kip_cpu[Cpu_ids::Count];
  copy_in(kip_cpu, k.addr() + offsetof(q7_kernel_info_t, platform_info.arch), sizeof(kip_cpu));
  report_cpu(out, "cpu", kip_cpu);
  report_cpu(out, "cpulive", live.w);
  report_descriptors(out, k);
  report_mbi(out, k, crc);
  report_free_samples(out, k);
  report_kopts(out, ko);
  // Comes last, so a report without it was cut short.
  out.line("done").end();
}

}
