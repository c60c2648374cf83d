/*
 * The MMU and the data cache on for the loader's own work, from the moment
 * the RAM map is known to the hand-over: the choice of table format, the
 * checks that the CPU can run with its caches on, the table memory taken
 * from the region list, and what becomes of it afterwards. A CPU or a map
 * that does not allow it leaves the caches off, as with the MMU off all
 * along, after one console line that says why.
 */
#pragma once

#include <stdint.h>

#include "arch/arm/mmu.h"
#include "region.h"

/*
 * The privileged side: register reads and the enable sequence. The board
 * build implements it with the CPU's instructions (ARCH-arm/mmu_cpu.cc);
 * host tests stand in a CPU of their own.
 */
class Mmu_cpu
{
public:
  /// ID_MMFR0's VMSA field: 5 and more have the long-descriptor format,
  /// 2 and more the short-descriptor format with XP.
  virtual unsigned vmsa_support() = 0;
  virtual bool running_in_hyp_mode() = 0;
  /// Null when coherency allows the caches on (ACTLR.SMP or CPUECTLR.SMPEN
  /// set, or set now; a CPU without them); else why not, for the console.
  virtual char const *coherency_refusal() = 0;
  /// The data caches' geometry is one the maintenance walks can handle.
  virtual bool cache_geometry_ok() = 0;
  /// Caches (unless `emptied`: a hand-over left nothing in them) and TLBs
  /// emptied, the running regime's table registers written, then its MMU,
  /// data and instruction caches on.
  virtual void enable(Mmu::Format f, uint32_t root, bool emptied) = 0;

protected:
  ~Mmu_cpu() = default;
};

/* The CPU this loader runs on (ARCH-arm/mmu_cpu.cc). */
Mmu_cpu &mmu_cpu();

namespace Mmu_setup {

/* What the tables must leave alone that `regions` does not list yet: the
   tables go below each range that reaches into their window. */
struct Keep_out
{
  Mmu::Range const *ranges;
  unsigned count;
};

/*
 * Builds the tables for `ram` and the peripheral windows in memory taken
 * from `regions` (the lowest free block in the last MiB of the highest RAM
 * bank, below `keep_out`; reserved as ".mmu"), and turns the MMU and the
 * data cache on. False, after one console line, when the CPU or the map
 * does not allow it; nothing is reserved then.
 */
bool caches_on(Mmu_cpu &cpu, Mmu::Range const *devices, unsigned device_count, Keep_out keep_out);

/*
 * After the drop from HYP to supervisor mode, whose regime starts with the
 * MMU off: the same tables for it. False when the caches were not on.
 */
bool resume(Mmu_cpu &cpu);

/*
 * The tables leave the reserved list before it becomes the kernel's: they
 * are free memory for it, though still in use until the hand-over.
 */
void unlist_tables();

/*
 * "-presetmem" for [begin, end]: every byte but the live tables' now, those
 * once the MMU is off (after_caches_off()).
 */
void preset(unsigned long begin, unsigned long end, uint8_t value);

/// The MMU is off for good: the tables are free memory, preset like the rest.
void after_caches_off();

/// Where the tables lie while they are in use; an invalid region otherwise.
Region tables();

}
