/*
 * The loader variant a loader image names in its own header: two words
 * behind the header's end word (0x2c), which the entry code's first branch
 * jumps over. The first is a magic, the second the CPU architecture the
 * loader is built for, as the ARM build attribute Tag_CPU_arch numbers it.
 * The entry code (crt0.S) carries them; a serial boot compares a received
 * image's words with its own, so the variant comes from the image's loader
 * and not from what a packing tool wrote. Shared by the loader, the image
 * tool and the tests; usable from assembly.
 */
#pragma once

#define LOADER_VARIANT_MAGIC_WORD 0x30
#define LOADER_VARIANT_WORD       0x34
#define LOADER_VARIANT_MAGIC      0x41563751 /* "Q7VA" */
#define LOADER_VARIANT_ARMV6KZ    7          /* Tag_CPU_arch: ARMv6KZ (the ARM1176) */
#define LOADER_VARIANT_ARMV7      10         /* Tag_CPU_arch: ARMv7 */

#if defined(__ARM_ARCH) && __ARM_ARCH >= 7
#define LOADER_VARIANT_OWN LOADER_VARIANT_ARMV7
#elif defined(__ARM_ARCH_6KZ__)
#define LOADER_VARIANT_OWN LOADER_VARIANT_ARMV6KZ
#elif defined(__ARM_ARCH)
#error "a CPU architecture without a loader variant"
#else
#define LOADER_VARIANT_OWN LOADER_VARIANT_ARMV7 /* the host tests stand in for the ARMv7 loader */
#endif
