/* A bounded poll: a loop on test(cond) checks cond at most n + 1 times. */
#pragma once

namespace Q7 {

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

}
