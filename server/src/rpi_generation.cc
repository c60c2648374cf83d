/*
 * The Raspberry Pi generations, told apart by the CPU's part number
 * (ARM1176, Cortex-A7, Cortex-A53, Cortex-A72), and the console each uses.
 */
#include "koptions-def.h"
#include "platform/rpi.h"

namespace {

enum : uint32_t
{
  Pl011_offset    = 0x201000,
  Mini_uart_offset = 0x215040,
  Console_baud    = 115200,
};

Rpi_generation const generations[] = {
  { 1, 0x20000000, 0x20000000 + Pl011_offset, 57, 0, true },
  { 2, 0x3f000000, 0x3f000000 + Pl011_offset, 57, 0, true },
  { 3, 0x3f000000, 0x3f000000 + Mini_uart_offset, 29, 31250000, false },
  { 4, 0xfe000000, 0xfe000000 + Mini_uart_offset, 125, 62500000, false },
};

}

unsigned Platform_arm_rpi::rpi_ver(uint32_t midr)
{
  unsigned family = (midr >> 12) & 0xf;  // part number bits 11-8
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
