/* Free-memory search over the RAM banks against the reserved ranges. */
#pragma once

#include "region.h"

class Memory
{
public:
  constexpr Memory(Region_list &ram_list, Region_list &reserved) : ram(ram_list), regions(reserved)
  {}

  /// Lowest free block of `size` bytes aligned to 2^align, starting at or
  /// above max(min_addr, 8) with no byte above max_addr; 0 if none.
  unsigned long find_free_ram(unsigned long size, unsigned long min_addr = 0,
                              unsigned long max_addr = ~0UL, unsigned align = 0) const;
  /// The same search, highest block first.
  unsigned long find_free_ram_rev(unsigned long size, unsigned long min_addr = 0,
                                  unsigned long max_addr = ~0UL, unsigned align = 0) const;

  Region_list &ram;
  Region_list &regions;
};

extern Memory *mem_manager;
