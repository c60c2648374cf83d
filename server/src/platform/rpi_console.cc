#include "platform/rpi_console.h"

Rpi_uart rpi_uart_on_gpio14(Q7::Io_register_block const &gpio, Q7::Io_register_block const &aux)
{
  uint32_t function = (gpio.read<uint32_t>(Rpi_gpfsel1) >> Rpi_gpio14_shift) & 7;
  if (function == Rpi_gpio_alt0)
    return Rpi_uart::Pl011;
  if (function == Rpi_gpio_alt5 && (aux.read<uint32_t>(Rpi_aux_enables) & Rpi_aux_mini_uart))
    return Rpi_uart::Mini_uart;
  return Rpi_uart::None;
}
