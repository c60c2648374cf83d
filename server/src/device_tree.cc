/*
 * Checks the device tree's header and extent against RAM, records its size and reserves the bytes
 * no region holds yet; set_region() uses that size, so reserve() comes first.
 */
#include "device_tree.h"

#include "region.h"

namespace {

const char Dtb_region[] = ".dtb";

uint32_t read_be32(unsigned long addr)
{
  // Volatile keeps the byte loads from being merged into one possibly unaligned word load.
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

bool Device_tree::reserve()
{
  // Nothing is read outside RAM: the header first, then the whole tree.
  uint64_t first = _addr;
  if (!_addr || found() || !in_ram(first, first + Fdt::Header_size - 1))
    return found();
  unsigned long size = fdt_total_size(_addr);
  uint64_t last = first + size - 1;
  // A missing magic gives size 0, refused here before `last` is used.
  if (size < Fdt::Header_size || !in_ram(first, last))
    return false;
  _size = size;

  if (Region *r = regions.contains(Region(first)))
    {
      if (r->end() >= last)
        return true;
      // Tree 0x100 to 0x20ff, region ending at 0xfff: only 0x1000 to 0x20ff is added.
      first = r->end() + 1;
    }
  regions.add(Region(first, last, Dtb_region, Region::Arch));
  return true;
}

void Device_tree::set_region(q7util_q7mod_mod *m) const
{
  m->mod_start = _addr;
  // Exclusive end, widened before the sum so it cannot wrap at 4 GiB.
  m->mod_end = uint64_t{ _addr } + _size;
}
