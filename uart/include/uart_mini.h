/*
 * The mini UART of the BCM283x/BCM2711 auxiliary block: 16550 registers,
 * but its divisor is a 16-bit baud register of its own (AUX_MU_BAUD, ten
 * registers on), which runs the line at clock / (8 x (value + 1)). The base
 * rate is clock / 8, so the value is base / baud - 1, rounded to nearest.
 * It is written there directly, not through the latch behind LCR bit 7:
 * the emulated mini UART has no such latch and sends a divisor written to
 * its data register as a character.
 */
#pragma once

#include "uart_16550.h"

namespace Q7 {

class Uart_mini : public Uart_16550
{
public:
  using Uart_16550::Uart_16550;

  enum Mini_registers : unsigned
  {
    AUX_MU_BAUD = 10, ///< base + 0x68 in the auxiliary block, 32-bit
  };

protected:
  void set_divisor(uint16_t d, uint8_t) const override { _regs->write<uint32_t>(AUX_MU_BAUD, d); }

  uint16_t divisor(unsigned long base_rate, Baud_rate r) const override
  {
    unsigned long nearest = (base_rate + r / 2) / r;
    return nearest ? nearest - 1 : 0;
  }
};

}
