/* The Raspberry Pi platform: console start-up and the watchdog reset. */
#include "arch/arm/mem.h"
#include "console.h"
#include "io_regblock.h"
#include "koptions-def.h"
#include "platform/mmio_16550.h"
#include "platform/rpi.h"
#include "uart_16550.h"
#include "uart_pl011.h"

namespace {

/* Power management: every write carries the password in bits 31-24. */
enum : uint32_t
{
  Pm_offset      = 0x100000,
  Pm_rstc        = 0x1c,
  Pm_wdog        = 0x24,
  Pm_password    = 0x5a000000,
  Pm_rstc_wrcfg  = 0x30,
  Pm_rstc_full   = 0x20,
  Watchdog_ticks = 8,
};

Platform_arm_rpi Platform_arm_rpi_inst;

}

Platform_base *const Platform_arm_rpi_inst_p
  __attribute__((section(".platformdata"), used)) = &Platform_arm_rpi_inst;

void Platform_arm_rpi::init()
{
  Rpi_generation gen = generation(Arm::read_midr());
  _base = gen.base;
  describe_console(gen);

  if (gen.pl011)
    {
      // Clock 0: the line keeps the speed the firmware left it at.
      static Q7::Io_register_block_mmio regs(kuart.base_address, 0);
      static Q7::Uart_pl011 pl011(kuart.base_baud);
      pl011.startup(&regs);
      set_stdio_uart(&pl011);
    }
  else
    {
      static Q7::Uart_16550 mini_uart(kuart.base_baud, 0, 0x08, 0, 0);
      setup_16550_mmio_uart(&mini_uart);
    }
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
