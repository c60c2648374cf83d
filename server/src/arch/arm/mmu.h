/*
 * The loader's translation tables: an identity map of the 32-bit physical
 * address space in which the RAM banks are Normal write-back memory, the
 * SoC's peripheral windows Device memory, and everything else Strongly-
 * ordered, as all of it is with the MMU off. Pure computation: the host
 * tests build the same tables the boards walk.
 *
 * Two formats:
 *   Long   the long-descriptor (LPAE) format with 4 KiB granules: the only
 *          one HYP mode has; supervisor mode on ARMv7 uses it too. A root of
 *          four 1 GiB entries (32 bytes), then 2 MiB blocks, then 4 KiB pages
 *          only where a 2 MiB block is not of one kind.
 *   Short  the short-descriptor format with XP=1 and TEX remap off (the
 *          ARM1176): a 16 KiB root of 1 MiB sections, 1 KiB tables of 4 KiB
 *          pages where a section is not of one kind.
 *
 * A page that is only partly RAM is not cacheable; one that touches a
 * peripheral window is Device, whatever the RAM map claims. Table walks
 * are non-cacheable: the tables are written with the caches off and never
 * again while the MMU is on.
 */
#pragma once

#include <stdint.h>

namespace Mmu {

/// A physical range, `last` inclusive (the region lists' convention): the
/// tables map the 32-bit physical address space, nothing above it.
struct Range
{
  uint32_t first;
  uint32_t last;
};

/// RAM banks and peripheral windows, each non-overlapping within its kind
/// and with first <= last (the region lists guarantee both).
struct Map
{
  Range const *ram;
  unsigned ram_count;
  Range const *devices;
  unsigned device_count;
};

enum class Format : uint8_t
{
  Long,
  Short
};

/*
 * Whether this build has the short format: the ARMv7 loader runs on cores
 * with LPAE only (Cortex-A7, A53, A72) and leaves it out for its size; there
 * plan() and build() take Format::Short for Format::Long.
 */
#if defined(__arm__) && __ARM_ARCH >= 7
constexpr bool Has_short_format = false;
#else
constexpr bool Has_short_format = true;
#endif

/// What a range of the address space holds, as the tables map it.
enum class Kind : uint8_t
{
  Strongly_ordered, ///< neither RAM nor a peripheral: uncached, as with the MMU off
  Device,
  Normal, ///< RAM: write-back, write-allocate, non-shareable
  Mixed,  ///< more than one of these: the next level decides
};

/// The kind of [first, last] in `map`.
Kind classify(Map const &map, uint32_t first, uint32_t last);

/// How much memory the tables of a map take, or why none can be built.
struct Plan
{
  uint32_t bytes = 0; ///< a multiple of 4 KiB
  uint32_t align = 0; ///< of the tables' start: 4 KiB (Long) or 16 KiB (Short)
  char const *refusal = nullptr;

  bool ok() const { return !refusal; }
};

/// Refuses only a map without RAM.
Plan plan(Format f, Map const &map);

/*
 * Writes the tables of `map` into `mem` (plan(f, map).bytes of it, aligned
 * as the plan says), which lies at the physical address `phys`. Returns the
 * root table's physical address, the translation table base register's
 * address field.
 */
uint32_t build(Format f, Map const &map, void *mem, uint32_t phys);

/*
 * The register values that go with the tables. MAIR0/HMAIR0 attribute
 * indices: 0 Strongly-ordered, 1 Device, 2 Normal inner and outer
 * write-back, read- and write-allocate.
 */
enum : uint32_t
{
  Mair0 = 0x00ff0400,
  /// TTBCR for the long format: EAE, T0SZ = 0 (TTBR0 maps all 4 GiB),
  /// walks non-cacheable and non-shareable.
  Ttbcr_long = 1u << 31,
  /// HTCR: T0SZ = 0, walks non-cacheable and non-shareable; bits 31 and 23
  /// are RES1.
  Htcr = (1u << 31) | (1u << 23),
  /// TTBCR for the short format: N = 0, TTBR0 for every address.
  Ttbcr_short = 0,
  /// DACR: domain 0 is a client (the AP bits apply), every other none.
  Dacr_client0 = 1,
};

/// The descriptors, for the tests and for whoever reads a table.
namespace Long {
enum : uint64_t
{
  Block = 1, ///< a block at levels 1 and 2
  Table = 3, ///< a next-level table at levels 1 and 2
  Page = 3,  ///< a page at level 3
  Attr_shift = 2,
  Ap_rw_all = 1u << 6, ///< AP[2:1] = 01: read/write at every level
  Af = 1u << 10,       ///< accessed: no access-flag fault
  Xn = 1ull << 54,
  Addr_mask = 0x000000fffffff000ull,
};
enum : unsigned
{
  Attr_strongly_ordered = 0,
  Attr_device = 1,
  Attr_normal = 2,
};
}

namespace Short {
enum : uint32_t
{
  Section = 2,
  Coarse = 1,
  Small_page = 2,
  /* Section attributes; TEX, C, B pick the memory type (no TEX remap). */
  Sec_b = 1u << 2,
  Sec_c = 1u << 3,
  Sec_xn = 1u << 4,
  Sec_ap_rw = 3u << 10,
  Sec_tex_shift = 12,
  /* Small-page attributes (XP=1). */
  Page_xn = 1u << 0,
  Page_b = 1u << 2,
  Page_c = 1u << 3,
  Page_ap_rw = 3u << 4,
  Page_tex_shift = 6,
};
}

}
