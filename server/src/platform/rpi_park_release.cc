#include "platform/rpi_park_release.h"

#include "ARCH-arm/park.h"
#include "platform/rpi_timer.h"
#include "poll_timeout_counter.h"

namespace {

uint32_t read_from_memory(Park_port const &port, volatile uint32_t const *w)
{
  uintptr_t at = reinterpret_cast<uintptr_t>(w);
  port.invalidate(at, at + sizeof(*w));
  return *w;
}

}

int release_parked_cpus(Park_port const &port, Park_words const &words, uint32_t addr,
                        uint32_t limit_us)
{
  bool released[PARK_CPUS];
  for (unsigned cpu = 0; cpu < PARK_CPUS; ++cpu)
    released[cpu] = read_from_memory(port, &words.state[cpu]) == PARK_PARKED;

  *words.release = addr;
  uintptr_t at = reinterpret_cast<uintptr_t>(words.release);
  port.clean(at, at + sizeof(*words.release));
  port.send_event();

  Q7::Time_limit limit(port.timer.read<uint32_t>(Rpi_timer_clo), limit_us);
  for (unsigned cpu = 0; cpu < PARK_CPUS; ++cpu)
    while (released[cpu] && read_from_memory(port, &words.slots[cpu]) != PEN_ARRIVED)
      if (limit.expired(port.timer.read<uint32_t>(Rpi_timer_clo)))
        return static_cast<int>(cpu);
  return -1;
}
