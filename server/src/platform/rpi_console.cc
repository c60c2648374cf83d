/*
 * Decides the console by reading registers, writing none: the pin function settles it where it
 * names a UART, otherwise signs of firmware decide between none and the caller's choice.
 */
#include "platform/rpi_console.h"

namespace {

bool mini_uart_enabled(Q7::Io_register_block const &aux)
{
  return aux.read<uint32_t>(Rpi_aux_enables) & Rpi_aux_mini_uart;
}

}

Rpi_uart rpi_console_uart(Q7::Io_register_block const &gpio, Q7::Io_register_block const &aux,
                          Q7::Io_register_block const &pl011, Rpi_uart cpu_choice,
                          Rpi_firmware_query const &firmware)
{
  // GPFSEL1 of 0x24000 gives 0x24 after the shift and 4 after the mask: ALT0.
  uint32_t function = (gpio.read<uint32_t>(Rpi_gpfsel1) >> Rpi_gpio14_shift) & 7;
  if (function == Rpi_gpio_alt0)
    return pl011.read<uint32_t>(Rpi_pl011_cr) & Rpi_pl011_uarten ? Rpi_uart::Pl011 : Rpi_uart::None;
  if (function == Rpi_gpio_alt5)
    return mini_uart_enabled(aux) ? Rpi_uart::Mini_uart : Rpi_uart::None;

  // The divisor comes first, so a nonzero one spares the mailbox request; no answer counts as
  // revision 0 and falls through.
  if (pl011.read<uint32_t>(Rpi_pl011_ibrd) != 0
      || firmware.revision() >= Rpi_firmware_query::Board_firmware_revisions)
    return Rpi_uart::None; // the firmware ran and routed no UART
  // A PL011 choice passes without the UARTEN test that ALT0 gets.
  if (cpu_choice == Rpi_uart::Mini_uart && !mini_uart_enabled(aux))
    return Rpi_uart::None;
  return cpu_choice;
}
