#include <stdio.h>

#include "arch/arm/mmu_setup.h"
#include "bulk.h"
#include "memory.h"

namespace {

const char Tables_name[] = ".mmu";

/* The tables go into the last MiB of the highest RAM bank. */
const uint32_t Top_window = 0x100000;

struct State
{
  Region tables;
  Mmu::Format format = Mmu::Format::Long;
  uint32_t root = 0; ///< the tables' first byte; 0: none (free RAM is never found at 0)
  bool preset = false;
  uint8_t preset_value = 0;
};

State state;

bool refuse(char const *why)
{
  printf("  Caches stay off: %s\n", why);
  return false;
}

/// The format the running regime can walk, or null with `why` set.
bool pick_format(Mmu_cpu &cpu, Mmu::Format *f, char const **why)
{
  unsigned vmsa = cpu.vmsa_support();
  if (vmsa >= 5)
    *f = Mmu::Format::Long;
  else if (cpu.running_in_hyp_mode())
    *why = "no LPAE for HYP mode";
  else if (vmsa >= 2 && Mmu::Has_short_format)
    *f = Mmu::Format::Short;
  else
    *why = "no table format this loader builds";
  return !*why;
}

}

namespace {

/*
 * The last byte of the window for the tables: the top of RAM, or below
 * whatever of `k` reaches into the MiB under it (a pass per range: one may
 * push the window onto another).
 */
uint32_t window_top(uint32_t top, Mmu_setup::Keep_out k)
{
  for (unsigned pass = 0; pass < k.count; ++pass)
    for (unsigned i = 0; i < k.count; ++i)
      if (k.ranges[i].first <= top && k.ranges[i].last > top - Top_window && top)
        top = k.ranges[i].first ? k.ranges[i].first - 1 : 0;
  return top;
}

}

bool Mmu_setup::caches_on(Mmu_cpu &cpu, Mmu::Range const *devices, unsigned device_count,
                          Keep_out keep_out)
{
  char const *why = nullptr;
  Mmu::Format f;
  if (!pick_format(cpu, &f, &why))
    return refuse(why);
  if ((why = cpu.coherency_refusal()))
    return refuse(why);
  if (!cpu.cache_geometry_ok())
    return refuse("cache geometry out of range");

  Mmu::Range banks[32]; // as many as the RAM list holds (startup.cc)
  unsigned n = 0;
  for (Region const *r = ram.begin(); r < ram.end() && n < 32; ++r)
    {
      if (r->end() > 0xffffffffull)
        return refuse("RAM above 4 GiB");
      banks[n++] = { static_cast<uint32_t>(r->begin()), static_cast<uint32_t>(r->end()) };
    }
  Mmu::Map map{ banks, n, devices, device_count };
  Mmu::Plan plan = Mmu::plan(f, map);
  if (!plan.ok())
    return refuse(plan.refusal);

  // Out of the way of fixed segments and packed modules, which lie low; the
  // lowest free block of the window, so that what else sits at the very
  // top (a device tree) leaves room.
  uint32_t top = window_top(banks[n - 1].last, keep_out);
  unsigned long from = top >= Top_window ? top - Top_window + 1 : 0;
  unsigned long at = mem_manager->find_free_ram(plan.bytes, from, top,
                                                plan.align == 0x4000 ? 14 : 12);
  if (!at)
    return refuse("no free RAM for the tables");
  state.tables = Region::start_size(uint64_t{ at }, plan.bytes, Tables_name, Region::Arch);
  regions.add(state.tables);
  state.format = f;
  state.root = Mmu::build(f, map, reinterpret_cast<void *>(at), at);
  cpu.enable(f, state.root, false);
  return true;
}

bool Mmu_setup::resume(Mmu_cpu &cpu)
{
  if (!state.root)
    return false;
  cpu.enable(state.format, state.root, true); // the drop's hand-over emptied the caches
  return true;
}

void Mmu_setup::unlist_tables()
{
  for (Region *r = regions.begin(); r < regions.end(); ++r)
    if (r->name() == Tables_name)
      {
        regions.remove(r);
        return;
      }
}

/* The tables, once unlisted, lie inside one free range or outside it. */
void Mmu_setup::preset(unsigned long begin, unsigned long end, uint8_t value)
{
  unsigned long first = static_cast<unsigned long>(state.tables.begin());
  unsigned long last = static_cast<unsigned long>(state.tables.end());
  if (!state.root || first < begin || last > end)
    {
      fill_bytes(reinterpret_cast<void *>(begin), value, end - begin + 1);
      return;
    }
  state.preset = true;
  state.preset_value = value;
  fill_bytes(reinterpret_cast<void *>(begin), value, first - begin);
  fill_bytes(reinterpret_cast<void *>(last + 1), value, end - last);
}

void Mmu_setup::after_caches_off()
{
  if (state.preset)
    fill_bytes(reinterpret_cast<void *>(state.root), state.preset_value,
               static_cast<size_t>(state.tables.size()));
  state = State();
}

Region Mmu_setup::tables()
{
  return state.tables;
}
