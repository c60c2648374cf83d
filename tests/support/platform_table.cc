/*
 * The host's stand-in for the link-time platform table: tests fill the
 * slots, the loader's iterate_platforms() walks them between the two labels.
 */
#include "fake_platform.h"

extern "C" {
Platform_base *host_platform_table[Host_platform_slots];
}

asm(".globl __PLATFORMS_BEGIN\n"
    ".set __PLATFORMS_BEGIN, host_platform_table\n"
    ".globl __PLATFORMS_END\n"
    ".set __PLATFORMS_END, host_platform_table + 4 * 4\n");
