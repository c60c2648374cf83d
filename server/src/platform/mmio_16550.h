/* Console set-up for a 16550-type UART on memory-mapped registers. */
#pragma once

namespace Q7 {
class Uart;
}

/// Starts `uart` on the registers kuart describes, at kuart.baud, 8N1, and
/// makes it the console; records base, rate and interrupt in kuart_flags.
void setup_16550_mmio_uart(Q7::Uart *uart);
