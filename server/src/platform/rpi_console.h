/* Which UART the firmware put on the console pins, GPIO 14 and 15. */
#pragma once

#include "io_regblock.h"
#include "platform/rpi.h"

enum : uint32_t
{
  Rpi_gpio_offset = 0x200000, ///< GPIO block, from the peripheral base
  Rpi_gpfsel1 = 0x04,         ///< function select of GPIO 10-19
  Rpi_gpio14_shift = 12,      ///< GPIO 14's three bits in GPFSEL1
  Rpi_gpio_alt0 = 4,          ///< GPIO 14/15 as the PL011's TXD/RXD
  Rpi_gpio_alt5 = 2,          ///< GPIO 14/15 as the mini UART's TXD/RXD
  Rpi_aux_offset = 0x215000,  ///< auxiliary peripherals (mini UART, SPI 1/2)
  Rpi_aux_enables = 0x04,
  Rpi_aux_mini_uart = 0x01, ///< the mini UART's enable in AUX_ENABLES
};

/// The UART on GPIO 14: ALT0 is the PL011, ALT5 the mini UART when the
/// auxiliary block has it enabled; None for any other function (an input
/// after reset, as on an emulated board).
Rpi_uart rpi_uart_on_gpio14(Q7::Io_register_block const &gpio, Q7::Io_register_block const &aux);
