#include "uart_pl011.h"

namespace Q7 {

/*
 * The line control register may only change while the UART is disabled and
 * idle: a character in flight would be garbled, and writing LCRH with FEN
 * clear flushes the transmit FIFO (it also latches the divisors written
 * before it). A disabled UART sends nothing, so the characters the firmware
 * left in the FIFO go out first, while it is still enabled; a disabled one
 * has nothing in flight to wait for.
 */
void Uart_pl011::disable_when_drained() const
{
  if (!dead() && (reg(UART011_CR) & UART01x_CR_UARTEN))
    {
      Poll_timeout_counter drained(Tx_done_polls);
      while (
        drained.test((reg(UART01x_FR) & (UART01x_FR_TXFE | UART01x_FR_BUSY)) != UART01x_FR_TXFE))
        ;
      if (drained.timed_out())
        mark_dead();
    }
  set(UART011_CR, 0);
}

bool Uart_pl011::startup(const Io_register_block *regs)
{
  _regs = regs;
  disable_when_drained();
  if (_freq)
    set_rate(Default_baud);
  set(UART011_LCRH, UART01x_LCRH_WLEN_8); // 8N1, FIFOs off (and flushed)
  set(UART011_IMSC, 0);                   // polled: everything masked
  set(UART011_CR, UART01x_CR_UARTEN | UART011_CR_TXE | UART011_CR_RXE);
  return true;
}

void Uart_pl011::shutdown()
{
  set(UART011_IMSC, 0);
  set(UART011_ICR, 0xffff);
  set(UART011_CR, 0);
}

/* The divisor in 1/64 units, truncated; FBRD goes before IBRD. */
void Uart_pl011::set_rate(Baud_rate baud)
{
  if (!baud)
    return; // no sensible divisor: keep the line as it is
  uint32_t d = (_freq * 4) / baud;
  set(UART011_FBRD, d & 0x3f);
  set(UART011_IBRD, d >> 6);
}

bool Uart_pl011::change_mode(Transfer_mode, Baud_rate baud)
{
  uint32_t cr = reg(UART011_CR);
  disable_when_drained();
  if (_freq)
    set_rate(baud);
  set(UART011_LCRH, UART01x_LCRH_WLEN_8 | UART01x_LCRH_FEN);
  set(UART011_CR, cr);
  return true;
}

void Uart_pl011::set_fifos(bool on) const
{
  uint32_t cr = reg(UART011_CR);
  disable_when_drained();
  set(UART011_LCRH, UART01x_LCRH_WLEN_8 | (on ? uint32_t{ UART01x_LCRH_FEN } : 0u));
  set(UART011_CR, cr);
}

int Uart_pl011::char_avail() const
{
  return !(reg(UART01x_FR) & UART01x_FR_RXFE);
}

int Uart_pl011::tx_avail() const
{
  return !(reg(UART01x_FR) & UART01x_FR_TXFF);
}

/* The data word as read: bits 11-8 carry the receive error flags. */
int Uart_pl011::get_char(bool blocking) const
{
  while (!char_avail())
    if (!blocking)
      return -1;
  int c = reg(UART01x_DR);
  set(UART011_ECR, 0xff);
  return c;
}

void Uart_pl011::wait_tx_done() const
{
  Poll_timeout_counter busy(Tx_done_polls);
  while (busy.test(reg(UART01x_FR) & UART01x_FR_BUSY))
    ;
  if (busy.timed_out())
    mark_dead();
}

void Uart_pl011::out_char(char c) const
{
  set(UART01x_DR, static_cast<unsigned char>(c));
}

int Uart_pl011::write(const char *s, unsigned long count, bool blocking) const
{
  return generic_write<Uart_pl011>(s, count, blocking);
}

bool Uart_pl011::enable_rx_irq(bool enable)
{
  const uint32_t mask = UART011_RXIM | UART011_RTIM;
  set(UART011_ICR, 0xffff & ~mask);
  set(UART011_ECR, 0xff);
  uint32_t imsc = reg(UART011_IMSC);
  set(UART011_IMSC, enable ? imsc | mask : imsc & ~mask);
  return true;
}

}
