/*
 * The Raspberry Pi generations, told apart by the CPU's part number
 * (ARM1176, Cortex-A7, Cortex-A53, Cortex-A72), and the console each uses.
 */
#include "koptions-def.h"
#include "platform/rpi.h"
#include "udiv64.h"

namespace {

enum : uint32_t
{
  Pl011_offset = 0x201000,
  Mini_uart_offset = 0x215040,
  Console_baud = 115200,
  Baud_tolerance_percent = 2,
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

unsigned Platform_arm_rpi::peripheral_windows(unsigned ver, Mmu::Range w[2])
{
  switch (ver)
    {
    case 1: w[0] = { 0x20000000, 0x20ffffff }; return 1;
    case 4:
      w[0] = { 0xfe000000, 0xff7fffff };
      w[1] = { 0xff800000, 0xffffffff }; // local peripherals, the GIC among them
      return 2;
    default:
      w[0] = { 0x3f000000, 0x3fffffff };
      w[1] = { 0x40000000, 0x4003ffff }; // local peripherals: timers, mailboxes
      return 2;
    }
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

void Platform_arm_rpi::describe_console(Rpi_generation const &gen, Rpi_uart uart)
{
  using namespace Q7_kernel_options;
  kuart.base_address = gen.uart_base;
  kuart.baud = gen.baud;
  kuart.irqno = gen.uart_irq;
  kuart.base_baud = gen.uart_clock;
  kuart.access_type = Uart_type_mmio;
  // The mini UART's registers are 4 bytes apart, the PL011's are byte offsets.
  kuart.reg_shift = gen.pl011 ? 0 : 2;
  kuart_flags |= F_uart_baud | F_uart_base | F_uart_irq;
  if (uart == Rpi_uart::None)
    kuart_flags |= F_noserial;
}

/*
 * The divisor is clock / (16 x baud) in 1/64 units: IBRD x 64 + FBRD. The
 * firmware rounds it, so the rate it gives is a standard rate only to within
 * a fraction of a percent (48 MHz at 115200: 26 + 3/64, 115177 baud); the
 * kernel is told the standard rate meant.
 */
uint32_t Platform_arm_rpi::pl011_baud(uint32_t ibrd, uint32_t fbrd, uint32_t clock)
{
  static const uint32_t standard[] = { 1200,   2400,    4800,    9600,    19200,   38400,
                                       57600,  115200,  230400,  460800,  500000,  576000,
                                       921600, 1000000, 1500000, 2000000, 3000000, 4000000 };
  uint32_t divisor = (ibrd & 0xffff) * 64 + (fbrd & 0x3f);
  if (!clock || !divisor)
    return Console_baud;
  uint64_t rate = udiv64(uint64_t{ clock } * 4 + divisor / 2, divisor).quot;
  for (uint32_t s : standard)
    if (rate * 100 >= uint64_t{ s } * (100 - Baud_tolerance_percent)
        && rate * 100 <= uint64_t{ s } * (100 + Baud_tolerance_percent))
      return s;
  return rate > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(rate);
}
