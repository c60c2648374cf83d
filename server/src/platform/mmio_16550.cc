/*
 * Works from the kuart record, whose address, register shift, rate and interrupt must be filled in
 * before the call.
 */
#include "console.h"
#include "io_regblock.h"
#include "koptions-def.h"
#include "platform/mmio_16550.h"
#include "uart_16550.h"

void setup_16550_mmio_uart(Q7::Uart *uart)
{
  using namespace Q7_kernel_options;
  kuart.access_type = Uart_type_mmio;
  // Built once, on the first call: later calls keep that address and shift.
  static Q7::Io_register_block_mmio regs(kuart.base_address, kuart.reg_shift);
  uart->startup(&regs);
  uart->change_mode(Q7::Uart_16550::MODE_8N1, kuart.baud);
  set_stdio_uart(uart);
  kuart_flags |= F_uart_base | F_uart_baud;
  if (kuart.irqno != Uart_irq_none)
    kuart_flags |= F_uart_irq;
}
