#include "device_tree.h"

#include "region.h"

namespace {

const char Dtb_region[] = ".dtb";

uint32_t read_be32(unsigned long addr)
{
  const volatile unsigned char *p = reinterpret_cast<const volatile unsigned char *>(addr);
  return (uint32_t{ p[0] } << 24) | (uint32_t{ p[1] } << 16) | (uint32_t{ p[2] } << 8) | p[3];
}

bool in_ram(uint64_t first, uint64_t last)
{
  return first <= last && ram.contains(Region(first, last));
}

}

unsigned long fdt_total_size(unsigned long addr)
{
  if (read_be32(addr + Fdt::Off_magic) != Fdt::Magic)
    return 0;
  return read_be32(addr + Fdt::Off_totalsize);
}

void Device_tree::offer(unsigned long addr, Internal_module_list *mods)
{
  _addr = addr;
  _size = 0;
  _mods = mods;
}

void Device_tree::reserve()
{
  if (!_addr || found())
    return;
  // Nothing is read outside RAM: the header first, then the whole tree.
  uint64_t first = _addr;
  if (!in_ram(first, first + Fdt::Header_size - 1))
    return;
  unsigned long size = fdt_total_size(_addr);
  if (size < Fdt::Header_size || !in_ram(first, first + size - 1))
    return;
  _size = size;

  uint64_t last = first + size - 1;
  while (Region *r = regions.contains(Region(first, first)))
    {
      if (r->end() >= last)
        break;
      first = r->end() + 1;
    }
  if (!regions.contains(Region(first, first)))
    regions.add(Region(first, last, Dtb_region, Region::Arch));
  if (_mods)
    _mods->push_front(this);
}

void Device_tree::set_region(q7util_q7mod_mod *m) const
{
  m->mod_start = _addr;
  m->mod_end = uint64_t{ _addr } + _size;
}
