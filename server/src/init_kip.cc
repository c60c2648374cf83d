/*
 * Completes the kernel info page: memory descriptors, the module information's address, entry
 * points, platform name and test options. init_kip() checks the KIP version and the slot offset,
 * counts the descriptors it will need, and only then writes them through a Desc_writer, whose
 * put() relies on that count. RAM banks shrink to whole 1 KiB blocks while reserved regions grow
 * to them, so no partly reserved block looks free. search_and_setup_utest_feature() works on its
 * own, overwriting feature strings in place.
 */
#include <stdio.h>
#include <string.h>

#include "init_kip.h"
#include "kip_strings.h"
#include "panic.h"
#include "support.h"

#ifndef IGNISTART_PLATFORM_TYPE
#define IGNISTART_PLATFORM_TYPE "rpi"
#endif

using Q7::Kip::Mem_desc;

namespace {

enum : uint32_t
{
  Block_mask = 0x3ff
}; // descriptors cover whole 1 KiB blocks

/// Descriptor type of a reserved region; Undefined for those the kernel takes as free.
Mem_desc::Mem_type desc_type(Region::Type t)
{
  switch (t)
    {
    // These three take no slot: they are neither counted nor written.
    case Region::No_mem:
    case Region::Boot:
    case Region::Ram: return Mem_desc::Undefined;
    case Region::Kernel: return Mem_desc::Reserved;
    case Region::Ombra0: return Mem_desc::Dedicated;
    case Region::Root: return Mem_desc::Bootloader;
    case Region::Arch: return Mem_desc::Arch;
    case Region::Info: return Mem_desc::Info;
    // A type without a case of its own is withheld from the kernel rather than left free.
    default: return Mem_desc::Reserved;
    }
}

/// Root, Arch and Info descriptors carry the region's sub-type.
bool keeps_sub_type(Region::Type t)
{
  return t == Region::Root || t == Region::Arch || t == Region::Info;
}

/// A RAM bank gives a descriptor only when it holds a whole 1 KiB block.
bool has_whole_block(const Region &bank)
{
  // Start rounds up and end, which is inclusive, rounds down: 0x200 - 0x9ff gives first 0x400 and
  // limit 0x800, one block.
  uint64_t first = (bank.begin() + Block_mask) & ~uint64_t{ Block_mask };
  uint64_t limit = (bank.end() + 1) & ~uint64_t{ Block_mask };
  return limit > first;
}

/* The KIP's slot array need not be aligned: descriptors are copied in. */
class Desc_writer
{
public:
  Desc_writer(unsigned char *slots, unsigned count) : _slots(slots), _count(count) {}

  // Does no bounds check; need() must have accepted the total beforehand.
  void put(uint32_t l, uint32_t h)
  {
    Mem_desc d{ l, h };
    memcpy(_slots + _used * sizeof(d), &d, sizeof(d));
    ++_used;
  }

  /// Stop before writing past the slots the kernel provides.
  void need(unsigned total) const
  {
    if (total > _count)
      panic("KIP memory descriptors: %u needed, only %u slots (mem_info bits 0-15)", total, _count);
  }

private:
  unsigned char *_slots;
  unsigned _count;
  unsigned _used = 0;
};

/*
 * mem_info gives the slots' byte offset from the KIP in bits 16-31 and their
 * number in bits 0-15; the slots lie behind the KIP record.
 */
void check_mem_info(uint32_t mem_info)
{
  uint32_t offset = IGNISTART_MEM_INFO_OFFSET(mem_info);
  // A smaller offset would let the descriptors overwrite the KIP's own fields.
  if (offset < sizeof(q7_kernel_info_t))
    panic("KIP memory descriptors: mem_info %08lx puts the slots at offset 0x%lx, inside the"
          " %u-byte KIP; bits 16-31 must give an offset of at least 0x%x",
          static_cast<unsigned long>(mem_info), static_cast<unsigned long>(offset),
          static_cast<unsigned>(sizeof(q7_kernel_info_t)),
          static_cast<unsigned>(sizeof(q7_kernel_info_t)));
}

// Must apply the same tests as the two writers below, or put() could run past the slots.
unsigned count_descriptors(const Region_list *ram, const Region_list *regions)
{
  unsigned n = 0;
  for (const Region *r = ram->begin(); r < ram->end(); ++r)
    n += has_whole_block(*r);
  for (const Region *r = regions->begin(); r < regions->end(); ++r)
    n += desc_type(r->type()) != Mem_desc::Undefined;
  return n;
}

void write_ram_descriptors(Desc_writer &w, const Region_list *ram)
{
  for (const Region *r = ram->begin(); r < ram->end(); ++r)
    {
      // Rounding such a bank would go wrong: 0x100 - 0x2ff would start at 0x400 and end at
      // 0xffffffff.
      if (!has_whole_block(*r))
        {
          printf("  WARNING: RAM bank %llx - %llx holds no whole 1 KiB block, ignored.\n",
                 static_cast<unsigned long long>(r->begin()),
                 static_cast<unsigned long long>(r->end()));
          continue;
        }
      uint32_t first = static_cast<uint32_t>(r->begin());
      // For a bank ending at 0xffffffff this wraps to 0, and the subtraction below wraps it back
      // to 0xffffffff.
      uint32_t limit = static_cast<uint32_t>(r->end()) + 1;
      w.put(((first + Block_mask) & ~Block_mask) | Mem_desc::Conventional,
            ((limit & ~Block_mask) - 1) | Block_mask);
    }
}

void write_region_descriptors(Desc_writer &w, const Region_list *regions)
{
  for (const Region *r = regions->begin(); r < regions->end(); ++r)
    {
      Mem_desc::Mem_type t = desc_type(r->type());
      if (t == Mem_desc::Undefined)
        continue;
      uint32_t sub = keeps_sub_type(r->type()) ? r->sub_type() : 0;
      // Rounds outward: 0x1234 - 0x1500 is described as 0x1000 - 0x17ff. The type sits in the low
      // bits that rounding cleared, with the sub-type's low four bits in bits 4-7.
      w.put((static_cast<uint32_t>(r->begin()) & ~Block_mask) | t | ((sub << 4) & 0xf0),
            static_cast<uint32_t>(r->end()) | Block_mask);
    }
}

}

void set_kip_platform_name(q7_kernel_info_t *kip, const char *name)
{
  char *dst = kip->platform_info.name;
  strncpy(dst, name, sizeof(kip->platform_info.name) - 1);
  // strncpy() leaves no terminator when the name fills the count.
  dst[sizeof(kip->platform_info.name) - 1] = 0;
}

void init_kip(q7_kernel_info_t *q7i, boot_info_t *bi, q7util_q7mod_info *mbi, Region_list *ram,
              Region_list *regions)
{
  if ((q7i->version & Q7_kip_version_mask) != Q7_kip_version)
    panic("cannot load kernels other than Corvex: KIP version %08lx, need %08lx"
          " (bits 16-23 free)",
          static_cast<unsigned long>(q7i->version), static_cast<unsigned long>(Q7_kip_version));

  check_mem_info(q7i->mem_info);
  Mem_desc *md = reinterpret_cast<Mem_desc *>(reinterpret_cast<unsigned long>(q7i)
                                              + IGNISTART_MEM_INFO_OFFSET(q7i->mem_info));

  Desc_writer w(reinterpret_cast<unsigned char *>(md), IGNISTART_MEM_INFO_COUNT(q7i->mem_info));
  // Has to come before the first put().
  w.need(count_descriptors(ram, regions));
  write_ram_descriptors(w, ram);
  write_region_descriptors(w, regions);

  q7i->user_ptr = reinterpret_cast<unsigned long>(mbi);

  q7i->ombra0_eip = bi->ombra0_start;
  // The stack pointers are only printed here, not set.
  printf("  Ombra0 config    ip:%08lx sp:%08lx\n", static_cast<unsigned long>(q7i->ombra0_eip),
         static_cast<unsigned long>(q7i->ombra0_esp));
  q7i->root_eip = bi->roottask_start;
  printf("  Roottask config  ip:%08lx sp:%08lx\n", static_cast<unsigned long>(q7i->root_eip),
         static_cast<unsigned long>(q7i->root_esp));

  set_kip_platform_name(q7i, IGNISTART_PLATFORM_TYPE);
}

void search_and_setup_utest_feature(q7_kernel_info_t *kip, const char *cmdline)
{
  static const char Option[] = "-utest_opts=";
  static const char Placeholder[] = "utest_opts=";
  enum
  {
    Prefix_len = sizeof(Placeholder) - 1
  };

  const char *arg = check_arg(cmdline, Option);
  if (!arg)
    return;

  const char *value = arg + sizeof(Option) - 1;
  size_t opts_len = 0;
  // The value ends at white space or the end of the line, so it may be empty.
  while (value[opts_len] && !is_space(value[opts_len]))
    ++opts_len;

  for_each_kip_feature(kip, [&](char *s, size_t len) {
    if (len < Prefix_len || strncmp(s, Placeholder, Prefix_len) != 0)
      return;
    // Cannot wrap, since shorter strings returned above.
    size_t room = len - Prefix_len;
    // Set anew for each placeholder, as their room may differ.
    size_t n = opts_len;
    if (n > room)
      {
        printf("Warning: %s argument too long for feature placeholder. Truncated to fit.\n",
               Option);
        n = room;
      }
    // Only bytes before the terminator change, so the string keeps its length; behind a shorter
    // value the placeholder's old characters stay.
    memcpy(s + Prefix_len, value, n);
  });
}
