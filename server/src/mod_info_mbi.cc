/*
 * The module information (MBI) for the started system: one block of free RAM
 * with a header, an entry per module and the command line copies. The
 * modules are packed behind the target address before their entries are
 * written, so the entries carry the final places.
 */
#include <string.h>
#include <sys/types.h>

#include "addr.h"
#include "assert.h"
#include "boot_modules.h"
#include "internal_module.h"
#include "memory.h"
#include "panic.h"

namespace {

/// A NUL-terminated string's room in the string area: 4-byte granules.
unsigned long string_room(const char *s)
{
  return (strlen(s) + 1 + 3) & ~3ul;
}

unsigned long mbi_size(unsigned mod_count, const Internal_module_list &mods)
{
  unsigned long size = sizeof(q7util_q7mod_info) + sizeof(q7util_q7mod_mod) * mod_count;
  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    if (mi->cmdline)
      size += string_room(str_at(mi->cmdline));
  for (Internal_module_base *m = mods.root; m; m = m->next())
    size += m->cmdline_size();
  return size;
}

void check_no_empty_module()
{
  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    if (mi->size == 0)
      panic("Module %zd '%s' empty, modules must not have zero size.",
            static_cast<ssize_t>(mi - module_infos), str_at(mi->name));
}

/* Writes entries and command line copies behind the header, in order. */
struct Mbi_writer
{
  q7util_q7mod_mod *entry;
  char *cursor;

  void image_module(const Mod_info *mi)
  {
    if (mi->cmdline)
      {
        const char *s = str_at(mi->cmdline);
        strcpy(cursor, s);
        entry->cmdline = addr(cursor);
        cursor += string_room(s);
      }
    entry->mod_start = static_cast<unsigned long>(mi->start);
    entry->mod_end = entry->mod_start + mi->size;
    entry->flags = mi->flags & Mod_info_flag_mod_mask;
    ++entry;
  }

  void internal_module(const Internal_module_base *m)
  {
    m->set(entry, cursor);
    cursor += m->cmdline_size();
    ++entry;
  }
};

}

unsigned long Internal_module_base::cmdline_size() const
{
  return string_room(_cmdline);
}

void Internal_module_base::set(q7util_q7mod_mod *m, char *cmdline_dst) const
{
  m->cmdline = addr(cmdline_dst);
  strcpy(cmdline_dst, _cmdline);
  set_region(m);
  m->flags = 0;
}

q7util_q7mod_info *Boot_modules_image_mode::construct_mbi(unsigned long mod_addr,
                                                          const Internal_module_list &mods)
{
  unsigned mod_count = mod_header->num_mods + mods.cnt;
  assert(mod_count >= 1);

  unsigned long used = mbi_size(mod_count, mods);
  unsigned long size = page_round_up(used);
  unsigned long block = mem_manager->find_free_ram(size, 0, ~0ul, Page_shift);
  if (!block)
    panic("fatal: could not allocate MBI memory: %lu bytes\n", size);
  mem_manager->regions.add(
    Region::start_size(block, size, ".mbi_rt", Region::Root, Region::Rights_rwx));

  auto *mbi = reinterpret_cast<q7util_q7mod_info *>(block);
  memset(mbi, 0, used);
  auto *entries = reinterpret_cast<q7util_q7mod_mod *>(mbi + 1);
  mbi->mods_count = mod_count;
  mbi->mods_addr = addr(entries);

  check_no_empty_module();
  move_modules(mod_addr);

  Mbi_writer w{ entries, reinterpret_cast<char *>(entries + mod_count) };
  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    if (is_base_module(mi))
      w.image_module(mi);
  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    if (!is_base_module(mi))
      w.image_module(mi);
  for (Internal_module_base *m = mods.root; m; m = m->next())
    w.internal_module(m);

  return mbi;
}
