/* The UART interface the console and the platforms use. */
#pragma once

#include "io_regblock.h"
#include "poll_timeout_counter.h"

namespace Q7 {

class Uart
{
public:
  typedef unsigned Transfer_mode;
  typedef unsigned Baud_rate;

  Uart() = default;

  virtual bool startup(const Io_register_block *regs) = 0;
  virtual ~Uart() = default;
  virtual void shutdown() = 0;
  virtual bool change_mode(Transfer_mode m, Baud_rate r) = 0;
  /// One received character; -1 when not blocking and nothing arrived.
  virtual int get_char(bool blocking = true) const = 0;
  virtual int char_avail() const = 0;
  /// Hands up to `count` characters to the UART; returns how many it took.
  virtual int write(const char *s, unsigned long count, bool blocking = true) const = 0;
  virtual void irq_ack() {}
  virtual bool enable_rx_irq(bool = true) { return false; }

  Transfer_mode mode() const { return _mode; }
  Baud_rate rate() const { return _rate; }

  /// A transmit wait of this UART timed out once: it takes no more output
  /// (write() hands it nothing and waits for nothing from then on).
  bool dead() const { return _dead; }

protected:
  enum : unsigned
  {
    Tx_wait_polls = 3000000
  };

  /// The transmit loop of every driver; `Drv` supplies tx_avail(),
  /// out_char() and wait_tx_done(), bound at compile time. A character
  /// whose wait for room timed out still goes out, and is the last: the
  /// transmitter does not drain, and another wait per character would cost
  /// seconds each on a board.
  template <typename Drv>
  int generic_write(const char *s, unsigned long count, bool blocking = true) const
  {
    const Drv *drv = static_cast<const Drv *>(this);
    if (_dead)
      return 0;
    unsigned long c = 0;
    for (; c < count; ++c)
      {
        if (!blocking && !drv->tx_avail())
          break;
        Poll_timeout_counter room(Tx_wait_polls);
        while (room.test(!drv->tx_avail()))
          ;
        drv->out_char(s[c]);
        if (room.timed_out())
          {
            mark_dead();
            return c + 1;
          }
      }
    if (blocking)
      drv->wait_tx_done();
    return c;
  }

  /// Drivers call this when a wait for their transmitter timed out.
  void mark_dead() const { _dead = true; }

  Transfer_mode _mode = ~0u;
  Baud_rate _rate = ~0u;
  const Io_register_block *_regs = nullptr;

private:
  mutable bool _dead = false;
};

}
