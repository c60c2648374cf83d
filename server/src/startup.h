/* The boot driver: from the loader's command line to the kernel. */
#pragma once

#include "boot_modules.h"
#include "support.h"

struct q7_kernel_info_t;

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

/// The KIP: named by the kernel's program header of kind 16, or found by its magic.
q7_kernel_info_t *find_kip(const Boot_modules::Module &mod, unsigned long offset);

/// Stops the boot unless `entry` lies in a loadable segment of the kernel at `offset`.
void check_kernel_entry(const Boot_modules::Module &mod, unsigned long offset, unsigned long entry);
