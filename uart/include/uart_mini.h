/*
 * The mini UART of the BCM283x/BCM2711 auxiliary block: 16550 registers,
 * but its baud register runs the line at clock / (8 x (value + 1)). The base
 * rate is clock / 8, so the value is base / baud - 1, rounded to nearest.
 */
#pragma once

#include "uart_16550.h"

namespace Q7 {

class Uart_mini : public Uart_16550
{
public:
  using Uart_16550::Uart_16550;

protected:
  uint16_t divisor(unsigned long base_rate, Baud_rate r) const override
  {
    unsigned long nearest = (base_rate + r / 2) / r;
    return nearest ? nearest - 1 : 0;
  }
};

}
