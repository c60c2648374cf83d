/* The SoC's free-running 1 MHz system timer. */
#pragma once

#include <stdint.h>

#include "io_regblock.h"

enum : uint32_t
{
  Rpi_timer_offset = 0x3000, ///< from the peripheral base
  Rpi_timer_clo = 0x04,      ///< the counter's low word
};

/// Whether the counter at `timer` moves: false when it shows one value for
/// Q7::Time_limit::Stall_reads reads in a row.
bool rpi_timer_counts(Q7::Io_register_block const &timer);
