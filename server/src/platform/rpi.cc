/* The Raspberry Pi platform: console start-up and the watchdog reset. */
#include "arch/arm/cache.h"
#include "arch/arm/mem.h"
#include "arch/arm/mmu_setup.h"
#include "ARCH-arm/head.h"
#include "addr.h"
#include "console.h"
#include "io_regblock.h"
#include "koptions-def.h"
#include "platform/mmio_16550.h"
#include "platform/rpi.h"
#include "platform/rpi_console.h"
#include "platform/rpi_mbox.h"
#include "platform/rpi_timer.h"
#include "panic.h"
#include "uart_mini.h"
#include "uart_pl011.h"

extern char _start[];
extern "C" const uint32_t crt_end_bin_lsb; // the whole image's end, as the tool set it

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

/* The firmware asked through the mailbox; no answer reads as revision 0. */
class Mbox_firmware_query final : public Rpi_firmware_query
{
public:
  explicit Mbox_firmware_query(uint32_t base) : _base(base) {}

  uint32_t revision() const override
  {
    Mbox_firmware_rev rev(_base);
    return rev.call() ? rev.revision() : 0;
  }

private:
  uint32_t _base;
};

}

Platform_base *const Platform_arm_rpi_inst_p
  __attribute__((section(".platformdata"), used)) = &Platform_arm_rpi_inst;

/*
 * The console is the UART the firmware routed to GPIO 14/15 (the PL011
 * drives Bluetooth on some boards, and overlays swap the two), or none: a
 * board without one runs as with "-noserial", and the kernel options record
 * says so the same way. The mini UART runs on the core clock, which the
 * firmware may have raised; the PL011 keeps the speed the firmware gave it.
 * Both are asked of the firmware; without an answer the defaults stand.
 *
 * A Pi 4 whose firmware moved the peripherals away (arm_peri_high=1) has
 * nothing where the loader looks: its system timer does not count there,
 * and no console is in reach to say so. The loader stops before it touches
 * anything else. (Every time limit also ends on a timer that does not
 * count, on every board.)
 */
void Platform_arm_rpi::init()
{
  Rpi_generation gen = generation(Arm::read_midr());
  _base = gen.base;
  if (gen.ver == 4 && !rpi_timer_counts(Q7::Io_register_block_mmio(_base + Rpi_timer_offset)))
    panic("System timer at %08lx does not count: the peripherals are not at %08lx"
          " (arm_peri_high=1 is not supported)",
          static_cast<unsigned long>(_base + Rpi_timer_offset), static_cast<unsigned long>(_base));
  start_console(gen);
}

void Platform_arm_rpi::start_console(Rpi_generation gen)
{
  Q7::Io_register_block_mmio gpio(_base + Rpi_gpio_offset);
  Q7::Io_register_block_mmio aux(_base + Rpi_aux_offset);
  Q7::Io_register_block_mmio pl011_regs(_base + Rpi_pl011_offset);
  Rpi_uart uart = rpi_console_uart(gpio, aux, pl011_regs,
                                   gen.pl011 ? Rpi_uart::Pl011 : Rpi_uart::Mini_uart,
                                   Mbox_firmware_query(_base));
  gen = with_console(gen, uart);

  if (!gen.pl011)
    {
      Mbox_clock_rate core(_base, Mbox_clock_rate::Clock_core);
      if (core.call() && core.rate() >= 8)
        gen.uart_clock = core.rate() / 8;
    }
  else if (uint32_t ibrd = pl011_regs.read<uint32_t>(Rpi_pl011_ibrd))
    {
      uint32_t fbrd = pl011_regs.read<uint32_t>(Rpi_pl011_fbrd);
      Mbox_clock_rate clock(_base, Mbox_clock_rate::Clock_uart);
      gen.baud = pl011_baud(ibrd, fbrd, clock.call() ? clock.rate() : 0);
    }
  describe_console(gen, uart);

  if (uart == Rpi_uart::None)
    ; // no UART is touched: a disabled mini UART takes no writes
  else if (gen.pl011)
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
  rpi_mbox.tell_silence(); // a request may have gone unanswered before there was a console
}

/* A late reply may still land in the mailbox's buffer: not the kernel's. */
void Platform_arm_rpi::late_setup(q7_kernel_info_t *)
{
  rpi_mbox.reserve_outstanding(regions);
}

/*
 * Before the loader's image, its modules and the firmware's device tree are
 * reserved (the serial boot comes first, and with the caches on): the
 * tables keep below them. The tree's size is not read yet (its address
 * need not lie in RAM): a MiB is more than any board's.
 */
void Platform_arm_rpi::caches_on()
{
  Mmu::Range windows[2];
  unsigned n = peripheral_windows(rpi_ver(Arm::read_midr()), windows);
  // The image's end word lies at or behind _end (the linker script, the tool).
  Mmu::Range image = { addr(_start), crt_end_bin_lsb - 1 };
  uint32_t dtb = device_tree_address();
  Mmu::Range tree = { dtb, dtb + 0xfffff };
  Mmu::Range keep_out[2] = { image, tree };
  Mmu_setup::caches_on(mmu_cpu(), windows, n, { keep_out, dtb ? 2u : 1u });
}

void Platform_arm_rpi::unlist_working_memory()
{
  Mmu_setup::unlist_tables();
}

unsigned long Platform_arm_rpi::device_tree_address()
{
  return boot_args.r[2];
}

/*
 * The kernel finds in memory all it was handed, runs with the MMU and the
 * data cache off, and fetches nothing stale: the data and unified caches
 * cleaned and invalidated, TLBs, instruction cache and branch predictor
 * emptied right before the jump. The translation tables are free memory
 * from then on.
 */
void Platform_arm_rpi::boot_kernel(unsigned long entry)
{
  restore_exception_vectors();
  Arm::caches_off_for_handover();
  Mmu_setup::after_caches_off();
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
