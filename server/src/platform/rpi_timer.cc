/*
 * Tells whether the timer runs: one reading that differs from the first is enough.
 */
#include "platform/rpi_timer.h"
#include "poll_timeout_counter.h"

bool rpi_timer_counts(Q7::Io_register_block const &timer)
{
  uint32_t const start = timer.read<uint32_t>(Rpi_timer_clo);
  // While the counter stays at start no time elapses, so only the stall check can end the loop.
  Q7::Time_limit moved(start, ~uint32_t{ 0 });
  for (;;)
    {
      uint32_t now = timer.read<uint32_t>(Rpi_timer_clo);
      if (now != start)
        return true;
      if (moved.expired(now))
        return false;
    }
}
