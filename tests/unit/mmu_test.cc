#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "arch/arm/mmu.h"

using Mmu::Format;
using Mmu::Kind;
using Mmu::Range;

namespace {

/* Where the tests pretend the tables lie. */
const uint32_t Tables_phys = 0x3bff0000;

/* What a walk found for an address: the output address and the memory type. */
struct Translation
{
  bool valid = false;
  uint64_t out = 0;
  Kind kind = Kind::Mixed;
  bool xn = false;
  unsigned level = 0;
};

/*
 * A translation table walk as the MMU does it, written from the formats'
 * descriptions and independent of the builder: the tests read the tables
 * the way the CPU reads them.
 */
class Tables
{
public:
  Tables(Format f, Mmu::Map const &map) : _f(f)
  {
    _plan = Mmu::plan(f, map);
    if (!_plan.ok())
      return;
    // Guard bytes on both sides show a write outside the planned size.
    _mem.assign(_plan.bytes + 2 * Guard, 0xa5);
    _root = Mmu::build(f, map, _mem.data() + Guard, Tables_phys);
  }

  Mmu::Plan const &plan() const { return _plan; }
  uint32_t root() const { return _root; }

  bool guards_intact() const
  {
    for (size_t i = 0; i < Guard; ++i)
      if (_mem[i] != 0xa5 || _mem[_mem.size() - 1 - i] != 0xa5)
        return false;
    return true;
  }

  Translation walk(uint32_t va) const
  {
    return _f == Format::Long ? walk_long(va) : walk_short(va);
  }

  /// The tables a walk ever reaches, as offsets into the planned memory.
  unsigned tables_used() const { return static_cast<unsigned>(_seen.size()); }

private:
  enum
  {
    Guard = 64
  };

  template <typename T>
  T read(uint64_t pa) const
  {
    EXPECT_GE(pa, Tables_phys);
    EXPECT_LE(pa + sizeof(T), uint64_t{ Tables_phys } + _plan.bytes);
    T v;
    std::memcpy(&v, _mem.data() + Guard + (pa - Tables_phys), sizeof(T));
    return v;
  }

  void note_table(uint64_t pa) const
  {
    for (uint64_t s : _seen)
      if (s == pa)
        return;
    _seen.push_back(pa);
  }

  static Kind long_kind(uint64_t d, uint32_t mair)
  {
    unsigned idx = (d >> 2) & 7;
    switch ((mair >> (8 * idx)) & 0xff)
      {
      case 0x00: return Kind::Strongly_ordered;
      case 0x04: return Kind::Device;
      case 0xff: return Kind::Normal;
      default: return Kind::Mixed;
      }
  }

  Translation walk_long(uint32_t va) const
  {
    Translation t;
    uint64_t table = _root;
    note_table(table);
    const unsigned shifts[] = { 30, 21, 12 };
    for (unsigned level = 1; level <= 3; ++level)
      {
        unsigned shift = shifts[level - 1];
        unsigned index = (va >> shift) & (level == 1 ? 3 : 511);
        uint64_t d = read<uint64_t>(table + 8 * index);
        if (!(d & 1))
          return t;
        bool leaf = level == 3 ? (d & 3) == 3 : (d & 3) == 1;
        if (level == 3 && !leaf)
          return t;
        if (!leaf)
          {
            table = d & Mmu::Long::Addr_mask;
            note_table(table);
            continue;
          }
        if (!(d & Mmu::Long::Af) || ((d >> 6) & 3) != 1)
          return t; // an access-flag fault, or not writable by the loader
        uint64_t mask = (uint64_t{ 1 } << shift) - 1;
        t.valid = true;
        t.out = (d & Mmu::Long::Addr_mask & ~mask) | (va & mask);
        t.kind = long_kind(d, Mmu::Mair0);
        t.xn = d & Mmu::Long::Xn;
        t.level = level;
        return t;
      }
    return t;
  }

  static Kind short_kind(unsigned tex, bool c, bool b)
  {
    if (tex == 0 && !c && !b)
      return Kind::Strongly_ordered;
    if (tex == 0 && !c && b)
      return Kind::Device;
    if (tex == 1 && c && b)
      return Kind::Normal;
    return Kind::Mixed;
  }

  Translation walk_short(uint32_t va) const
  {
    Translation t;
    EXPECT_EQ(0u, _root & 0x3fff) << "the short-descriptor root is 16 KiB aligned";
    note_table(_root);
    uint32_t d = read<uint32_t>(_root + 4 * (va >> 20));
    if ((d & 3) == 2)
      {
        if (d & (1u << 18))
          return t; // a supersection: not used
        if (((d >> 10) & 3) != 3 || (d & (1u << 15)) || ((d >> 5) & 15))
          return t; // full access in domain 0 expected
        t.valid = true;
        t.out = (d & 0xfff00000u) | (va & 0xfffff);
        t.kind = short_kind((d >> 12) & 7, d & 8, d & 4);
        t.xn = d & 0x10;
        t.level = 1;
        return t;
      }
    if ((d & 3) != 1)
      return t;
    uint32_t table = d & 0xfffffc00u;
    note_table(table);
    uint32_t p = read<uint32_t>(table + 4 * ((va >> 12) & 255));
    if (!(p & 2) || ((p >> 4) & 3) != 3 || (p & (1u << 9)))
      return t;
    t.valid = true;
    t.out = (p & 0xfffff000u) | (va & 0xfff);
    t.kind = short_kind((p >> 6) & 7, p & 8, p & 4);
    t.xn = p & 1;
    t.level = 2;
    return t;
  }

  Format _f;
  Mmu::Plan _plan;
  std::vector<unsigned char> _mem;
  uint32_t _root = 0;
  mutable std::vector<uint64_t> _seen;
};

struct Probe
{
  uint32_t addr;
  Kind kind;
};

void expect_map(Tables const &t, std::vector<Probe> const &probes)
{
  for (Probe const &p : probes)
    {
      SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << p.addr);
      Translation tr = t.walk(p.addr);
      ASSERT_TRUE(tr.valid);
      EXPECT_EQ(p.addr, tr.out) << "an identity map";
      EXPECT_EQ(static_cast<int>(p.kind), static_cast<int>(tr.kind));
      EXPECT_EQ(p.kind == Kind::Device, tr.xn) << "only the peripherals are execute-never";
    }
}

Mmu::Map map_of(std::vector<Range> const &ram, std::vector<Range> const &dev)
{
  return { ram.data(), static_cast<unsigned>(ram.size()), dev.data(),
           static_cast<unsigned>(dev.size()) };
}

/* The boards' maps as the loader sees them (QEMU's firmware answers). */
const std::vector<Range> Pi2_ram = { { 0, 0x3bffffff } };
const std::vector<Range> Pi2_dev = { { 0x3f000000, 0x3fffffff }, { 0x40000000, 0x4003ffff } };
const std::vector<Range> Pi4_ram = { { 0, 0x3bffffff }, { 0x40200000, 0x7fffffff } };
const std::vector<Range> Pi4_dev = { { 0xfe000000, 0xff7fffff }, { 0xff800000, 0xffffffff } };
const std::vector<Range> Pi0_ram = { { 0, 0x1bffffff } };
const std::vector<Range> Pi0_dev = { { 0x20000000, 0x20ffffff } };

const std::vector<Probe> Pi2_probes = {
  { 0, Kind::Normal },
  { 0x01000000, Kind::Normal },
  { 0x3bfff000, Kind::Normal },
  { 0x3c000000, Kind::Strongly_ordered }, // the VideoCore's memory
  { 0x3effffff, Kind::Strongly_ordered },
  { 0x3f201000, Kind::Device },
  { 0x3fffffff, Kind::Device },
  { 0x40000000, Kind::Device },
  { 0x4003ffff, Kind::Device },
  { 0x40040000, Kind::Strongly_ordered },
  { 0x80000000, Kind::Strongly_ordered },
  { 0xffffffff, Kind::Strongly_ordered },
};

TEST(MmuTables, Pi2MapInBothFormats)
{
  for (Format f : { Format::Long, Format::Short })
    {
      SCOPED_TRACE(f == Format::Long ? "long" : "short");
      Tables t(f, map_of(Pi2_ram, Pi2_dev));
      ASSERT_TRUE(t.plan().ok());
      expect_map(t, Pi2_probes);
      EXPECT_TRUE(t.guards_intact());
    }
}

TEST(MmuTables, Pi4MapLongDescriptors)
{
  Tables t(Format::Long, map_of(Pi4_ram, Pi4_dev));
  ASSERT_TRUE(t.plan().ok());
  expect_map(t, {
                  { 0x3bffffff, Kind::Normal },
                  { 0x3c000000, Kind::Strongly_ordered },
                  { 0x401fffff, Kind::Strongly_ordered }, // the gap between the banks
                  { 0x40200000, Kind::Normal },
                  { 0x7fffffff, Kind::Normal },
                  { 0x80000000, Kind::Strongly_ordered },
                  { 0xfdffffff, Kind::Strongly_ordered },
                  { 0xfe215040, Kind::Device },
                  { 0xff841000, Kind::Device }, // the GIC among the local peripherals
                });
  EXPECT_TRUE(t.guards_intact());
}

TEST(MmuTables, Pi0MapShortDescriptors)
{
  Tables t(Format::Short, map_of(Pi0_ram, Pi0_dev));
  ASSERT_TRUE(t.plan().ok());
  EXPECT_EQ(0x4000u, t.plan().align);
  expect_map(t, {
                  { 0, Kind::Normal },
                  { 0x1bffffff, Kind::Normal },
                  { 0x1c000000, Kind::Strongly_ordered },
                  { 0x20201000, Kind::Device },
                  { 0x21000000, Kind::Strongly_ordered },
                });
  EXPECT_TRUE(t.guards_intact());
}

/*
 * The size is what the walks need, from the map: large blocks where a range
 * is of one kind, tables only at the edges that fall inside a block.
 */
struct Size_case
{
  const char *what;
  Format f;
  std::vector<Range> ram, dev;
  uint32_t bytes;
};

TEST(MmuTables, SizedFromTheMap)
{
  const Size_case cases[] = {
    // root, the first GiB's table, the second's, and pages for the 256 KiB window
    { "Pi 2, long", Format::Long, Pi2_ram, Pi2_dev, 4 * 0x1000 },
    // root and three GiB tables; every edge on a 2 MiB boundary, so no pages
    { "Pi 4, long", Format::Long, Pi4_ram, Pi4_dev, 4 * 0x1000 },
    // 1 MiB sections throughout, but for the local window's first MiB
    { "Pi 2, short", Format::Short, Pi2_ram, Pi2_dev, 0x4000 + 0x1000 },
    { "Pi 0, short", Format::Short, Pi0_ram, Pi0_dev, 0x4000 },
    // a bank inside one 2 MiB block: one table per level
    { "small bank, long", Format::Long, { { 0x101000, 0x104fff } }, {}, 3 * 0x1000 },
    // 32 banks of one page each, all in one MiB: one page table
    { "many small banks, short", Format::Short, {}, {}, 0x4000 + 0x1000 },
  };
  for (Size_case c : cases)
    {
      SCOPED_TRACE(c.what);
      if (c.ram.empty())
        for (uint64_t a = 0x100000; a < 0x100000 + 64 * 0x1000; a += 0x2000)
          c.ram.push_back({ a, a + 0xfff });
      Tables t(c.f, map_of(c.ram, c.dev));
      ASSERT_TRUE(t.plan().ok());
      EXPECT_EQ(c.bytes, t.plan().bytes);
      EXPECT_TRUE(t.guards_intact());
    }
}

/*
 * "-mem=" banks need not start or end on a page: only whole pages of RAM
 * are cacheable, a page shared with a peripheral window is Device, and a
 * bank that claims a peripheral window does not make it RAM.
 */
TEST(MmuTables, PartialPagesAndRamOverPeripherals)
{
  const std::vector<Range> ram = { { 0x100800, 0x1047ff }, { 0x3e000000, 0x3f0007ff } };
  const std::vector<Range> dev = { { 0x3f000000, 0x3fffffff } };
  for (Format f : { Format::Long, Format::Short })
    {
      SCOPED_TRACE(f == Format::Long ? "long" : "short");
      Tables t(f, map_of(ram, dev));
      ASSERT_TRUE(t.plan().ok());
      expect_map(t, {
                      { 0x100000, Kind::Strongly_ordered }, // half RAM
                      { 0x101000, Kind::Normal },
                      { 0x103fff, Kind::Normal },
                      { 0x104000, Kind::Strongly_ordered }, // half RAM
                      { 0x105000, Kind::Strongly_ordered },
                      { 0x3e000000, Kind::Normal },
                      { 0x3effffff, Kind::Normal },
                      { 0x3f000000, Kind::Device },
                      { 0x3f001000, Kind::Device },
                    });
      EXPECT_TRUE(t.guards_intact());
    }
}

TEST(MmuTables, RefusesAMapWithoutRam)
{
  const std::vector<Range> none;
  for (Format f : { Format::Long, Format::Short })
    {
      EXPECT_STREQ("no RAM banks", Mmu::plan(f, map_of(none, Pi2_dev)).refusal);
      EXPECT_EQ(0u, Mmu::plan(f, map_of(none, Pi2_dev)).bytes);
    }
}

}
