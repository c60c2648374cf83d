/* ARM PrimeCell PL011, polled. 32-bit register accesses. */
#pragma once

#include "uart_base.h"

namespace Q7 {

class Uart_pl011 : public Uart
{
public:
  enum Registers : unsigned
  {
    UART01x_DR = 0x00,
    UART011_ECR = 0x04,
    UART01x_FR = 0x18,
    UART011_IBRD = 0x24,
    UART011_FBRD = 0x28,
    UART011_LCRH = 0x2c,
    UART011_CR = 0x30,
    UART011_IMSC = 0x38,
    UART011_MIS = 0x40,
    UART011_ICR = 0x44,
  };

  enum Bits : uint32_t
  {
    UART01x_FR_BUSY = 0x08,
    UART01x_FR_RXFE = 0x10,
    UART01x_FR_TXFF = 0x20,
    UART01x_FR_TXFE = 0x80,
    UART01x_LCRH_PEN = 0x02,
    UART01x_LCRH_FEN = 0x10,
    UART01x_LCRH_WLEN_8 = 0x60,
    UART01x_CR_UARTEN = 0x001,
    UART011_CR_LBE = 0x080,
    UART011_CR_TXE = 0x100,
    UART011_CR_RXE = 0x200,
    UART011_RXIM = 0x10,
    UART011_TXIM = 0x20,
    UART011_RTIM = 0x40,
    UART011_FEIM = 0x80,
    UART011_PEIM = 0x100,
    UART011_BEIM = 0x200,
    UART011_OEIM = 0x400,
    UART011_RXIS = UART011_RXIM,
    UART011_RXIC = UART011_RXIM,
    UART011_RTIS = UART011_RTIM,
    UART011_RTIC = UART011_RTIM,
  };

  enum : unsigned
  {
    Default_baud = 115200,
    Tx_done_polls = 3000000
  };

  /// `freq` is the reference clock; 0 leaves the divisors as they are.
  explicit Uart_pl011(unsigned freq) : _freq(freq) {}

  bool startup(const Io_register_block *regs) override;
  void shutdown() override;
  bool change_mode(Transfer_mode m, Baud_rate r) override;
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(const char *s, unsigned long count, bool blocking = true) const override;
  bool enable_rx_irq(bool enable = true) override;

  void set_rate(Baud_rate baud);
  /// The FIFOs on (16 characters of slack for a polling reader of a bulk
  /// transfer) or off again, as startup() leaves them.
  void set_fifos(bool on) const;
  int tx_avail() const;
  void wait_tx_done() const;
  void out_char(char c) const;

private:
  /// A bounded wait, while the UART is enabled, until what it holds has
  /// gone out (the transmit FIFO empty, the transmitter idle); then CR = 0.
  /// A wait that times out leaves the UART dead; a dead one is not waited for.
  void disable_when_drained() const;
  uint32_t reg(unsigned r) const { return _regs->read<uint32_t>(r); }
  void set(unsigned r, uint32_t v) const { _regs->write<uint32_t>(r, v); }

  unsigned _freq;
};

}
