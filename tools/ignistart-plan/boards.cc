#include <string.h>

#include "boards.h"

namespace {

enum : uint32_t
{
  Midr_arm1176 = 0x410fb767,
  Midr_cortex_a7 = 0x410fc075,
  Midr_cortex_a53 = 0x410fd034,
  Midr_cortex_a72 = 0x410fd083,
  Pfr1_no_virt = 0x00000011,   ///< security extensions only
  Pfr1_virt = 0x00011011,      ///< with the virtualization extensions
  Ram_256m_board = 0x1c000000, ///< 512 MiB less the default GPU share
  Ram_1g_board = 0x3c000000,
  Ram_bcm2711 = 0x3b400000, ///< below the BCM2711 firmware's GPU share
};

}

/*
 * Each board is entered as its firmware enters it: the ARM1176 boards in
 * supervisor mode, the multi-core ones in HYP mode (the Pi 2 too). "raspi4b"
 * answers as the emulated Pi 4 does (2 GB, the firmware's 960 MiB below
 * 1 GiB), the other BCM2711 boards as their firmware with its default
 * memory split.
 */
const Plan_board plan_boards[] = {
  { "raspi0", Midr_arm1176, Pfr1_no_virt, 0x00920092, 0, Ram_256m_board, Entry_mode::Svc },
  { "raspi1ap", Midr_arm1176, Pfr1_no_virt, 0x00900021, 0, Ram_256m_board, Entry_mode::Svc },
  { "raspi2b", Midr_cortex_a7, Pfr1_virt, 0x00a21041, 0, Ram_1g_board, Entry_mode::Hyp },
  { "raspi3ap", Midr_cortex_a53, Pfr1_virt, 0x009020e0, 0, Ram_256m_board, Entry_mode::Hyp },
  { "raspi3b", Midr_cortex_a53, Pfr1_virt, 0x00a02082, 0, Ram_1g_board, Entry_mode::Hyp },
  { "raspi4b", Midr_cortex_a72, Pfr1_virt, 0x00b03115, 0, Ram_1g_board, Entry_mode::Hyp },
  { "raspi4b-1g", Midr_cortex_a72, Pfr1_virt, 0x00a03111, 0, Ram_bcm2711, Entry_mode::Hyp },
  { "raspi4b-2g", Midr_cortex_a72, Pfr1_virt, 0x00b03112, 0, Ram_bcm2711, Entry_mode::Hyp },
  { "raspi4b-4g", Midr_cortex_a72, Pfr1_virt, 0x00c03112, 0, Ram_bcm2711, Entry_mode::Hyp },
  { "raspi4b-8g", Midr_cortex_a72, Pfr1_virt, 0x00d03114, 0, Ram_bcm2711, Entry_mode::Hyp },
  { "raspi400", Midr_cortex_a72, Pfr1_virt, 0x00c03130, 0, Ram_bcm2711, Entry_mode::Hyp },
  { "raspicm4-4g", Midr_cortex_a72, Pfr1_virt, 0x00c03141, 0, Ram_bcm2711, Entry_mode::Hyp },
};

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
    case Midr_arm1176: return "ARM1176";
    case Midr_cortex_a7: return "Cortex-A7";
    case Midr_cortex_a53: return "Cortex-A53";
    default: return "Cortex-A72";
    }
}

bool board_runs_cpu_arch(const Plan_board &board, unsigned cpu_arch)
{
  if (board.midr == Midr_arm1176) // ARMv6KZ: not v6T2, not v7
    return cpu_arch <= Arch_v6kz || cpu_arch == Arch_v6k;
  if (board.midr == Midr_cortex_a7)
    return cpu_arch <= Arch_v7;
  return cpu_arch <= Arch_v7 || cpu_arch == Arch_v8a; // ARMv8-A in AArch32
}
