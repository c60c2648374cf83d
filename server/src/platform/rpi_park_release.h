/*
 * Releasing the CPUs parked in the loader's parking loop (ARCH-arm/park.h)
 * into a received image. They run with their caches off and read and write
 * memory only, while this CPU may run with its data cache on: every word
 * they read is cleaned to the point of coherency after it is written, and
 * every word they write is invalidated before it is read.
 */
#pragma once

#include <stdint.h>

#include "io_regblock.h"

/* What the release needs of the board. */
struct Park_port
{
  Q7::Io_register_block const &timer; ///< the 1 MHz system timer
  /// The data cache's view of [begin, end): written back (clean) or
  /// dropped so that the next read comes from memory (invalidate).
  void (*clean)(uintptr_t begin, uintptr_t end);
  void (*invalidate)(uintptr_t begin, uintptr_t end);
  void (*send_event)(); ///< SEV: the parked CPUs wait in WFE/WFI
};

/* The parking loop's words and the new image's pen. */
struct Park_words
{
  volatile uint32_t *state;       ///< one per CPU: PARK_PARKED while waiting
  volatile uint32_t *release;     ///< the address the parked CPUs branch to
  volatile uint32_t const *slots; ///< one per CPU in the new image's pen
};

/*
 * Sends every CPU whose state word says PARK_PARKED to `addr` and waits
 * until each of them reported in at its pen slot (PEN_ARRIVED), at most
 * `limit_us`. Returns the first CPU that did not, or -1 when all did.
 */
int release_parked_cpus(Park_port const &port, Park_words const &words, uint32_t addr,
                        uint32_t limit_us);
