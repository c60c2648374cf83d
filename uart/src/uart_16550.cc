/*
 * Drives a 16550-family UART by polling its line status. startup() must come first, since it
 * stores the register block the other methods use. Output runs through the base class's
 * generic_write(), which calls back into tx_avail(), out_char() and wait_tx_done() here.
 */
#include "uart_16550.h"

namespace Q7 {

bool Uart_16550::startup(const Io_register_block *regs)
{
  _regs = regs;
  set(IER, _ier_bits);
  set(MCR, _mcr_bits | Mcr_dtr_rts);
  set(FCR, _fcr_bits | Fcr_enable);
  set(LCR, MODE_8N1);

  // Reading these clears whatever status is pending.
  reg(MSR);
  reg(IIR);
  reg(TRB);
  reg(LSR);

  // Bounded, so a receiver that never runs empty cannot hang startup.
  Poll_timeout_counter drain(Drain_polls);
  while (drain.test(reg(LSR) & LSR_DR))
    reg(TRB);
  return true;
}

void Uart_16550::shutdown()
{
  set(MCR, Mcr_rts_out1);
  set(FCR, 0);
  set(LCR, 0);
  set(IER, 0);
}

bool Uart_16550::change_mode(Transfer_mode m, Baud_rate r)
{
  // Read first because set_divisor() restores it to close the latch; 115200 / 9600 gives divisor
  // 12: low byte 12, high byte 0.
  uint8_t lcr = reg(LCR);
  // A rate of 0 has no divisor: the line keeps its speed.
  if (r != BAUD_NC && r && _base_rate)
    set_divisor(divisor(_base_rate, r), lcr);
  // Masking bit 7 keeps registers 0 and 1 off the divisor latch.
  if (m != MODE_NC)
    set(LCR, m & 0x7f);
  return true;
}

void Uart_16550::set_divisor(uint16_t d, uint8_t lcr) const
{
  set(LCR, lcr | Lcr_dlab);
  set(BRD_LOW, d & 0xff);
  set(BRD_HIGH, d >> 8);
  set(LCR, lcr);
}

int Uart_16550::char_avail() const
{
  return reg(LSR) & LSR_DR;
}

int Uart_16550::tx_avail() const
{
  return reg(LSR) & LSR_THRE;
}

int Uart_16550::get_char(bool blocking) const
{
  if (!blocking && !char_avail())
    return -1;
  // With the interrupt enables cleared, no handler can take the character first.
  uint8_t old_ier = reg(IER);
  set(IER, old_ier & Ier_all_mask);
  while (!char_avail())
    ;
  int c = reg(TRB);
  set(IER, old_ier);
  return c;
}

void Uart_16550::wait_tx_done() const
{
  // LSR_TSRE also covers the shift register, which LSR_THRE does not.
  Poll_timeout_counter empty(Tx_done_polls);
  while (empty.test(!(reg(LSR) & LSR_TSRE)))
    ;
  if (empty.timed_out())
    mark_dead();
}

void Uart_16550::out_char(char c) const
{
  set(TRB, c);
}

int Uart_16550::write(const char *s, unsigned long count, bool blocking) const
{
  if (dead())
    return 0; // not touched again
  uint8_t old_ier = reg(IER);
  set(IER, old_ier & Ier_all_mask);
  int sent = generic_write<Uart_16550>(s, count, blocking);
  set(IER, old_ier);
  return sent;
}

bool Uart_16550::enable_rx_irq(bool enable)
{
  uint8_t ier = reg(IER);
  // Sampled before the write, so the caller gets the previous state.
  bool was = ier & Ier_rx_data;
  set(IER, enable ? ier | Ier_rx_data : ier & ~Ier_rx_data);
  return was;
}

}
