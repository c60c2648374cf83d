/* 16550-family UART, polled. 8-bit register accesses by register index. */
#pragma once

#include "uart_base.h"

namespace Q7 {

class Uart_16550 : public Uart
{
public:
  enum Registers : unsigned
  {
    TRB = 0,     ///< transmit holding / receive buffer
    BRD_LOW = 0, ///< divisor latch low (LCR bit 7 set)
    IER = 1,
    BRD_HIGH = 1, ///< divisor latch high (LCR bit 7 set)
    IIR = 2,      ///< read
    FCR = 2,      ///< write
    LCR = 3,
    MCR = 4,
    LSR = 5,
    MSR = 6,
    SPR = 7,
  };

  enum Register_value_lsr : uint8_t
  {
    LSR_DR = 0x01,
    LSR_THRE = 0x20,
    LSR_TSRE = 0x40,
  };

  enum : unsigned
  {
    DAT_5 = 0,
    DAT_6 = 1,
    DAT_7 = 2,
    DAT_8 = 3,
    STOP_1 = 0,
    STOP_2 = 4,
    PAR_NONE = 0,
    PAR_ODD = 0x08,
    PAR_EVEN = 0x18,
    MODE_8N1 = DAT_8 | PAR_NONE | STOP_1,
    MODE_7E1 = DAT_7 | PAR_EVEN | STOP_1,
    MODE_NC = 0x1000000,
    BAUD_NC = 0x1000000,
    Base_rate_x86 = 115200,
    Base_rate_pxa = 921600,
  };

  enum : uint8_t
  {
    Lcr_dlab = 0x80, ///< divisor latch access
    Mcr_dtr_rts = 0x03,
    Mcr_rts_out1 = 0x06,
    Fcr_enable = 0x01,
    Ier_rx_data = 0x01,
    Ier_all_mask = 0xf0, ///< keeps all but the four interrupt enables
  };

  enum : unsigned
  {
    Drain_polls = 5000000,
    Tx_done_polls = 5000000
  };

  Uart_16550(unsigned long base_rate, unsigned char init_flags = 0, unsigned char ier_bits = 0,
             unsigned char mcr_bits = 0, unsigned char fcr_bits = 0)
  : _base_rate(base_rate), _init_flags(init_flags), _mcr_bits(mcr_bits), _ier_bits(ier_bits),
    _fcr_bits(fcr_bits)
  {}

  bool startup(const Io_register_block *regs) override;
  void shutdown() override;
  bool change_mode(Transfer_mode m, Baud_rate r) override;
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(const char *s, unsigned long count, bool blocking = true) const override;
  bool enable_rx_irq(bool enable = true) override;

  int tx_avail() const;
  void wait_tx_done() const;
  void out_char(char c) const;

protected:
  /// The divisor latch value for `r` baud (`r` not 0).
  virtual uint16_t divisor(unsigned long base_rate, Baud_rate r) const { return base_rate / r; }
  /// Programs divisor `d` through the latch behind LCR bit 7; `lcr` is the
  /// line control value to return to.
  virtual void set_divisor(uint16_t d, uint8_t lcr) const;

  uint8_t reg(unsigned r) const { return _regs->read<uint8_t>(r); }
  void set(unsigned r, uint8_t v) const { _regs->write<uint8_t>(r, v); }

private:
  unsigned long _base_rate;
  unsigned char _init_flags;
  unsigned char _mcr_bits;
  unsigned char _ier_bits;
  unsigned char _fcr_bits;
};

}
