/*
 * The Raspberry Pi generations, told apart by the CPU's part number
 * (ARM1176, Cortex-A7, Cortex-A53, Cortex-A72), and the console each uses.
 */
#include "koptions-def.h"
#include "platform/rpi.h"

namespace {

enum : uint32_t
{
  Pl011_offset = 0x201000,
  Mini_uart_offset = 0x215040,
  Console_baud = 115200,
  Pl011_irq = 57,
  Mini_uart_irq = 29,
  Gic_vc_irq_base = 96,        ///< BCM2711: the VideoCore interrupts behind the GIC's
  Mini_uart_250mhz = 31250000, ///< core clock / 8, the default core clocks
  Mini_uart_500mhz = 62500000,
};

Rpi_generation const generations[] = {
  { 1, 0x20000000, 0x20000000 + Pl011_offset, Pl011_irq, 0, true },
  { 2, 0x3f000000, 0x3f000000 + Pl011_offset, Pl011_irq, 0, true },
  { 3, 0x3f000000, 0x3f000000 + Mini_uart_offset, Mini_uart_irq, Mini_uart_250mhz, false },
  { 4, 0xfe000000, 0xfe000000 + Mini_uart_offset, Gic_vc_irq_base + Mini_uart_irq, Mini_uart_500mhz,
    false },
};

}

unsigned Platform_arm_rpi::rpi_ver(uint32_t midr)
{
  unsigned family = (midr >> 12) & 0xf; // part number bits 11-8
  if (family == 0xc)
    return 2;
  if (family == 0xd)
    return ((midr >> 4) & 0xf) == 0x3 ? 3 : 4;
  return 1;
}

Rpi_generation Platform_arm_rpi::generation(uint32_t midr)
{
  return generations[rpi_ver(midr) - 1];
}

Rpi_generation Platform_arm_rpi::with_console(Rpi_generation gen, Rpi_uart uart)
{
  if (uart == Rpi_uart::None)
    return gen;
  uint16_t irq_base = gen.ver == 4 ? uint16_t{ Gic_vc_irq_base } : uint16_t{ 0 };
  gen.pl011 = uart == Rpi_uart::Pl011;
  if (gen.pl011)
    {
      gen.uart_base = gen.base + Pl011_offset;
      gen.uart_irq = irq_base + Pl011_irq;
      gen.uart_clock = 0;
    }
  else
    {
      gen.uart_base = gen.base + Mini_uart_offset;
      gen.uart_irq = irq_base + Mini_uart_irq;
      gen.uart_clock = gen.ver == 4 ? uint32_t{ Mini_uart_500mhz } : uint32_t{ Mini_uart_250mhz };
    }
  return gen;
}

void Platform_arm_rpi::describe_console(Rpi_generation const &gen)
{
  using namespace Q7_kernel_options;
  kuart.base_address = gen.uart_base;
  kuart.baud = Console_baud;
  kuart.irqno = gen.uart_irq;
  kuart.base_baud = gen.uart_clock;
  kuart.access_type = Uart_type_mmio;
  // The mini UART's registers are 4 bytes apart, the PL011's are byte offsets.
  kuart.reg_shift = gen.pl011 ? 0 : 2;
  kuart_flags |= F_uart_baud | F_uart_base | F_uart_irq;
}
