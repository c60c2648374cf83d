/*
 * The parking loop's words (crt0.S, inside [cpu_bootup_code_start,
 * cpu_bootup_code_end)): one state word per CPU, indexed by MPIDR bits 0-1,
 * and the release word. A parked CPU waits until the release word names an
 * address, records that it left and branches there, in its mode, with
 * interrupts masked. Shared by the entry code and the C++ that releases.
 * The words are the range's last five (the board bench expects them there).
 */
#pragma once

#define PARK_CPUS   4
#define PARK_PARKED 0x4b524150 /* "PARK": the CPU waits in the loop */
#define PARK_LEFT   0x5446454c /* "LEFT": released, on its way */

/* The pen of a moved image (crt0.S): the CPUs that enter an image lying
   away from its link address wait there, on the first 8-byte boundary
   behind its copy, while the boot CPU moves it. Each reports in at its slot
   before it waits: a CPU that did has run the image's own entry code. */
#define PEN_ARRIVED 0x50454e20 /* "PEN ": a CPU waits in the pen */
#define PEN_SLOTS   0x40       /* pen + 0x40: one word per CPU */

#ifndef __ASSEMBLER__
#include <stdint.h>

extern "C" {
extern volatile uint32_t cpu_park_state[PARK_CPUS];
extern volatile uint32_t cpu_park_release;
}
#endif
