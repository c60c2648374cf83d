#include <stdio.h>
#include <string.h>

#include "boards.h"
#include "board_table.h"
#include "image_attrs.h"
#include "mod_info.h"

namespace {

enum : uint32_t
{
  Midr_ARM1176 = 0x410fb767,
  Midr_Cortex_A7 = 0x410fc075,
  Midr_Cortex_A53 = 0x410fd034,
  Midr_Cortex_A72 = 0x410fd083,
  Pfr1_no_virt = 0x00000011, ///< security extensions only
  Pfr1_virt = 0x00011011,    ///< with the virtualization extensions
};

constexpr uint32_t id_pfr1(uint32_t midr)
{
  return midr == Midr_ARM1176 ? Pfr1_no_virt : Pfr1_virt;
}

}

/*
 * The rows of tools/boards.tsv. Each board is entered as its firmware enters
 * it (the table's entry column): the ARM1176 boards in supervisor mode, the
 * multi-core ones in HYP mode (the Pi 2 too). "raspi4b" answers as the emulated
 * Pi 4 does (2 GB, the firmware's 960 MiB below 1 GiB), the other BCM2711
 * boards as their firmware with its default memory split.
 */
#define PLAN_BOARD(name, machine, qemu, cpu, cpus, ram, console, entry, revision, run) \
  { name, Midr_##cpu, id_pfr1(Midr_##cpu), revision, 0, ram, Entry_mode::entry },

const Plan_board plan_boards[] = { IGNISTART_BOARDS(PLAN_BOARD) };

const unsigned plan_board_count = sizeof(plan_boards) / sizeof(plan_boards[0]);

const Plan_board *find_plan_board(const char *name)
{
  for (const Plan_board &b : plan_boards)
    if (strcmp(b.name, name) == 0)
      return &b;
  return nullptr;
}

namespace {

/* Tag_CPU_arch values: what each CPU runs besides the older architectures. */
enum : unsigned
{
  Arch_v6kz = 7,
  Arch_v6k = 9,
  Arch_v7 = 10,
  Arch_v8a = 14
};

}

const char *board_cpu_name(const Plan_board &board)
{
  switch (board.midr)
    {
    case Midr_ARM1176: return "ARM1176";
    case Midr_Cortex_A7: return "Cortex-A7";
    case Midr_Cortex_A53: return "Cortex-A53";
    default: return "Cortex-A72";
    }
}

bool board_runs_cpu_arch(const Plan_board &board, unsigned cpu_arch)
{
  if (board.midr == Midr_ARM1176) // ARMv6KZ: not v6T2, not v7
    return cpu_arch <= Arch_v6kz || cpu_arch == Arch_v6k;
  if (board.midr == Midr_Cortex_A7)
    return cpu_arch <= Arch_v7;
  return cpu_arch <= Arch_v7 || cpu_arch == Arch_v8a; // ARMv8-A in AArch32
}

namespace {

std::string hex(uint64_t v)
{
  char b[24];
  snprintf(b, sizeof(b), "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

}

/* The firmware's ARM memory is one bank from ram_base: the image must lie inside it. */
std::string image_size_refusal(const Plan_board &board, uint64_t size)
{
  uint64_t begin = board.ram_base, end = uint64_t{ board.ram_base } + board.ram_size;
  if (Image_load_addr < begin || Image_load_addr >= end)
    return "there is no RAM at " + hex(Image_load_addr);
  if (size > end - Image_load_addr)
    return "its " + std::to_string(size) + " bytes at " + hex(Image_load_addr)
           + " end above the RAM, which ends at " + hex(end - 1);
  return "";
}

std::string loader_variant_refusal(const Plan_board &board, const std::string &cpu_arch)
{
  for (unsigned tag = 0; tag < Cpu_arch_count; ++tag)
    if (cpu_arch == Cpu_arch_names[tag] && !board_runs_cpu_arch(board, tag))
      {
        bool armv7 = board_runs_cpu_arch(board, Arch_v7);
        return "its loader is built for " + cpu_arch + ", which the board's "
               + board_cpu_name(board) + " does not run (the board stays silent); pack it with "
               + (armv7 ? "ignistart.elf (LOADER armv7 in ignistart_add_image)"
                        : "ignistart-armv6.elf (LOADER armv6 in ignistart_add_image), the loader"
                          " that runs on every board");
      }
  return "";
}
