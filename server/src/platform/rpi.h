/* The Raspberry Pi boards: BCM2835, BCM2836, BCM2837 and BCM2711. */
#pragma once

#include <stdint.h>

#include "arch/arm/mmu.h"
#include "boot_modules.h"
#include "platform-arm.h"

/* What a board generation implies for the peripherals and the console. */
struct Rpi_generation
{
  unsigned ver;       ///< 1 to 4
  uint32_t base;      ///< SoC peripherals
  uint32_t uart_base; ///< the console UART's registers
  uint16_t uart_irq;
  uint32_t uart_clock;    ///< base rate of the mini UART; 0 for the PL011
  bool pl011;             ///< PL011 (generations 1, 2) or mini UART (3, 4)
  uint32_t baud = 115200; ///< the console's line speed, as the record gives it
};

/* The UARTs that can drive GPIO 14/15. */
enum class Rpi_uart
{
  None,
  Pl011,
  Mini_uart
};

namespace Q7 {
class Uart_pl011;
}

class Platform_arm_rpi : public Platform_arm, public Boot_modules_image_mode
{
public:
  void init() override;
  void setup_memory_map() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  [[noreturn]] void reboot() override;
  [[noreturn]] void boot_kernel(unsigned long entry) override;
  Serial_boot::Board *serial_boot_board() override;
  void late_setup(q7_kernel_info_t *kip) override;
  void caches_on() override;
  void unlist_working_memory() override;

  /// Board generation 1 to 4, from the CPU's part number.
  static unsigned rpi_ver(uint32_t midr);
  /// The generation's row: peripherals, console UART, its interrupt and clock.
  static Rpi_generation generation(uint32_t midr);
  /// `gen` with `uart` as its console (its address, interrupt, fixed clock).
  static Rpi_generation with_console(Rpi_generation gen, Rpi_uart uart);
  /// Describes the generation's console in kuart and kuart_flags; without
  /// one (`uart` None) the record says "-noserial", as that option does.
  static void describe_console(Rpi_generation const &gen, Rpi_uart uart);
  /// The PL011's line speed from its divisors and its clock (Hz): a standard
  /// rate when it lies within 2 % of one, 115200 when the clock is unknown.
  static uint32_t pl011_baud(uint32_t ibrd, uint32_t fbrd, uint32_t clock);
  /// The generation's peripheral windows (the SoC's, the local ones of the
  /// multi-core SoCs), into `w`; returns how many.
  static unsigned peripheral_windows(unsigned ver, Mmu::Range w[2]);

protected:
  /// r2 as the firmware entered the loader.
  unsigned long device_tree_address() override;

private:
  /// The console the firmware left (or none), described for the kernel.
  void start_console(Rpi_generation gen);

  uint32_t _base = 0;               ///< SoC peripherals; 0 until init()
  Q7::Uart_pl011 *_pl011 = nullptr; ///< the console, when it is the PL011
};
