/* The modules packed into the loader's own image, seen as a module source. */
#include "addr.h"
#include "boot_modules.h"
#include "memory.h"
#include "panic.h"
#include "platform.h"

const char *const Boot_modules::Mod_reg = ".Module";

namespace {

unsigned long low32(uint64_t v)
{
  return static_cast<unsigned long>(v);
}

long long role(const Mod_info *mod)
{
  return static_cast<long long>(mod->flags & Mod_info_flag_mod_mask);
}

}

Region Boot_modules::mod_region(unsigned index, unsigned long start, unsigned long size,
                                Region::Type type)
{
  return Region::start_size(start, size, Mod_reg, type, static_cast<short>(index));
}

bool Boot_modules::is_base_module(const Mod_info *mod)
{
  return role(mod) >= Mod_info_flag_mod_kernel
         && role(mod) <= static_cast<long long>(Num_base_modules);
}

namespace {

/*
 * The extent of the table: the header, the records and every string they
 * name. Images lay them out in that order, but a table that puts records or
 * strings below the header or behind the last string is still covered, so
 * that no payload may share a byte with it and overwrite it when it moves.
 * Parts inside the loader's own image are reserved with the loader already.
 */
struct Table_extent
{
  unsigned long lo, hi; ///< [lo, hi)
  unsigned long loader_end;

  void cover(unsigned long begin, unsigned long end)
  {
    if (end <= loader_end)
      return;
    if (begin < loader_end)
      begin = loader_end;
    if (begin < lo)
      lo = begin;
    if (end > hi)
      hi = end;
  }

  void cover_str(uint64_t s)
  {
    if (s)
      cover(low32(s), low32(s) + 1);
  }
};

Table_extent table_extent()
{
  unsigned long hdr = addr(mod_header);
  Table_extent t{ ~0ul, 0, low32(image_info.end_of_binary) };
  t.cover(hdr, hdr + sizeof(Mod_header));
  t.cover(low32(modinfo_max_payload_addr) - 1, low32(modinfo_max_payload_addr));
  t.cover(addr(module_infos), addr(mod_end_iter()));
  t.cover_str(addr(mod_info_mbi_cmdline(mod_header)));
  for (const Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    {
      t.cover_str(mi->name);
      t.cover_str(mi->cmdline);
      t.cover_str(mi->md5sum_compr);
      t.cover_str(mi->md5sum_uncompr);
    }
  return t;
}

/*
 * A payload lies in the image's module area and in RAM: anything else is not
 * what the image tool packed, and packing it would copy whatever memory
 * holds there.
 */
void check_payload(unsigned index, const Mod_info *mi, const Region &r)
{
  unsigned long start = low32(mi->start);
  const char *name = reinterpret_cast<const char *>(low32(mi->name));
  uint64_t area_end = mod_image_end();
  if (start < image_info.module_data_start || start > area_end || mi->size > area_end - start)
    panic("Module %02d '%s' lies outside the image: %lx, size %lx", index, name, start,
          static_cast<unsigned long>(mi->size));
  if (!mem_manager->ram.contains(r))
    panic("Module %02d '%s' lies outside RAM: %lx, size %lx", index, name, start,
          static_cast<unsigned long>(mi->size));
}

}

void Boot_modules_image_mode::reserve()
{
  /*
   * The header, the records and the string area, up to the NUL of the string
   * that ends highest: nothing the loader reads stays outside the region.
   */
  Table_extent t = table_extent();
  if (t.lo < t.hi)
    mem_manager->regions.add(Region::start_size(t.lo, t.hi - t.lo, ".modinfo", Region::Boot));

  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    {
      mi->start = Platform_base::platform->to_phys(low32(mi->start));
      unsigned index = static_cast<unsigned>(mi - module_infos);
      Region r = mod_region(index, low32(mi->start), mi->size);
      check_payload(index, mi, r);
      mem_manager->regions.add(r);
    }
}

Boot_modules::Module Boot_modules_image_mode::module(unsigned index, bool) const
{
  const Mod_info *mi = module_infos + index;
  Module m;
  m.start = reinterpret_cast<const char *>(low32(mi->start));
  m.end = m.start + mi->size;
  m.cmdline = reinterpret_cast<const char *>(low32(mi->name));
  return m;
}

unsigned Boot_modules_image_mode::num_modules() const
{
  return mod_header->num_mods;
}

int Boot_modules_image_mode::base_mod_idx(Mod_info_flags mod_info_mod_type)
{
  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    if (role(mi) == static_cast<long long>(mod_info_mod_type))
      return static_cast<int>(mi - module_infos);
  return -1;
}
