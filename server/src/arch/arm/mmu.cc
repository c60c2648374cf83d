#include "arch/arm/mmu.h"

namespace Mmu {

namespace {

enum : uint32_t
{
  Page = 0x1000,
  Short_root_size = 0x4000,
  Short_table_size = 0x400,
};

uint64_t overlap(Range const &r, uint32_t first, uint32_t last)
{
  uint32_t b = r.first > first ? r.first : first;
  uint32_t e = r.last < last ? r.last : last;
  return b <= e ? uint64_t{ e - b } + 1 : 0;
}

/// Bytes of [first, last] that the ranges cover; they do not overlap.
uint64_t covered(Range const *rs, unsigned n, uint32_t first, uint32_t last)
{
  uint64_t sum = 0;
  for (unsigned i = 0; i < n; ++i)
    sum += overlap(rs[i], first, last);
  return sum;
}

/// The last level decides a mixed page: a peripheral's neighbours are
/// Device, partial RAM is not cacheable.
Kind page_kind(Map const &map, uint32_t first, uint32_t last)
{
  Kind k = classify(map, first, last);
  if (k != Kind::Mixed)
    return k;
  return covered(map.devices, map.device_count, first, last) ? Kind::Device
                                                             : Kind::Strongly_ordered;
}

/*
 * Entries [i, i + n) of a table whose entries map 2^shift bytes from `base`:
 * `uniform(i, n, kind)` for each run of one kind, `mixed(i)` for each entry
 * that needs a next level. Runs are found by splitting in eighths, so a
 * table over a simple map costs a few dozen classifications, not one per
 * entry. The arithmetic wraps at 4 GiB, where the last entry ends.
 */
template <typename Uniform, typename Mixed>
void visit(Map const &map, uint32_t base, unsigned shift, unsigned i, unsigned n, Uniform &&uniform,
           Mixed &&mixed)
{
  Kind k = classify(map, base + (i << shift), base + ((i + n) << shift) - 1);
  if (k != Kind::Mixed)
    return uniform(i, n, k);
  if (n == 1)
    return mixed(i);
  unsigned part = n >= 8 ? n / 8 : 1;
  for (unsigned j = i; j < i + n; j += part)
    visit(map, base, shift, j, part, uniform, mixed);
}

/* The table memory, handed out in order; without `mem` it only counts. */
class Writer
{
public:
  Writer(void *mem, uint32_t phys) : _mem(static_cast<char *>(mem)), _phys(phys) {}

  uint32_t take(uint32_t size)
  {
    uint32_t at = _used;
    _used += size;
    return at;
  }
  uint32_t phys(uint32_t offset) const { return _phys + offset; }
  uint32_t used() const { return _used; }

  void put64(uint32_t offset, uint64_t v)
  {
    if (_mem)
      *reinterpret_cast<uint64_t *>(_mem + offset) = v;
  }
  void put32(uint32_t offset, uint32_t v)
  {
    if (_mem)
      *reinterpret_cast<uint32_t *>(_mem + offset) = v;
  }

private:
  char *_mem;
  uint32_t _phys;
  uint32_t _used = 0;
};

/* ---- long descriptors ---- */

uint64_t long_attrs(Kind k)
{
  using namespace Long;
  uint64_t common = Ap_rw_all | Af;
  switch (k)
    {
    case Kind::Normal: return common | (uint64_t{ Attr_normal } << Attr_shift);
    case Kind::Device: return common | Xn | (uint64_t{ Attr_device } << Attr_shift);
    default: return common | (uint64_t{ Attr_strongly_ordered } << Attr_shift);
    }
}

/// Entries of `count` at `table` that map 2^shift bytes each from `base`;
/// `last_level`: no further tables, pages.
void long_table(Writer &w, Map const &map, uint32_t table, uint32_t base, unsigned shift,
                unsigned count)
{
  bool last_level = shift == 12;
  uint64_t leaf = last_level ? Long::Page : Long::Block;
  visit(
    map, base, shift, 0, count,
    [&](unsigned i, unsigned n, Kind k) {
      for (unsigned j = i; j < i + n; ++j)
        w.put64(table + 8 * j, uint64_t{ base + (j << shift) } | long_attrs(k) | leaf);
    },
    [&](unsigned i) {
      uint32_t first = base + (i << shift);
      if (last_level)
        {
          w.put64(table + 8 * i, uint64_t{ first }
                                   | long_attrs(page_kind(map, first, first + Page - 1))
                                   | Long::Page);
          return;
        }
      uint32_t next = w.take(Page);
      w.put64(table + 8 * i, uint64_t{ w.phys(next) } | Long::Table);
      long_table(w, map, next, first, shift - 9, 512);
    });
}

/* ---- short descriptors ---- */

uint32_t section(Kind k)
{
  using namespace Short;
  switch (k)
    {
    case Kind::Normal: return Section | Sec_ap_rw | (1u << Sec_tex_shift) | Sec_c | Sec_b;
    case Kind::Device: return Section | Sec_ap_rw | Sec_xn | Sec_b;
    default: return Section | Sec_ap_rw;
    }
}

uint32_t small_page(Kind k)
{
  using namespace Short;
  switch (k)
    {
    case Kind::Normal: return Small_page | Page_ap_rw | (1u << Page_tex_shift) | Page_c | Page_b;
    case Kind::Device: return Small_page | Page_ap_rw | Page_xn | Page_b;
    default: return Small_page | Page_ap_rw;
    }
}

void short_tables(Writer &w, Map const &map)
{
  uint32_t root = w.take(Short_root_size);
  visit(
    map, 0, 20, 0, 4096,
    [&](unsigned i, unsigned n, Kind k) {
      for (unsigned j = i; j < i + n; ++j)
        w.put32(root + 4 * j, (j << 20) | section(k));
    },
    [&](unsigned i) {
      uint32_t t = w.take(Short_table_size);
      w.put32(root + 4 * i, w.phys(t) | Short::Coarse);
      uint32_t base = i << 20;
      for (unsigned p = 0; p < 256; ++p)
        {
          uint32_t first = base + p * Page;
          w.put32(t + 4 * p, first | small_page(page_kind(map, first, first + Page - 1)));
        }
    });
}

uint32_t write_tables(Format f, Map const &map, Writer &w)
{
  if (Has_short_format && f == Format::Short)
    {
      short_tables(w, map);
      return w.phys(0);
    }
  uint32_t root = w.take(Page); // 32 bytes of it
  long_table(w, map, root, 0, 30, 4);
  return w.phys(root);
}

}

Kind classify(Map const &map, uint32_t first, uint32_t last)
{
  uint64_t size = uint64_t{ last - first } + 1;
  uint64_t ram = covered(map.ram, map.ram_count, first, last);
  uint64_t dev = covered(map.devices, map.device_count, first, last);
  if (ram == size && !dev)
    return Kind::Normal;
  if (dev == size && !ram)
    return Kind::Device;
  if (!ram && !dev)
    return Kind::Strongly_ordered;
  return Kind::Mixed;
}

Plan plan(Format f, Map const &map)
{
  Plan p;
  if (!map.ram_count)
    {
      p.refusal = "no RAM banks";
      return p;
    }
  Writer counter(nullptr, 0);
  write_tables(f, map, counter);
  p.bytes = (counter.used() + Page - 1) & ~(Page - 1);
  p.align = f == Format::Short ? Short_root_size : Page;
  return p;
}

uint32_t build(Format f, Map const &map, void *mem, uint32_t phys)
{
  Writer w(mem, phys);
  return write_tables(f, map, w);
}

}
