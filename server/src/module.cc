/*
 * Packing the modules, in the order of their present addresses, into one
 * block of free RAM behind the module target address, before any ELF segment
 * is loaded over the places the image left them in.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "addr.h"
#include "boot_modules.h"
#include "bulk.h"
#include "memory.h"
#include "panic.h"
#include "platform.h"

unsigned short mod_sorter[Max_mods];
unsigned short *mod_sorter_end = mod_sorter;

namespace {

unsigned long module_start(const Boot_modules *m, unsigned i)
{
  return addr(m->module(i, true).start);
}

unsigned long module_room(const Boot_modules *m, unsigned i)
{
  return page_round_up(m->module(i, true).size());
}

/* Sizes near 4 GiB round up past it: the sum is taken in 64 bits. */
unsigned long calc_modules_size(const Boot_modules *m)
{
  uint64_t size = 0;
  for (unsigned i = 0; i < m->num_modules(); ++i)
    size += page_round_up(uint64_t{ m->module(i, true).size() });
  if (size > 0xffffffffu)
    panic("Modules too large: their sizes add up past 4 GiB");
  return static_cast<unsigned long>(size);
}

/* Zero each module's last page behind its bytes, once every module is in place. */
void clear_page_tails(const Boot_modules *m)
{
  for (unsigned i = 0; i < m->num_modules(); ++i)
    {
      Boot_modules::Module mod = m->module(i, true);
      char *tail = reinterpret_cast<char *>(Platform_base::platform->to_virt(addr(mod.end)));
      fill_bytes(tail, 0, page_round_up(addr(tail)) - addr(tail));
    }
}

void remove_module_regions(Region_list &list)
{
  for (Region *r = list.begin(); r < list.end();)
    if (r->name() == Boot_modules::Mod_reg)
      r = list.remove(r);
    else
      ++r;
}

void add_moved_region(const void *dest, unsigned long size)
{
  mem_manager->regions.add(Region::start_size(dest, size, Boot_modules::Mod_reg, Region::Root));
}

[[noreturn]] void no_room_for_modules(unsigned long size, unsigned long modaddr)
{
  printf("fatal: could not find free RAM region for modules\n"
         "       need %lx bytes above %lx\n",
         size, modaddr);
  mem_manager->ram.dump();
  mem_manager->regions.dump();
  exit(5);
}

}

void mod_insert_sorted(unsigned short v, const Mbi_mod_cmp &cmp)
{
  if (mod_sorter_end >= mod_sorter + Max_mods)
    panic("too much modules for module sorter");

  unsigned short *pos = mod_sorter;
  while (pos < mod_sorter_end && !cmp(v, *pos))
    ++pos;

  memmove(pos + 1, pos, (mod_sorter_end - pos) * sizeof(*pos));
  *pos = v;
  ++mod_sorter_end;
}

void Boot_modules::merge_mod_regions()
{
  Region_list &list = mem_manager->regions;
  for (Region *r = list.begin(); r < list.end(); ++r)
    if (r->name() == Mod_reg)
      r->sub_type(Region::Rights_rwx);
  list.optimize();
}

void Boot_modules::_move_module(unsigned i, void *dest, const void *src, unsigned long size)
{
  if (dest == src)
    {
      add_moved_region(dest, size);
      return;
    }

  char *vdest = reinterpret_cast<char *>(Platform_base::platform->to_virt(addr(dest)));
  const char *vsrc = reinterpret_cast<const char *>(Platform_base::platform->to_virt(addr(src)));

  printf("  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", static_cast<int>(i), addr(src),
         addr(src) + size - 1, addr(dest), addr(dest) + size - 1, static_cast<long>(size));

  if (!mem_manager->ram.contains(Region(dest)))
    panic("Panic: Would move outside of RAM");

  if (Region *r = mem_manager->regions.contains(Region(dest)))
    {
      printf("ERROR: module target [%p-%p) overlaps\n", dest,
             reinterpret_cast<void *>(addr(dest) + size - 1));
      r->vprint();
      mem_manager->regions.dump();
      panic("cannot move module");
    }

  move_bytes(vdest, vsrc, size);
  add_moved_region(dest, size);
}

void Boot_modules_image_mode::move_module(unsigned index, void *dest)
{
  Mod_info *mi = module_infos + index;
  _move_module(index, dest, reinterpret_cast<const void *>(static_cast<unsigned long>(mi->start)),
               mi->size);
  mi->start = addr(dest);
}

void Boot_modules::move_modules(unsigned long modaddr)
{
  unsigned count = num_modules();

  remove_module_regions(mem_manager->regions);
  printf("  Moving up to %d modules behind %lx\n", static_cast<int>(count), modaddr);

  unsigned long size = calc_modules_size(this);
  unsigned long to = mem_manager->find_free_ram(size, modaddr, ~0ul, Page_shift);
  if (!to)
    no_room_for_modules(size, modaddr);

  // One boot sorts once; start from an empty sorter all the same.
  mod_sorter_end = mod_sorter;
  for (unsigned i = 0; i < count; ++i)
    mod_insert_sorted(static_cast<unsigned short>(i), Mbi_mod_cmp(this));

  /*
   * Payloads may start anywhere, so a module's target may lie below or above
   * its present place whatever its neighbours do. Those that move up go
   * first, from the top down, the others after them from the bottom up: no
   * copy then writes over a payload not yet moved. The page tails are
   * cleared last, since an unaligned neighbour may still sit in one.
   */
  unsigned long end_fwd_addr = to + size;
  for (unsigned short *e = mod_sorter_end; e > mod_sorter;)
    {
      --e;
      end_fwd_addr -= module_room(this, *e);
      if (end_fwd_addr >= module_start(this, *e))
        move_module(*e, reinterpret_cast<void *>(end_fwd_addr));
    }

  unsigned long cursor = to;
  for (unsigned short *e = mod_sorter; e < mod_sorter_end; ++e)
    {
      unsigned long room = module_room(this, *e);
      if (cursor < module_start(this, *e))
        move_module(*e, reinterpret_cast<void *>(cursor));
      cursor += room;
    }

  clear_page_tails(this);
  merge_mod_regions();
}
