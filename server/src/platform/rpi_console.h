/* Which UART the firmware left on the console pins, GPIO 14 and 15. */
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
  Rpi_pl011_offset = 0x201000,
  Rpi_pl011_ibrd = 0x24, ///< integer divisor: 0 until someone sets a line speed
  Rpi_pl011_fbrd = 0x28,
  Rpi_pl011_cr = 0x30,
  Rpi_pl011_uarten = 0x01, ///< the PL011's enable in CR
};

/* The firmware's revision (mailbox tag 0x00000001), asked only when needed. */
class Rpi_firmware_query
{
public:
  enum : uint32_t
  {
    /// The boards' firmware answers its build time in seconds since 1970,
    /// far above this; an emulated board without it answers a small number.
    Board_firmware_revisions = 1000000000,
  };
  /// The revision; 0 when the firmware gave no answer.
  virtual uint32_t revision() const = 0;

protected:
  ~Rpi_firmware_query() = default;
};

/*
 * The console is the UART that GPIO 14 (TXD) carries, when it is enabled:
 * ALT0 with the PL011's CR.UARTEN set, ALT5 with the mini UART's bit in
 * AUX_ENABLES set (without it the mini UART's registers read 0 and take no
 * writes). Any other state of the pins (inputs, as `enable_uart=0` leaves
 * them, or an overlay's other function) gives no console.
 *
 * One exception: a board that no firmware set up, entered directly as it
 * comes out of reset (an emulated board started without firmware). Its
 * PL011 has no divisor (IBRD 0, its reset value; the loader itself never
 * sets one) and no firmware answers with a board firmware's revision. The
 * CPU type's UART (`cpu_choice`) is the console there, the mini UART only
 * while AUX_ENABLES has it. IBRD 0 alone says nothing: the firmware need
 * not program the PL011 where it drives Bluetooth and `enable_uart=0`
 * (a Pi Zero W as it comes), and a PL011 enabled without a divisor may
 * never send a character. The firmware is asked only for a PL011 without
 * a divisor on pins that carry no UART.
 */
Rpi_uart rpi_console_uart(Q7::Io_register_block const &gpio, Q7::Io_register_block const &aux,
                          Q7::Io_register_block const &pl011, Rpi_uart cpu_choice,
                          Rpi_firmware_query const &firmware);
