/*
 * The cache maintenance sequences, written once over a CPU's primitives:
 * the board's CP15 operations (arch/arm/cache.cc) or the fake CPU of the
 * host tests, which records their order. Besides the primitives below only
 * the decoding of CTR, CLIDR and CCSIDR lives here, so that the tests check
 * the operands the board computes.
 *
 * A Cpu provides:
 *   uint32_t read_ctr(), read_clidr();
 *   uint32_t read_ccsidr(uint32_t csselr);        // CSSELR written, ISB, CCSIDR read
 *   void dcache_set_way(Dcache_op, uint32_t);     // DCISW, DCCSW, DCCISW
 *   void dcache_whole_v6(Dcache_op);              // the ARM1176's c7, c6/c10/c14, 0
 *   void dcache_line(Dcache_op, uintptr_t);       // DCIMVAC, DCCMVAC, DCCIMVAC
 *   void regime_dcache_off_then_clean(uintptr_t begin, uintptr_t end, uint32_t line);
 *       // running regime's M and C cleared, ISB, then [begin, end) cleaned and
 *       // invalidated by address, DSB: one step that writes no memory
 *   void tlb_invalidate_all();                    // TLBIALL(H), DSB, ISB
 *   void icache_branch_predictor_invalidate_all(); // ICIALLU, BPIALL, DSB, ISB
 *   bool regime_dcache_on();                      // the running regime's M and C both set
 *   void dsb();
 */
#pragma once

#include <stdint.h>

namespace Arm {

enum class Dcache_op
{
  invalidate,
  clean,
  clean_invalidate,
};

/* One level's data or unified cache as CCSIDR describes it. */
struct Cache_geometry
{
  unsigned line_shift; ///< log2 of the line's bytes
  unsigned ways;
  unsigned sets;
};

enum : uint32_t
{
  Ctr_format_shift = 29,
  Ctr_format_v7 = 4, ///< ARMv7's CTR; anything else here is the ARMv6 one
  Ctr_v7_dminline_shift = 16,
  Ctr_v6_dsize_shift = 12,
  Clidr_loc_shift = 24,
  Clidr_levels = 7,
  Clidr_ctype_none = 0,
  Clidr_ctype_icache = 1,
  Clidr_ctype_dcache = 2,
  Clidr_ctype_split = 3,
  Clidr_ctype_unified = 4,
  Min_line_shift = 4,  ///< 16 bytes: the smallest line CCSIDR can describe
  Max_line_shift = 11, ///< 2 KiB: the largest
};

inline bool ctr_is_v7(uint32_t ctr)
{
  return (ctr >> Ctr_format_shift) == Ctr_format_v7;
}

/* log2 of the smallest data-cache line's bytes, as CTR reports it: ARMv7's
   DminLine (log2 of words); the ARM1176's Dsize.Len (8 << Len bytes). */
inline unsigned ctr_dline_shift(uint32_t ctr)
{
  if (ctr_is_v7(ctr))
    return ((ctr >> Ctr_v7_dminline_shift) & 0xf) + 2;
  return ((ctr >> Ctr_v6_dsize_shift) & 0x3) + 3;
}

inline unsigned clidr_ctype(uint32_t clidr, unsigned level)
{
  return (clidr >> (3 * level)) & 0x7;
}

/* Levels 1 to LoC hold what must reach memory: they are walked. */
inline unsigned clidr_loc(uint32_t clidr)
{
  return (clidr >> Clidr_loc_shift) & 0x7;
}

inline Cache_geometry ccsidr_geometry(uint32_t ccsidr)
{
  return { (ccsidr & 0x7) + 4, ((ccsidr >> 3) & 0x3ff) + 1, ((ccsidr >> 13) & 0x7fff) + 1 };
}

/* Bits needed to number `n` things: ceil(log2(n)). */
inline unsigned index_bits(unsigned n)
{
  unsigned b = 0;
  while ((1u << b) < n)
    ++b;
  return b;
}

/* The set/way operand's three fields fit in 32 bits: way at the top, set
   above the line offset, level in bits 1-3. */
inline bool set_way_encodable(Cache_geometry g)
{
  return g.line_shift + index_bits(g.sets) + index_bits(g.ways) <= 32;
}

/*
 * DCISW/DCCSW/DCCISW's operand for `level` (0 = L1). The way field starts
 * at 32 - index_bits(ways); with one way it is empty (a shift by 32 would be
 * undefined in C++ and wrong on the CPU).
 */
inline uint32_t set_way_operand(unsigned level, Cache_geometry g, unsigned set, unsigned way)
{
  unsigned way_bits = index_bits(g.ways);
  uint32_t w = way_bits ? static_cast<uint32_t>(way) << (32 - way_bits) : 0;
  return w | (static_cast<uint32_t>(set) << g.line_shift) | (level << 1);
}

template <typename Cpu>
class Cache_walk
{
public:
  explicit Cache_walk(Cpu &cpu) : _cpu(cpu) {}

  /*
   * CTR's line fits the walk, and on ARMv7 every level up to LoC has a
   * known type and a geometry the set/way operand encodes. A level without
   * a cache below LoC ends the levels (nothing lies beyond it).
   */
  bool geometry_ok()
  {
    uint32_t ctr = _cpu.read_ctr();
    unsigned line = ctr_dline_shift(ctr);
    if (line < Min_line_shift || line > Max_line_shift)
      return false;
    if (!ctr_is_v7(ctr))
      return true;
    uint32_t clidr = _cpu.read_clidr();
    for (unsigned level = 0; level < clidr_loc(clidr); ++level)
      {
        unsigned type = clidr_ctype(clidr, level);
        if (type == Clidr_ctype_none)
          break;
        if (type > Clidr_ctype_unified)
          return false;
        if (type == Clidr_ctype_icache)
          continue;
        Cache_geometry g = ccsidr_geometry(_cpu.read_ccsidr(level << 1));
        if (!set_way_encodable(g))
          return false;
      }
    return true;
  }

  /* Every data and unified level to LoC, L1 first, then DSB. */
  void all(Dcache_op op)
  {
    _cpu.dsb(); // the stores before are in the cache before it is walked
    if (!ctr_is_v7(_cpu.read_ctr()))
      _cpu.dcache_whole_v6(op);
    else
      walk_levels(op);
    _cpu.dsb();
  }

  /// The smallest data line's bytes: stepping by it reaches every line.
  uint32_t line_bytes()
  {
    unsigned shift = ctr_dline_shift(_cpu.read_ctr());
    return 1u << (shift < Min_line_shift ? unsigned{ Min_line_shift } : shift);
  }

  /*
   * [begin, end) by address. An invalidation cleans the lines the range
   * covers only in part: their other bytes belong to someone else.
   */
  void range(Dcache_op op, uintptr_t begin, uintptr_t end)
  {
    if (begin >= end)
      return;
    uintptr_t line = line_bytes();
    uintptr_t first = begin & ~(line - 1);
    uintptr_t last = (end - 1) & ~(line - 1);
    _cpu.dsb();
    for (uintptr_t a = first;; a += line)
      {
        bool partial = a < begin || end - a < line;
        _cpu.dcache_line(op == Dcache_op::invalidate && partial ? Dcache_op::clean_invalidate : op,
                         a);
        if (a == last)
          break;
      }
    _cpu.dsb();
  }

  /*
   * The exit: clean and invalidate everything, then the regime's data side
   * off together with a second clean of [stack_begin, stack_end), which the
   * code between may have dirtied, without a memory write in between; then
   * a walk that drops what was allocated meanwhile, the TLBs, the
   * instruction cache and the branch predictor. With the data side off
   * already nothing can have been allocated since it went off the same
   * way: the walks are left out.
   */
  void handover(uintptr_t stack_begin, uintptr_t stack_end)
  {
    bool ok = _cpu.regime_dcache_on() && geometry_ok();
    if (ok)
      all(Dcache_op::clean_invalidate);
    _cpu.regime_dcache_off_then_clean(stack_begin, stack_end, line_bytes());
    if (ok)
      all(Dcache_op::clean_invalidate);
    _cpu.tlb_invalidate_all();
    _cpu.icache_branch_predictor_invalidate_all();
  }

private:
  void walk_levels(Dcache_op op)
  {
    uint32_t clidr = _cpu.read_clidr();
    for (unsigned level = 0; level < clidr_loc(clidr); ++level)
      {
        unsigned type = clidr_ctype(clidr, level);
        if (type == Clidr_ctype_none)
          break;
        if (type == Clidr_ctype_icache)
          continue;
        Cache_geometry g = ccsidr_geometry(_cpu.read_ccsidr(level << 1));
        uint32_t const next_set = 1u << g.line_shift;
        for (unsigned way = 0; way < g.ways; ++way)
          {
            uint32_t v = set_way_operand(level, g, 0, way);
            for (unsigned n = g.sets; n; --n, v += next_set)
              _cpu.dcache_set_way(op, v);
          }
      }
  }

  Cpu &_cpu;
};

}
