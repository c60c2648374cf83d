/* Bounded waits: by a number of polls, or by a free-running counter. */
#pragma once

#include <stdint.h>

namespace Q7 {

/* A bounded poll: a loop on test(cond) checks cond at most n + 1 times. */
class Poll_timeout_counter
{
public:
  explicit Poll_timeout_counter(unsigned n) { set(n); }

  void set(unsigned n) { _c = n + 1; }

  /// False as soon as `expression` is false; otherwise counts one try and
  /// tells whether tries are left.
  bool test(bool expression)
  {
    if (!expression)
      return false;
    return --_c != 0;
  }

  bool timed_out() const { return _c == 0; }

private:
  unsigned _c;
};

/*
 * A time limit on a free-running counter (the 1 MHz system timer). A counter
 * that shows the same value Stall_reads times in a row does not count (on a
 * Pi 4 with the peripherals moved away the loader reads memory there): the
 * limit has run out then too, instead of never.
 */
class Time_limit
{
public:
  enum : unsigned
  {
    /// Far more reads than a counting 1 MHz timer gives the same value for:
    /// a register read takes more than 1 ns on every board.
    Stall_reads = 1000000
  };

  Time_limit(uint32_t start, uint32_t limit) : _start(start), _limit(limit), _last(start) {}

  /// True once `now` lies `limit` or more past the start (the counter may
  /// wrap meanwhile), or the counter has stopped.
  bool expired(uint32_t now)
  {
    if (now != _last)
      {
        _last = now;
        _same = 0;
      }
    else if (++_same >= Stall_reads)
      _stalled = true;
    return _stalled || now - _start >= _limit;
  }

  /// The limit ran out because the counter did not count.
  bool stalled() const { return _stalled; }

private:
  uint32_t _start;
  uint32_t _limit;
  uint32_t _last;
  unsigned _same = 0;
  bool _stalled = false;
};

}
