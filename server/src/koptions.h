/* The kernel options record: finding it in the kernel, filling it from the kernel's command line. */
#pragma once

#include "boot_modules.h"
#include "koptions-def.h"

struct q7_kernel_info_t;

/*
 * Set flags and values of `lko` from the options of the kernel's command line
 * (a null one has none). Only adds: absent options leave the record as the
 * kernel image had it.
 */
void kcmdline_parse(const char *cmdline, Q7_kernel_options::Options *lko);

/*
 * The kernel's options record: named by a program header of kind 17 of the
 * kernel `mod` (plus its load `offset`), else on the page after the KIP.
 * A record without the magic or of another version stops the boot.
 */
Q7_kernel_options::Options *find_kopts(const Boot_modules::Module &mod, q7_kernel_info_t *kip,
                                       unsigned long offset);
