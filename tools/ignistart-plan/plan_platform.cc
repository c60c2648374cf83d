#include <stdio.h>
#include <string.h>

#include "platform/rpi.h"
#include "platform/rpi_revision.h"
#include "plan_platform.h"

/*
 * The loader's reference to its own end is the host program's here; the
 * plan answers with the image's. Every other address is the board's own.
 */
extern char _end[];

/*
 * The entry code's parking loop, behind the end-of-image slot crt_end_bin:
 * its layout is read from the linked loaders (parking_code.h). Link-time
 * labels on the board; the plan enters the image's values once the ARM
 * layer has reserved them.
 */
#define PLAN_TEXT(x)    #x
#define PLAN_ADDRESS(x) PLAN_TEXT(x)
enum : unsigned long
{
  Parking_code_size = IGNISTART_PARKING_CODE_SIZE
};
asm(".globl cpu_bootup_code_start\n"
    ".set cpu_bootup_code_start, " PLAN_ADDRESS(
      IGNISTART_PARKING_CODE_START) "\n"
                                    ".globl cpu_bootup_code_end\n"
                                    ".set cpu_bootup_code_end, " PLAN_ADDRESS(
                                      IGNISTART_PARKING_CODE_END) "\n");

/* The loader's own pieces of a serial boot, which the plan never offers:
   the parking words end the parking code; its data's start is not known. */
#define PLAN_PARK_STATE PLAN_ADDRESS(IGNISTART_PARKING_CODE_END) " - 20"
asm(".globl cpu_park_state\n.set cpu_park_state, " PLAN_PARK_STATE "\n");
asm(".globl _data_start\n.set _data_start, 0\n");

namespace {

const char Ram_name[] = ".ram";

void remove_region(const char *name)
{
  for (Region *r = regions.begin(); r < regions.end(); ++r)
    if (r->name() && strcmp(r->name(), name) == 0)
      {
        regions.remove(r);
        return;
      }
}

}

Plan_cpu plan_cpu;

Arm_cpu &arm_cpu()
{
  return plan_cpu;
}

void Plan_cpu::use(const Plan_board &board, Entry_mode entry)
{
  _board = &board;
  _mode = entry;
}

void Plan_cpu::read_main_ids(Arm_cpuinfo *ids)
{
  ids->MIDR = _board->midr;
  ids->REVIDR = _board->midr;
}

void Plan_cpu::read_feature_ids(Arm_cpuinfo *ids)
{
  ids->ID_PFR[1] = _board->id_pfr1;
}

Plan_platform::Plan_platform(const Plan_board &board, const Ram_bank *banks, unsigned bank_count,
                             unsigned long loader_end, unsigned long parking_code)
: _board(board), _banks{},
  _bank_count(bank_count < unsigned{ Max_ram_banks } ? bank_count : unsigned{ Max_ram_banks }),
  _loader_end(loader_end), _parking_code(parking_code)
{
  for (unsigned i = 0; i < _bank_count; ++i)
    _banks[i] = banks[i];
}

void Plan_platform::init()
{
  // The board as the emulator starts it: the CPU type's UART is the console.
  Rpi_generation gen = Platform_arm_rpi::generation(_board.midr);
  Platform_arm_rpi::describe_console(gen, gen.pl011 ? Rpi_uart::Pl011 : Rpi_uart::Mini_uart);
}

void Plan_platform::setup_memory_map()
{
  Board_revision rev(_board.revision);
  if (!_bank_count)
    {
      rpi_enter_memory_map(_board.ram_base, _board.ram_size, rev);
      return;
    }
  for (unsigned i = 0; i < _bank_count; ++i)
    ram.add(Region::start_size(uint64_t{ _banks[i].base }, _banks[i].size, Ram_name, Region::Ram));
  regions.add(Region(0, 0xfff, ".mpspin", Region::Arch));
  rev.print();
}

unsigned long long Plan_platform::to_phys(unsigned long addr)
{
  return addr == reinterpret_cast<unsigned long>(_end) ? _loader_end : addr;
}

void Plan_platform::setup_kernel_config(q7_kernel_info_t *kip)
{
  Platform_arm::setup_kernel_config(kip);
  if (!_parking_code)
    return;
  remove_region(".cpu_boot");
  reserve_cpu_boot_code(_parking_code, _parking_code + Parking_code_size);
}

void Plan_platform::reboot()
{
  finish_plan(3);
}

void Plan_platform::boot_kernel(unsigned long)
{
  finish_plan(0);
}

unsigned board_ram_banks(const Plan_board &board, Region *store, unsigned entries)
{
  ram.init(store, entries, "RAM");
  rpi_add_ram_banks(board.ram_base, board.ram_size, Board_revision(board.revision));
  return static_cast<unsigned>(ram.end() - ram.begin());
}

/*
 * The link-time platform table stays empty: the plan installs its board
 * itself instead of probing.
 */
asm(".globl __PLATFORMS_BEGIN\n"
    ".set __PLATFORMS_BEGIN, 0\n"
    ".globl __PLATFORMS_END\n"
    ".set __PLATFORMS_END, 0\n");
