/* The Raspberry Pi platform: console start-up and the watchdog reset. */
#include "arch/arm/mem.h"
#include "ARCH-arm/head.h"
#include "console.h"
#include "io_regblock.h"
#include "koptions-def.h"
#include "platform/mmio_16550.h"
#include "platform/rpi.h"
#include "platform/rpi_console.h"
#include "platform/rpi_mbox.h"
#include "uart_mini.h"
#include "uart_pl011.h"

namespace {

/* Power management: every write carries the password in bits 31-24. */
enum : uint32_t
{
  Pm_offset = 0x100000,
  Pm_rstc = 0x1c,
  Pm_wdog = 0x24,
  Pm_password = 0x5a000000,
  Pm_rstc_wrcfg = 0x30,
  Pm_rstc_full = 0x20,
  Watchdog_ticks = 8,
};

Platform_arm_rpi Platform_arm_rpi_inst;

}

Platform_base *const Platform_arm_rpi_inst_p
  __attribute__((section(".platformdata"), used)) = &Platform_arm_rpi_inst;

/*
 * The console is the UART the firmware routed to GPIO 14/15 (the PL011
 * drives Bluetooth on some boards, and overlays swap the two); the CPU type
 * decides only when the pins show neither. The mini UART runs on the core
 * clock, which the firmware may have raised: ask it, and keep the default
 * rate when it does not answer.
 */
void Platform_arm_rpi::init()
{
  Rpi_generation gen = generation(Arm::read_midr());
  _base = gen.base;
  Q7::Io_register_block_mmio gpio(_base + Rpi_gpio_offset);
  Q7::Io_register_block_mmio aux(_base + Rpi_aux_offset);
  gen = with_console(gen, rpi_uart_on_gpio14(gpio, aux));

  Mbox_clock_rate core(_base, Mbox_clock_rate::Clock_core);
  if (!gen.pl011 && core.call() && core.rate() >= 8)
    gen.uart_clock = core.rate() / 8;
  describe_console(gen);

  if (gen.pl011)
    {
      // Clock 0: the line keeps the speed the firmware left it at.
      static Q7::Io_register_block_mmio regs(kuart.base_address, 0);
      static Q7::Uart_pl011 pl011(kuart.base_baud);
      pl011.startup(&regs);
      set_stdio_uart(&pl011);
      _pl011 = &pl011;
    }
  else
    {
      static Q7::Uart_mini mini_uart(kuart.base_baud, 0, 0x08, 0, 0);
      setup_16550_mmio_uart(&mini_uart);
    }
  if (core.no_answer())
    core.report_no_answer(); // asked before there was a console
}

unsigned long Platform_arm_rpi::device_tree_address()
{
  return boot_args.r[2];
}

/* New code lies in memory: no stale instruction or branch target may run. */
void Platform_arm_rpi::boot_kernel(unsigned long entry)
{
  Arm::make_new_code_visible();
  restore_exception_vectors();
  Platform_base::boot_kernel(entry);
}

void Platform_arm_rpi::reboot()
{
  Q7::Io_register_block_mmio pm(_base + Pm_offset);
  pm.write<uint32_t>(Pm_wdog, Pm_password | Watchdog_ticks);
  uint32_t rstc = pm.read<uint32_t>(Pm_rstc);
  pm.write<uint32_t>(Pm_rstc, (rstc & ~Pm_rstc_wrcfg) | Pm_password | Pm_rstc_full);
  for (;;)
    ;
}
