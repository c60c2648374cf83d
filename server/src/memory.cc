/*
 * Searches RAM for a free block by clipping each bank to the caller's limits and asking the
 * reserved list for a gap in that window. Both directions stop at the first bank with room, so
 * "lowest" and "highest" depend on ram being in ascending order.
 */
#include "memory.h"

/* The boot's two lists. The boot driver gives them their storage. */
Region_list ram;
Region_list regions;

// The constexpr constructor only binds references, so this object is ready before any dynamic
// initialisation runs.
static Memory memory(ram, regions);
Memory *mem_manager = &memory;

namespace {

/* Address 0 means "nothing found", so no block may start below 8. */
enum
{
  Lowest_block = 8
};

const char *const Window_name = "ram for modules";

template <typename T>
T max(T a, T b)
{
  return a > b ? a : b;
}
template <typename T>
T min(T a, T b)
{
  return a < b ? a : b;
}

}

unsigned long Memory::find_free_ram(unsigned long size, unsigned long min_addr,
                                    unsigned long max_addr, unsigned align) const
{
  uint64_t lower = max<uint64_t>(min_addr, Lowest_block);
  for (const Region *r = ram.begin(); r < ram.end(); ++r)
    {
      if (lower >= r->end() || r->begin() >= max_addr)
        continue;

      // A bank from 0 with min_addr 0 gives a window starting at 8, so a hit cannot be mistaken
      // for the 0 that means none.
      Region window(max<uint64_t>(lower, r->begin()), min<uint64_t>(r->end(), max_addr),
                    Window_name, Region::No_mem);
      lower = window.begin();
      if (uint64_t a = regions.find_free(window, size, align))
        return a;
    }
  return 0;
}

unsigned long Memory::find_free_ram_rev(unsigned long size, unsigned long min_addr,
                                        unsigned long max_addr, unsigned align) const
{
  uint64_t lower = max<uint64_t>(min_addr, Lowest_block);
  uint64_t upper = max_addr;
  // The decrement follows the comparison, so the body starts at the last bank and an empty list is
  // skipped.
  for (const Region *r = ram.end(); r-- > ram.begin();)
    {
      if (lower >= r->end() || r->begin() >= upper)
        continue;

      Region window(max<uint64_t>(lower, r->begin()), min<uint64_t>(r->end(), upper), Window_name,
                    Region::No_mem);
      upper = window.end();
      if (uint64_t a = regions.find_free_rev(window, size, align))
        return a;
    }
  return 0;
}
