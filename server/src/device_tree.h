/*
 * The flattened device tree a firmware hands over in r2: kept out of every
 * placement, so that its bytes reach the kernel as the firmware wrote them,
 * and, when the loader is asked to, listed to the kernel as a module.
 */
#pragma once

#include <stdint.h>

#include "internal_module.h"

/* The parts of the tree's header the loader reads: big-endian words. */
namespace Fdt {
enum : uint32_t
{
  Magic = 0xd00dfeed,
  Off_magic = 0,
  Off_totalsize = 4,
  Header_size = 40, ///< ten words: magic, totalsize, the block offsets, versions, sizes
};
}

class Device_tree final : public Internal_module_base
{
public:
  Device_tree() : Internal_module_base("dtb") {}

  /// The firmware named `addr` (0: no tree). Reads nothing yet: the RAM map is not known.
  void offer(unsigned long addr)
  {
    _addr = addr;
    _size = 0;
  }

  /*
   * After the RAM map, before anything is placed: a valid tree (the magic,
   * a total size of at least its header, all of it inside one RAM bank) is
   * reserved as ".dtb"; the part of it that already lies in a reserved
   * range (the firmware's page 0) stays in that range. True when it found
   * one.
   */
  bool reserve();

  void set_region(q7util_q7mod_mod *m) const override;

  bool found() const { return _size != 0; }
  unsigned long start() const { return _addr; }
  unsigned long size() const { return _size; }

private:
  unsigned long _addr = 0;
  unsigned long _size = 0; ///< 0 until reserve() found a valid tree
};

/// The tree's total size from its header at `addr`, 0 when the magic is not
/// there; read byte by byte, since `addr` need not be aligned.
unsigned long fdt_total_size(unsigned long addr);
