/* The boot driver: from the loader's command line to the kernel. */
#pragma once

#include "support.h"

/// Runs the whole boot with the loader's own command line; does not return
/// once a kernel has been started.
void startup(const char *cmdline);

/*
 * The module target address: "-modaddr VALUE" (or "-modaddr=VALUE") replaces
 * `current`; the result is rounded up to 4 KiB.
 */
unsigned long module_target_address(const char *cmdline, unsigned long current);

/* "-presetmem=VALUE": fill all free RAM with the low byte of VALUE. */
struct Preset
{
  bool enabled = false;
  q7_uint8_t value = 0;
};

Preset preset_option(const char *cmdline);
